// event_assembler.h: turns the filter's output routine calls for one
// document into consumer events (events.h) as they come.
//
// Properties arrive as an item-open (code 0xa0010004, number), for a named
// property an item-open of the name (0x201c0000), the name text and its
// close, then the value text and the property's close. Everything outside a
// property is body: text runs, paragraph ends (control 5), line breaks
// (break kind 1) and the ghost attribute (group 8, attribute 15). In
// reading order the structure routine marks parts, tables, rows and cells;
// the assembler hands them on as events at paragraph boundaries, properly
// nested whatever came.
#ifndef PAGES_HOST_EVENT_ASSEMBLER_H
#define PAGES_HOST_EVENT_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/events.h"
#include "host/utf16.h"

namespace pages::host {

class EventAssembler {
 public:
  // consumer must outlive the assembler.
  explicit EventAssembler(DocumentConsumer& consumer) : consumer_(consumer) {}

  void Control(uint32_t code);
  void LineBreak();
  void ItemOpen(uint32_t code, int32_t number);
  void ItemClose(uint32_t code);
  void TextRun(const uint16_t* units, uint16_t count);
  // A text run the host cannot read (another character set, no units).
  void UnreadableText();
  void Attribute(uint32_t group, uint32_t attribute, uint32_t on);
  // A call of the structure routine (PAGES_STRUCTURE_*). A paragraph still
  // open is ended first: its text belongs to what came before the mark. A
  // mark that cannot stand where it comes is mended by ending what is open
  // (a part change or a row's begin ends the cells, rows and tables still
  // open below it) or, where nothing can mend it, left out: an end with
  // nothing open to end, a row outside a table, a cell outside a row, a
  // table directly in a table (with everything up to its end), a table
  // nested deeper than kMaxTableDepth, a part number that is not known.
  void Structure(uint32_t event, uint32_t value);

  // The document is over (its end, a failure, or no body): hands on what is
  // still held: a property left open, a half surrogate, a paragraph whose
  // end never came. Calls after Finish() are ignored.
  void Finish();

  bool ghost() const { return ghost_; }

  // Text that arrived and was not handed on: a property cut at the limit,
  // text under a character set other than the filter's. Empty when nothing
  // was lost; else what a person reads, e.g. "the title was cut at 1 MiB".
  std::string LossMessage() const;

  // A property text (value or name) longer than this is cut here, so that
  // a property held until its end stays bounded; the cut is a loss.
  static constexpr size_t kMaxPropertyTextBytes = 1u << 20;

  // Tables nest at most this deep; a deeper one is left out (its text
  // stays, in the cell around it).
  static constexpr size_t kMaxTableDepth = 64;

 private:
  struct OpenTable {
    uint32_t index = 0;
    bool row_open = false;
    bool cell_open = false;
    uint32_t row = 0;
  };

  void FlushHeldSurrogate();
  void EndOpenParagraph();
  void BeginTable(uint32_t columns);
  void BeginRow(uint32_t row);
  void BeginCell(uint32_t column);
  void EndCell();
  void EndRow();
  void EndTable();
  void EndAllTables();
  void EndProperty();
  void NoteLoss(std::string what);

  DocumentConsumer& consumer_;
  Utf16Decoder body_decoder_;
  std::string scratch_;
  // The decoded form of the body's text run under way, decoded straight
  // here: room for the longest run's, taken as the runs come.
  std::unique_ptr<char[]> body_text_;
  size_t body_text_room_ = 0;
  bool ghost_ = false;
  bool paragraph_open_ = false;  // body pieces since the last paragraph end
  bool in_property_ = false;
  bool in_name_ = false;
  bool finished_ = false;
  bool value_cut_ = false;  // of the open property
  bool name_cut_ = false;
  Property property_;
  std::string first_loss_;  // the first loss, described
  size_t losses_ = 0;
  std::vector<OpenTable> tables_;  // open, the innermost last
  uint32_t tables_begun_ = 0;      // in the document so far
  // Tables left out and not yet ended: the marks up to their ends go too.
  size_t left_out_tables_ = 0;
};

}  // namespace pages::host

#endif  // PAGES_HOST_EVENT_ASSEMBLER_H
