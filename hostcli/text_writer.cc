// text_writer.cc: the plain text form.
#include <algorithm>

#include "writers.h"

namespace pages::host {

void TextWriter::ResetParagraph() {
  pending_breaks_ = 0;
  wrote_in_paragraph_ = false;
  hid_ghost_ = false;
}

void TextWriter::ResetDocument() {
  ResetParagraph();
  owed_line_ends_ = 0;
  wrote_in_document_ = false;
}

void TextWriter::OweLineEnds(int count) {
  // Two are all that can show: the end of the line and one empty line.
  owed_line_ends_ = std::min(owed_line_ends_ + count, 2);
}

void TextWriter::PutLine(std::string_view piece) {
  // Line ends before the document's first text would only be empty lines.
  if (wrote_in_document_) {
    for (; owed_line_ends_ > 0; --owed_line_ends_) Put("\n");
  }
  owed_line_ends_ = 0;
  Put(piece);
  wrote_in_document_ = true;
}

void TextWriter::BeginDocument(std::string_view) { ResetDocument(); }

void TextWriter::OnText(std::string_view utf8, bool ghost) {
  if (ghost && !show_ghost_) {
    hid_ghost_ = true;
    return;
  }
  // A break is written only once something follows it in its paragraph, so
  // the one Pages keeps at every paragraph's end does not double the line.
  OweLineEnds(pending_breaks_);
  pending_breaks_ = 0;
  wrote_in_paragraph_ = true;
  for (size_t start = 0;;) {
    const size_t nl = utf8.find('\n', start);
    const std::string_view piece = utf8.substr(start, nl - start);
    if (!piece.empty()) PutLine(piece);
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
  // The paragraph's end and its last break are one line end.
  OweLineEnds(std::max(pending_breaks_, 1));
  ResetParagraph();
}

void TextWriter::EndDocument(const DocumentOutcome&) {
  if (wrote_in_document_) Put("\n");  // the last line with text, and no more
  ResetDocument();
  Flush();
}

}  // namespace pages::host
