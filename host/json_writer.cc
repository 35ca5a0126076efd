// json_writer.cc: the JSON Lines form.
#include <charconv>
#include <cstring>
#include <iterator>

#include "host/writers.h"

namespace pages::host {

JsonWriter::JsonWriter(OutputSink& sink, bool show_ghost, size_t text_memory)
    : StreamingWriter(sink),
      text_spill_(text_memory),
      text_sink_(text_spill_),
      text_(text_sink_, show_ghost, true) {}

void JsonWriter::OnText(std::string_view utf8, bool ghost) {
  // One look for bytes to escape serves the run and the text field.
  const bool plain = JsonPlainPrefix(utf8) == utf8.size();
  plain_text_ = plain ? utf8 : std::string_view();
  StreamingWriter::OnText(utf8, ghost);
  plain_text_ = {};
  text_.OnText(utf8, ghost, plain);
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

void JsonWriter::RunText(std::string_view utf8) {
  // The breaks before the text come here too, as "\n" of their own.
  if (!plain_text_.empty() && utf8.data() == plain_text_.data() &&
      utf8.size() == plain_text_.size()) {
    Put(utf8);
  } else {
    PutJsonEscaped(utf8);
  }
}

void JsonWriter::CloseRun(bool ghost) {
  Put(ghost ? "\",\"ghost\":true}" : "\",\"ghost\":false}");
}

namespace {

// What ends a paragraph of each part, after its runs: "]" and the part,
// then "}" or, in a table, the cell.
constexpr std::string_view kParagraphEnd[] = {
    "]}",
    "],\"part\":\"body\"}",
    "],\"part\":\"footnote\"}",
    "],\"part\":\"header\"}",
    "],\"part\":\"footer\"}",
    "],\"part\":\"floating\"}",
    "],\"part\":\"comment\"}",
};
static_assert(static_cast<int>(Part::kNone) == 0 &&
              static_cast<int>(Part::kBody) == 1 &&
              static_cast<int>(Part::kFootnote) == 2 &&
              static_cast<int>(Part::kHeader) == 3 &&
              static_cast<int>(Part::kFooter) == 4 &&
              static_cast<int>(Part::kFloating) == 5 &&
              static_cast<int>(Part::kComment) == 6);

char* WriteNumber(char* at, std::string_view label, uint32_t value) {
  std::memcpy(at, label.data(), label.size());
  at += label.size();
  return std::to_chars(at, at + 10, value).ptr;
}

}  // namespace

void JsonWriter::CloseParagraph(bool empty, bool first) {
  if (empty) OpenParagraph(first);
  // Every paragraph comes here: its tail is one piece, made without a
  // string of its own.
  const ParagraphPlace& at = place();
  const auto part = static_cast<size_t>(at.part);
  // (A part of no known kind has an empty name.)
  const std::string_view end = part < std::size(kParagraphEnd)
                                   ? kParagraphEnd[part]
                                   : "],\"part\":\"\"}";
  if (!at.cell) {
    Put(end);
    return;
  }
  char cell[128];
  char* p = cell;
  std::memcpy(p, end.data(), end.size() - 1);  // all but its "}"
  p += end.size() - 1;
  p = WriteNumber(p, ",\"cell\":{\"table\":", at.cell->table);
  p = WriteNumber(p, ",\"row\":", at.cell->row);
  p = WriteNumber(p, ",\"column\":", at.cell->column);
  std::memcpy(p, "}}", 2);
  p += 2;
  Put(std::string_view(cell, static_cast<size_t>(p - cell)));
}

void JsonWriter::FinishDocument(const DocumentOutcome& outcome) {
  text_.EndDocument(DocumentOutcome{});
  Put("],\"text\":\"");
  PutSpill(text_spill_);
  std::string tail = "\",\"error\":";
  tail += outcome.ok ? std::string("null")
                     : JsonString(SanitizeUtf8(outcome.message));
  tail += "}\n";
  Put(tail);
}

}  // namespace pages::host
