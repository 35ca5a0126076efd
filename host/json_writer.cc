// json_writer.cc: the JSON Lines form.
#include <cinttypes>
#include <cstdio>

#include "host/writers.h"

namespace pages::host {

JsonWriter::JsonWriter(OutputSink& sink, bool show_ghost, size_t text_memory)
    : StreamingWriter(sink),
      text_spill_(text_memory),
      text_sink_(text_spill_),
      text_(text_sink_, show_ghost) {}

void JsonWriter::OnText(std::string_view utf8, bool ghost) {
  StreamingWriter::OnText(utf8, ghost);
  text_.OnText(utf8, ghost);
}

void JsonWriter::OnLineBreak(bool ghost) {
  StreamingWriter::OnLineBreak(ghost);
  text_.OnLineBreak(ghost);
}

void JsonWriter::OnParagraphEnd() {
  StreamingWriter::OnParagraphEnd();
  text_.OnParagraphEnd();
}

void JsonWriter::OnPart(Part part) {
  StreamingWriter::OnPart(part);
  text_.OnPart(part);
}

void JsonWriter::OnTableBegin(uint32_t table, uint32_t columns) {
  StreamingWriter::OnTableBegin(table, columns);
  text_.OnTableBegin(table, columns);
}

void JsonWriter::OnRowBegin(uint32_t row) {
  StreamingWriter::OnRowBegin(row);
  text_.OnRowBegin(row);
}

void JsonWriter::OnCellBegin(const CellPlace& cell) {
  StreamingWriter::OnCellBegin(cell);
  text_.OnCellBegin(cell);
}

void JsonWriter::OnCellEnd() {
  StreamingWriter::OnCellEnd();
  text_.OnCellEnd();
}

void JsonWriter::OnRowEnd() {
  StreamingWriter::OnRowEnd();
  text_.OnRowEnd();
}

void JsonWriter::OnTableEnd() {
  StreamingWriter::OnTableEnd();
  text_.OnTableEnd();
}

void JsonWriter::StartDocument() {
  properties_ = 0;
  text_spill_.Clear();
  text_.BeginDocument(file());
  std::string head = "{\"file\":" + JsonString(SanitizeUtf8(file()));
  // A name that is not UTF-8 keeps its bytes, so that it can be opened.
  if (!IsValidUtf8(file())) {
    head += ",\"file_bytes\":\"" + Base64(file()) + "\"";
  }
  head += ",\"properties\":[";
  Put(head);
}

void JsonWriter::WriteProperty(const Property& p) {
  std::string item = properties_++ > 0 ? "," : "";
  item += "{\"id\":" + std::to_string(p.id) + ",\"name\":";
  item += p.named ? JsonString(p.name) : std::string("null");
  item += ",\"value\":" + JsonString(p.value) + "}";
  Put(item);
}

void JsonWriter::StartBody() { Put("],\"paragraphs\":["); }

void JsonWriter::OpenParagraph(bool first) {
  Put(first ? "{\"runs\":[" : ",{\"runs\":[");
}

void JsonWriter::OpenRun(bool, bool first) {
  Put(first ? "{\"text\":\"" : ",{\"text\":\"");
}

void JsonWriter::RunText(std::string_view utf8) { PutJsonEscaped(utf8); }

void JsonWriter::CloseRun(bool ghost) {
  Put(ghost ? "\",\"ghost\":true}" : "\",\"ghost\":false}");
}

void JsonWriter::CloseParagraph(bool empty, bool first) {
  if (empty) OpenParagraph(first);
  // Written in pieces: every paragraph comes here, and none of its tail
  // needs a string of its own.
  const ParagraphPlace& at = place();
  if (at.part == Part::kNone && !at.cell) {
    Put("]}");
    return;
  }
  Put("]");
  if (at.part != Part::kNone) {
    Put(",\"part\":\"");
    Put(PartName(at.part));
    Put("\"");
  }
  if (at.cell) {
    char cell[96];
    const int n = std::snprintf(cell, sizeof cell,
                                ",\"cell\":{\"table\":%" PRIu32
                                ",\"row\":%" PRIu32 ",\"column\":%" PRIu32 "}",
                                at.cell->table, at.cell->row, at.cell->column);
    Put(std::string_view(cell, static_cast<size_t>(n)));
  }
  Put("}");
}

void JsonWriter::FinishDocument(const DocumentOutcome& outcome) {
  text_.EndDocument(DocumentOutcome{});
  Put("],\"text\":\"");
  text_spill_.Drain([&](std::string_view piece) { Put(piece); });
  std::string tail = "\",\"error\":";
  tail += outcome.ok ? std::string("null")
                     : JsonString(SanitizeUtf8(outcome.message));
  tail += "}\n";
  Put(tail);
}

}  // namespace pages::host
