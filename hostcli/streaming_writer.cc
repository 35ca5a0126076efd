// streaming_writer.cc: what the JSON and HTML forms share: paragraphs and
// runs as the events give them.
#include "writers.h"

namespace pages::host {

void StreamingWriter::BeginDocument(std::string_view file) {
  file_ = std::string(file);
  in_body_ = false;
  paragraph_open_ = false;
  run_open_ = false;
  paragraphs_ = 0;
  runs_ = 0;
  pending_breaks_ = 0;
  late_properties_ = 0;
  StartDocument();
}

void StreamingWriter::OnProperty(const Property& property) {
  if (in_body_) {
    ++late_properties_;
    return;
  }
  WriteProperty(property);
}

std::string StreamingWriter::LossMessage() const {
  if (late_properties_ == 0) return {};
  return late_properties_ == 1
             ? std::string(
                   "a property that came after the body had begun was left out")
             : std::to_string(late_properties_) +
                   " properties that came after the body had begun were left out";
}

void StreamingWriter::EnterBody() {
  if (in_body_) return;
  in_body_ = true;
  StartBody();
}

void StreamingWriter::Append(std::string_view utf8, bool ghost) {
  if (!paragraph_open_) {
    OpenParagraph(paragraphs_ == 0);
    paragraph_open_ = true;
  }
  if (run_open_ && run_ghost_ != ghost) {
    CloseRun(run_ghost_);
    run_open_ = false;
  }
  if (!run_open_) {
    OpenRun(ghost, runs_ == 0);
    ++runs_;
    run_open_ = true;
    run_ghost_ = ghost;
  }
  RunText(utf8);
}

void StreamingWriter::OnText(std::string_view utf8, bool ghost) {
  EnterBody();
  // Breaks become "\n" only once text follows them in their paragraph.
  for (; pending_breaks_ > 0; --pending_breaks_)
    Append("\n", pending_break_ghost_);
  Append(utf8, ghost);
}

void StreamingWriter::OnLineBreak(bool ghost) {
  EnterBody();
  if (pending_breaks_ > 0 && pending_break_ghost_ != ghost) {
    for (; pending_breaks_ > 0; --pending_breaks_)
      Append("\n", pending_break_ghost_);
  }
  ++pending_breaks_;
  pending_break_ghost_ = ghost;
}

void StreamingWriter::OnParagraphEnd() {
  EnterBody();
  // The last break is the paragraph's own end.
  for (int i = 1; i < pending_breaks_; ++i) Append("\n", pending_break_ghost_);
  pending_breaks_ = 0;
  EndParagraph();
}

void StreamingWriter::EndParagraph() {
  if (run_open_) CloseRun(run_ghost_);
  CloseParagraph(!paragraph_open_, paragraphs_ == 0);
  ++paragraphs_;
  paragraph_open_ = false;
  run_open_ = false;
  runs_ = 0;
}

void StreamingWriter::EndDocument(const DocumentOutcome& outcome) {
  EnterBody();
  // A paragraph whose end never came is ended here; what it holds stays.
  if (paragraph_open_) EndParagraph();
  pending_breaks_ = 0;
  FinishDocument(outcome);
  Flush();
}

}  // namespace pages::host
