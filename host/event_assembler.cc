/*
 * Carries the state between one incoming call and the next, so that the consumer sees joined
 * characters, ended paragraphs and closed tables. While a property is open, text collects in it
 * until EndProperty hands it over; other text is decoded and passed on at once. The decoder may
 * hold half a surrogate pair, so marks and ghost changes flush it first. Structure marks then work
 * on a stack of open tables, whose innermost entry decides what may begin or end. After Finish,
 * further calls do nothing. The free functions supply the words for properties and parts and the
 * gap between cells.
 */
#include "host/event_assembler.h"

#include <algorithm>

#include "pages_abi.h"

namespace pages::host {

std::string PropertyLabel(const Property& property) {
  if (property.named) return property.name;
  switch (property.id) {
    case kPropertyComment:
      return "comment";
    case kPropertyKeywords:
      return "keywords";
    case kPropertyAuthors:
      return "authors";
    case kPropertyTitle:
      return "title";
    case kPropertyProjects:
      return "projects";
    default:
      return "property " + std::to_string(property.id);
  }
}

const char* PartName(Part part) {
  switch (part) {
    case Part::kBody:
      return "body";
    case Part::kFootnote:
      return "footnote";
    case Part::kHeader:
      return "header";
    case Part::kFooter:
      return "footer";
    case Part::kFloating:
      return "floating";
    case Part::kComment:
      return "comment";
    case Part::kNone:
      break;
  }
  return "";
}

uint32_t SkippedColumns(int64_t previous, uint32_t column) {
  // Signed 64-bit arithmetic lets previous be -1 and the gap go negative: from -1 to column 0 the
  // gap is 0, from 0 to 3 it is 2, from 3 back to 1 it is -3 and answered as 0.
  const int64_t gap = static_cast<int64_t>(column) - previous - 1;
  if (gap <= 0) return 0;
  return static_cast<uint32_t>(
      std::min<int64_t>(gap, static_cast<int64_t>(kMaxSkippedColumns)));
}

namespace {

// The property as the subject of a sentence: "the title", "an author", ...
std::string PropertySubject(const Property& property) {
  if (property.named) return "the property '" + property.name + "'";
  switch (property.id) {
    case kPropertyComment:
      return "the comment";
    case kPropertyKeywords:
      return "the keywords";
    case kPropertyAuthors:
      return "an author";
    case kPropertyTitle:
      return "the title";
    case kPropertyProjects:
      return "the projects";
    default:
      return "property " + std::to_string(property.id);
  }
}

// Appends utf8 to target up to limit bytes, cut before a whole character,
// never inside one. Answers whether anything was left out.
bool AppendCapped(std::string& target, std::string_view utf8, size_t limit) {
  if (target.size() >= limit) return !utf8.empty();
  target.append(utf8);
  if (target.size() <= limit) return false;
  size_t cut = limit;
  // target[cut] is the first byte to go; while it is a continuation byte (10xxxxxx), the cut would
  // split a character. With limit 5, "abcd" plus a two-byte character makes 6 bytes: byte 5 is a
  // continuation, byte 4 a lead, so 4 bytes stay.
  while (cut > 0 && (static_cast<unsigned char>(target[cut]) & 0xC0) == 0x80)
    --cut;
  target.resize(cut);
  return true;
}

}  // namespace

// Only the first loss keeps its words and later ones are just counted, so a document with many
// losses takes no more memory. Three losses read as the first one "(and text was lost 2 more
// times)".
void EventAssembler::NoteLoss(std::string what) {
  if (losses_++ == 0) first_loss_ = std::move(what);
}

std::string EventAssembler::LossMessage() const {
  if (losses_ == 0) return {};
  if (losses_ == 1) return first_loss_;
  return first_loss_ + " (and text was lost " + std::to_string(losses_ - 1) +
         (losses_ == 2 ? " more time)" : " more times)");
}

// Must run before any event that follows the held half in the text, or its replacement would
// arrive after that event.
void EventAssembler::FlushHeldSurrogate() {
  if (!body_decoder_.holding()) return;
  scratch_.clear();
  body_decoder_.Flush(scratch_);
  consumer_.OnText(scratch_, ghost_);
}

void EventAssembler::Control(uint32_t code) {
  if (finished_) return;
  if (code != kControlParagraphEnd)
    return;  // 14 (ghost text done) adds nothing
  FlushHeldSurrogate();
  // Sent even when no text came, so an empty paragraph still reaches the consumer;
  // EndOpenParagraph, by contrast, ends only one that has begun.
  consumer_.OnParagraphEnd();
  paragraph_open_ = false;
}

void EventAssembler::LineBreak() {
  if (finished_) return;
  FlushHeldSurrogate();
  consumer_.OnLineBreak(ghost_);
  paragraph_open_ = true;
}

void EventAssembler::ItemOpen(uint32_t code, int32_t number) {
  if (finished_) return;
  if (code == PAGES_ITEM_PROPERTY) {
    FlushHeldSurrogate();
    // A property never nests in another; an open one is handed on as it is
    // rather than lost.
    if (in_property_) EndProperty();
    in_property_ = true;
    in_name_ = false;
    value_cut_ = false;
    name_cut_ = false;
    property_ = Property{};
    property_.id = number;
  } else if (code == PAGES_ITEM_PROPERTY_NAME && in_property_) {
    property_.named = true;
    in_name_ = true;
  }
}

void EventAssembler::ItemClose(uint32_t code) {
  if (finished_) return;
  if (code == PAGES_ITEM_PROPERTY_NAME) {
    in_name_ = false;
  } else if (code == PAGES_ITEM_PROPERTY && in_property_) {
    EndProperty();
  }
}

void EventAssembler::EndProperty() {
  // The name is kept whole in the sentence only when it is short.
  if (name_cut_) NoteLoss("the name of a property was cut at 1 MiB");
  if (value_cut_) {
    // A copy is shortened for the sentence, since the consumer still gets property_ with its name
    // as collected. An 80-byte ASCII name becomes 61 bytes plus "...", 64 in all.
    Property subject = property_;
    if (subject.name.size() > 64) {
      size_t cut = 61;
      while (cut > 0 &&
             (static_cast<unsigned char>(subject.name[cut]) & 0xC0) == 0x80)
        --cut;
      subject.name.resize(cut);
      subject.name += "...";
    }
    NoteLoss(PropertySubject(subject) + " was cut at 1 MiB");
  }
  consumer_.OnProperty(property_);
  property_ = Property{};
  in_property_ = false;
  in_name_ = false;
}

void EventAssembler::TextRun(const uint16_t* units, uint16_t count) {
  if (finished_ || count == 0) return;
  if (units == nullptr) {
    NoteLoss("a text run without its text was left out");
    return;
  }
  if (in_property_) {
    std::string& target = in_name_ ? property_.name : property_.value;
    bool& cut = in_name_ ? name_cut_ : value_cut_;
    // A full target is marked as cut without converting the run first.
    if (target.size() >= kMaxPropertyTextBytes) {
      cut = true;
    } else if (AppendCapped(target, Utf16ToUtf8(units, count),
                            kMaxPropertyTextBytes)) {
      cut = true;
    }
    return;
  }
  if (Utf16Decoder::MaxBytes(count) > body_text_room_) {
    // The filter's runs are at most 256 units: one allocation, as a rule.
    body_text_room_ = Utf16Decoder::MaxBytes(std::max<size_t>(count, 256));
    body_text_ = std::make_unique_for_overwrite<char[]>(body_text_room_);
  }
  const size_t size = body_decoder_.Decode(units, count, body_text_.get());
  // Set even when nothing was decoded: the run may be a lone first half that the decoder holds,
  // and its paragraph still needs an end.
  paragraph_open_ = true;
  if (size != 0)
    consumer_.OnText(std::string_view(body_text_.get(), size), ghost_);
}

void EventAssembler::UnreadableText() {
  if (finished_) return;
  NoteLoss("text in a character set this host cannot read was left out");
}

void EventAssembler::Attribute(uint32_t group, uint32_t attribute,
                               uint32_t on) {
  if (finished_) return;
  if (group != PAGES_ATTRIBUTE_GROUP || attribute != PAGES_ATTRIBUTE_GHOST)
    return;
  // The held half came under the old flag, so it goes out before ghost_ changes.
  FlushHeldSurrogate();
  ghost_ = on != 0;
}

void EventAssembler::EndOpenParagraph() {
  FlushHeldSurrogate();
  if (paragraph_open_) consumer_.OnParagraphEnd();
  paragraph_open_ = false;
}

void EventAssembler::Structure(uint32_t event, uint32_t value) {
  if (finished_) return;
  // A property never holds structure; one left open is handed on first.
  if (in_property_) EndProperty();
  EndOpenParagraph();
  if (left_out_tables_ > 0) {
    // Inside a table that was left out: only its nesting is followed.
    if (event == PAGES_STRUCTURE_TABLE_BEGIN) {
      // Counts nesting so that the inner table's end is not taken for the outer one's. Row and
      // cell marks are dropped here, as they would otherwise act on the kept table around it.
      ++left_out_tables_;
    } else if (event == PAGES_STRUCTURE_TABLE_END) {
      --left_out_tables_;
    } else if (event == PAGES_STRUCTURE_PART) {
      left_out_tables_ = 0;
      EndAllTables();
      // With the count at 0 and the stack empty, this second pass takes the ordinary path below
      // and cannot come back here.
      Structure(event, value);
    }
    return;
  }
  switch (event) {
    case PAGES_STRUCTURE_PART:
      if (value < PAGES_PART_BODY || value > PAGES_PART_COMMENT) return;
      EndAllTables();
      consumer_.OnPart(static_cast<Part>(value));
      return;
    case PAGES_STRUCTURE_TABLE_BEGIN:
      BeginTable(value);
      return;
    case PAGES_STRUCTURE_ROW_BEGIN:
      BeginRow(value);
      return;
    case PAGES_STRUCTURE_CELL_BEGIN:
      BeginCell(value);
      return;
    case PAGES_STRUCTURE_CELL_END:
      if (!tables_.empty() && tables_.back().cell_open) EndCell();
      return;
    case PAGES_STRUCTURE_ROW_END:
      if (!tables_.empty() && tables_.back().row_open) EndRow();
      return;
    case PAGES_STRUCTURE_TABLE_END:
      if (!tables_.empty()) EndTable();
      return;
    default:
      return;  // an event this host does not know
  }
}

void EventAssembler::BeginTable(uint32_t columns) {
  // A table stands in the text or in a cell, never directly in a table or
  // a row; there, or too deep, it is left out with its rows and cells.
  if ((!tables_.empty() && !tables_.back().cell_open) ||
      tables_.size() >= kMaxTableDepth) {
    left_out_tables_ = 1;
    return;
  }
  OpenTable table;
  // Only tables that are kept take a number, so the consumer's indexes run without gaps.
  table.index = tables_begun_++;
  tables_.push_back(table);
  consumer_.OnTableBegin(table.index, columns);
}

void EventAssembler::BeginRow(uint32_t row) {
  if (tables_.empty()) return;
  // Ending the old row also ends its open cell, so the consumer gets both ends before the new
  // begin.
  if (tables_.back().row_open) EndRow();  // the last row's end never came
  tables_.back().row_open = true;
  tables_.back().row = row;
  consumer_.OnRowBegin(row);
}

void EventAssembler::BeginCell(uint32_t column) {
  if (tables_.empty() || !tables_.back().row_open) return;
  if (tables_.back().cell_open) EndCell();
  tables_.back().cell_open = true;
  consumer_.OnCellBegin(
      CellPlace{tables_.back().index, tables_.back().row, column});
}

// EndCell, EndRow and EndTable use tables_.back() unchecked: callers make sure that a table is
// open, and that the cell or row is too.
void EventAssembler::EndCell() {
  tables_.back().cell_open = false;
  consumer_.OnCellEnd();
}

void EventAssembler::EndRow() {
  if (tables_.back().cell_open) EndCell();
  tables_.back().row_open = false;
  consumer_.OnRowEnd();
}

void EventAssembler::EndTable() {
  if (tables_.back().row_open) EndRow();
  tables_.pop_back();
  consumer_.OnTableEnd();
}

// Each EndTable pops one entry after ending its cell and row, so tables close from the innermost
// outwards.
void EventAssembler::EndAllTables() {
  while (!tables_.empty()) EndTable();
}

void EventAssembler::Finish() {
  if (finished_) return;
  if (in_property_) EndProperty();
  // Comes before the tables are ended, so that the last paragraph is still inside its cell when
  // its end is sent.
  EndOpenParagraph();
  EndAllTables();
  finished_ = true;
}

}  // namespace pages::host
