// streaming_writer.cc: what the JSON and HTML forms share: paragraphs and
// runs as the events give them.
#include <algorithm>

#include "host/writers.h"

namespace pages::host {

// Clears what an earlier document left before StartDocument runs. The two ghost flags need no
// reset: they are read only while a run is open or breaks are pending, and both are set anew by
// then.
void StreamingWriter::BeginDocument(std::string_view file) {
  file_ = std::string(file);
  in_body_ = false;
  paragraph_open_ = false;
  run_open_ = false;
  paragraphs_ = 0;
  runs_ = 0;
  pending_breaks_ = 0;
  late_properties_ = 0;
  place_ = ParagraphPlace{};
  tables_.clear();
  StartDocument();
}

void StreamingWriter::OnProperty(const Property& property) {
  // Once the body has begun a property is only counted, for LossMessage to report.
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

// Called first by the body events and by EndDocument, so StartBody runs once, and runs even for a
// document without text.
void StreamingWriter::EnterBody() {
  if (in_body_) return;
  in_body_ = true;
  StartBody();
}

// Opens the paragraph and the run only when there is text for them. A run holds text of one ghost
// value: a change closes it and opens the next in the same paragraph.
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
  // The pending breaks share one ghost flag, so those of the other kind are written out before the
  // flag changes.
  if (pending_breaks_ > 0 && pending_break_ghost_ != ghost) {
    for (; pending_breaks_ > 0; --pending_breaks_)
      Append("\n", pending_break_ghost_);
  }
  ++pending_breaks_;
  pending_break_ghost_ = ghost;
}

void StreamingWriter::OnParagraphEnd() {
  // Three pending breaks write two "\n"; a single one writes none, and a paragraph with nothing
  // else in it then closes as empty.
  EnterBody();
  // The last break is the paragraph's own end.
  for (int i = 1; i < pending_breaks_; ++i) Append("\n", pending_break_ghost_);
  pending_breaks_ = 0;
  EndParagraph();
}

// CloseParagraph is called even when OpenParagraph never was; its first argument, true for an
// empty paragraph, tells the two cases apart. Its second must be worked out before the count goes
// up.
void StreamingWriter::EndParagraph() {
  if (run_open_) CloseRun(run_ghost_);
  CloseParagraph(!paragraph_open_, paragraphs_ == 0);
  ++paragraphs_;
  paragraph_open_ = false;
  run_open_ = false;
  runs_ = 0;
}

void StreamingWriter::AtMark() {
  EnterBody();
  // The assembler ends a paragraph before a mark; a writer driven another
  // way is kept whole all the same.
  if (paragraph_open_) EndParagraph();
  // Breaks still waiting are dropped, so they cannot turn up in the next cell or part.
  pending_breaks_ = 0;
}

// Searches from the innermost table outwards, so when a nested table ends the place falls back to
// the cell around it.
void StreamingWriter::UpdateCell() {
  place_.cell.reset();
  for (auto t = tables_.rbegin(); t != tables_.rend(); ++t) {
    if (t->cell_open) {
      place_.cell = t->cell;
      break;
    }
  }
}

// No table runs on into another part: the open ones are finished while place_ still names the old
// part.
void StreamingWriter::OnPart(Part part) {
  AtMark();
  while (!tables_.empty()) OnTableEnd();
  place_.part = part;
  StartPart(part);
}

void StreamingWriter::OnTableBegin(uint32_t table, uint32_t columns) {
  AtMark();
  OpenTable t;
  t.index = table;
  tables_.push_back(t);
  StartTable(columns);
}

void StreamingWriter::OnRowBegin(uint32_t row) {
  AtMark();
  if (tables_.empty()) return;
  // A row whose end never came is ended here, and its open cell with it.
  if (tables_.back().row_open) OnRowEnd();
  tables_.back().row_open = true;
  tables_.back().row = row;
  tables_.back().previous_column = -1;
  StartRow();
}

void StreamingWriter::OnCellBegin(const CellPlace& cell) {
  AtMark();
  if (tables_.empty() || !tables_.back().row_open) return;
  if (tables_.back().cell_open) OnCellEnd();
  OpenTable& t = tables_.back();
  const uint32_t skipped = SkippedColumns(t.previous_column, cell.column);
  // The column always moves forward, even if the cell's own number does not: after column 3, a
  // cell that says 1 counts as 4. The skipped columns are worked out first, from the old value.
  t.previous_column =
      std::max(t.previous_column + 1, static_cast<int64_t>(cell.column));
  t.cell_open = true;
  t.cell = cell;
  UpdateCell();
  StartCell(skipped);
}

void StreamingWriter::OnCellEnd() {
  AtMark();
  if (tables_.empty() || !tables_.back().cell_open) return;
  // Cleared before UpdateCell, which would otherwise find this cell again; FinishCell thus runs
  // with the place already outside it.
  tables_.back().cell_open = false;
  UpdateCell();
  FinishCell();
}

void StreamingWriter::OnRowEnd() {
  AtMark();
  if (tables_.empty() || !tables_.back().row_open) return;
  if (tables_.back().cell_open) OnCellEnd();
  tables_.back().row_open = false;
  FinishRow();
}

// Ends the open row first, while the table is still on the stack for OnRowEnd to find. Each call
// removes one table, which is what ends the loops in OnPart and EndDocument.
void StreamingWriter::OnTableEnd() {
  AtMark();
  if (tables_.empty()) return;
  if (tables_.back().row_open) OnRowEnd();
  tables_.pop_back();
  UpdateCell();
  FinishTable();
}

void StreamingWriter::EndDocument(const DocumentOutcome& outcome) {
  EnterBody();
  // A paragraph whose end never came is ended here; what it holds stays.
  if (paragraph_open_) EndParagraph();
  pending_breaks_ = 0;
  // So are the tables whose ends never came.
  while (!tables_.empty()) OnTableEnd();
  FinishDocument(outcome);
  Flush();
}

}  // namespace pages::host
