// text_writer.cc: the plain text form.
#include <algorithm>

#include "host/writers.h"

namespace pages::host {

namespace {

// The length of the blank characters piece begins with: spaces, tabs, the
// other ASCII white space but the line end, and the space characters of
// Unicode (no-break, en, em, thin, ideographic, ...). Text arrives in
// whole characters, so a character never straddles two pieces.
size_t LeadingBlanks(std::string_view piece) {
  size_t at = 0;
  while (at < piece.size()) {
    const auto byte = [&](size_t i) {
      return at + i < piece.size() ? static_cast<unsigned char>(piece[at + i])
                                   : 0u;
    };
    const unsigned b0 = byte(0);
    size_t length = 0;
    if (b0 == ' ' || b0 == '\t' || b0 == '\r' || b0 == '\v' || b0 == '\f') {
      length = 1;
    } else if (b0 == 0xC2 && byte(1) == 0xA0) {
      length = 2;  // U+00A0
    } else if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) {
      length = 3;  // U+1680
    } else if (b0 == 0xE2 && byte(1) == 0x80 &&
               (byte(2) <= 0x8A || byte(2) == 0xAF) && byte(2) >= 0x80) {
      length = 3;  // U+2000..U+200A, U+202F
    } else if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) {
      length = 3;  // U+205F
    } else if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) {
      length = 3;  // U+3000
    }
    if (length == 0) break;
    at += length;
  }
  return at;
}

// Whether piece ends with a blank character (as LeadingBlanks has them).
bool EndsWithBlank(std::string_view piece) {
  for (size_t length = 1; length <= 3 && length <= piece.size(); ++length) {
    if (LeadingBlanks(piece.substr(piece.size() - length)) == length)
      return true;
  }
  return false;
}

}  // namespace

void TextWriter::ResetParagraph() {
  pending_breaks_ = 0;
  wrote_in_paragraph_ = false;
  hid_ghost_ = false;
}

void TextWriter::ResetDocument() {
  ResetParagraph();
  owed_line_ends_ = 0;
  wrote_in_document_ = false;
  blanks_.Clear();
  line_has_text_ = false;
  part_ = Part::kNone;
  tables_open_ = 0;
  cells_open_ = 0;
  outer_row_open_ = false;
  previous_column_ = -1;
  cell_has_text_ = false;
  cell_space_owed_ = false;
  cell_ends_blank_ = false;
}

void TextWriter::OweLineEnds(int count) {
  if (count <= 0) return;
  // The line ends here: one of blanks alone is an empty line.
  blanks_.Clear();
  line_has_text_ = false;
  // Two are all that can show: the end of the line and one empty line.
  owed_line_ends_ = std::min(owed_line_ends_ + count, 2);
}

void TextWriter::PutLine(std::string_view piece) {
  if (piece.empty()) return;
  if (!line_has_text_) {
    if (LeadingBlanks(piece) == piece.size()) {
      blanks_.Append(piece);
      return;
    }
    // Line ends before the document's first text would only be empty lines.
    if (wrote_in_document_ && owed_line_ends_ > 0) PutLineEnds(owed_line_ends_);
    owed_line_ends_ = 0;
    blanks_.Drain([&](std::string_view blanks) { Put(blanks); });
    line_has_text_ = true;
    wrote_in_document_ = true;
  }
  Put(piece);
}

void TextWriter::OweCellSpace() {
  if (cells_open_ > 0 && cell_has_text_) cell_space_owed_ = true;
}

void TextWriter::BeginDocument(std::string_view) { ResetDocument(); }

void TextWriter::OnText(std::string_view utf8, bool ghost, bool json_plain) {
  plain_ = json_plain ? utf8 : std::string_view();
  WriteText(utf8, ghost);
  plain_ = {};
}

void TextWriter::WriteText(std::string_view utf8, bool ghost) {
  if (ghost && !show_ghost_) {
    hid_ghost_ = true;
    return;
  }
  wrote_in_paragraph_ = true;
  if (cells_open_ > 0) {
    // A cell is a piece of its row's line: what would end a line there
    // sets its pieces apart by a space.
    if (pending_breaks_ > 0) OweCellSpace();
    pending_breaks_ = 0;
    for (size_t start = 0;;) {
      const size_t nl = utf8.find('\n', start);
      const std::string_view piece = utf8.substr(start, nl - start);
      if (!piece.empty()) {
        // One space between the pieces: none where one is already there.
        if (cell_space_owed_ && !cell_ends_blank_ && LeadingBlanks(piece) == 0)
          PutLine(" ");
        cell_space_owed_ = false;
        PutLine(piece);
        cell_has_text_ = true;
        cell_ends_blank_ = EndsWithBlank(piece);
      }
      if (nl == std::string_view::npos) break;
      OweCellSpace();
      start = nl + 1;
    }
    return;
  }
  // A break is written only once something follows it in its paragraph, so
  // the one Pages keeps at every paragraph's end does not double the line.
  OweLineEnds(pending_breaks_);
  pending_breaks_ = 0;
  for (size_t start = 0;;) {
    const size_t nl = utf8.find('\n', start);
    PutLine(utf8.substr(start, nl - start));
    if (nl == std::string_view::npos) break;
    OweLineEnds(1);
    start = nl + 1;
  }
}

void TextWriter::OnLineBreak(bool ghost) {
  if (ghost && !show_ghost_) return;  // part of the ghost text left out
  pending_breaks_ = std::min(pending_breaks_ + 1, 2);
}

void TextWriter::OnParagraphEnd() {
  if (!wrote_in_paragraph_ && hid_ghost_) {
    ResetParagraph();  // placeholder only: nothing of the reader's shows
    return;
  }
  if (cells_open_ > 0) {
    OweCellSpace();
  } else {
    // The paragraph's end and its last break are one line end.
    OweLineEnds(std::max(pending_breaks_, 1));
  }
  ResetParagraph();
}

void TextWriter::OnPart(Part part) {
  // Another kind of part is set off by an empty line.
  if (part_ != Part::kNone && part != part_) OweLineEnds(2);
  part_ = part;
}

void TextWriter::OnTableBegin(uint32_t, uint32_t) {
  ++tables_open_;
  OweCellSpace();
}

void TextWriter::OnRowBegin(uint32_t) {
  if (tables_open_ == 1 && cells_open_ == 0) {
    outer_row_open_ = true;
    previous_column_ = -1;
  } else {
    OweCellSpace();
  }
}

void TextWriter::OnCellBegin(const CellPlace& cell) {
  ResetParagraph();
  if (cells_open_++ > 0 || !outer_row_open_) {
    OweCellSpace();
    return;
  }
  // One tab before every cell but a row's first, and one for each column
  // skipped.
  const uint32_t tabs = (previous_column_ >= 0 ? 1 : 0) +
                        SkippedColumns(previous_column_, cell.column);
  previous_column_ =
      std::max(previous_column_ + 1, static_cast<int64_t>(cell.column));
  PutLine(std::string(tabs, '\t'));
  cell_has_text_ = false;
  cell_space_owed_ = false;
  cell_ends_blank_ = false;
}

void TextWriter::OnCellEnd() {
  ResetParagraph();
  if (cells_open_ > 0) --cells_open_;
  OweCellSpace();
}

void TextWriter::OnRowEnd() {
  if (tables_open_ == 1 && cells_open_ == 0 && outer_row_open_) {
    outer_row_open_ = false;
    OweLineEnds(1);
  } else {
    OweCellSpace();
  }
}

void TextWriter::OnTableEnd() {
  if (tables_open_ > 0) --tables_open_;
  if (tables_open_ == 0) outer_row_open_ = false;
  OweCellSpace();
}

void TextWriter::EndDocument(const DocumentOutcome&) {
  if (wrote_in_document_) PutLineEnds(1);  // the last line with text, no more
  ResetDocument();
  Flush();
}

}  // namespace pages::host
