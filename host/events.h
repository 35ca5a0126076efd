// events.h: what a document turns into on its way out of the filter.
//
// The host hands every piece to a consumer the moment it arrives: the
// properties first, then the body as paragraphs of runs. In reading order
// the paragraphs come in the order a person reads the pages, with marks of
// where each part of the document and each table, row and cell begins and
// ends; in stored order (the filter's order when no host asks for more)
// there are no marks. Nothing here holds a whole document; a consumer that
// needs one (the JSON and HTML writers) builds it itself.
#ifndef PAGES_HOST_EVENTS_H
#define PAGES_HOST_EVENTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pages_abi.h"

namespace pages::host {

// The well-known property numbers (kPropertyTitle, ...) are those of
// pages_abi.h, where the filter takes them from; any other number is passed
// on as it came.

// One property value. A numbered property has named == false and an empty
// name; a named one carries the name text it was sent with. Both texts are
// UTF-8.
struct Property {
  int32_t id = 0;
  bool named = false;
  std::string name;
  std::string value;
};

// A readable label for a property: the name of a named one, else the usual
// word for the number ("title", "authors", ...), else "property N".
std::string PropertyLabel(const Property& property);

// The part of a document a paragraph belongs to. kNone: no part was given
// (stored order, or text before the first part).
enum class Part : uint8_t {
  kNone = 0,
  kBody = PAGES_PART_BODY,
  kFootnote = PAGES_PART_FOOTNOTE,
  kHeader = PAGES_PART_HEADER,
  kFooter = PAGES_PART_FOOTER,
  kFloating = PAGES_PART_FLOATING,
  kComment = PAGES_PART_COMMENT,
};

// The word for a part as JSON and Python give it ("body", "footnote",
// "header", "footer", "floating", "comment"); "" for kNone.
const char* PartName(Part part);

// Where a paragraph stands in a table: the table, counted from 0 in the
// order the tables begin in the document (a table in a cell counts too), its
// row and its column, each as the filter numbered them.
struct CellPlace {
  uint32_t table = 0;
  uint32_t row = 0;
  uint32_t column = 0;
  bool operator==(const CellPlace&) const = default;
};

// Where a paragraph stands: its part and, inside a table, its cell (the
// innermost one when tables nest).
struct ParagraphPlace {
  Part part = Part::kNone;
  std::optional<CellPlace> cell;
  bool operator==(const ParagraphPlace&) const = default;
};

// Receives one document as it arrives. Text is UTF-8; a surrogate pair split
// between two calls of the filter arrives joined, a lone surrogate as
// U+FFFD. ghost marks placeholder text (and breaks inside it).
class DocumentConsumer {
 public:
  virtual ~DocumentConsumer() = default;
  virtual void OnProperty(const Property& property) = 0;
  // A run of text of the current paragraph; never empty.
  virtual void OnText(std::string_view utf8, bool ghost) = 0;
  // A line break where it stands in the current paragraph. Pages stores one
  // at the end of nearly every paragraph; consumers decide what that means.
  virtual void OnLineBreak(bool ghost) = 0;
  virtual void OnParagraphEnd() = 0;

  // The marks of reading order. Each comes between paragraphs, and they
  // nest properly: a part begins only outside every table; a table begins
  // outside tables or inside a cell, a row inside a table, a cell inside a
  // row; every begin has its end, the inner ones first. A consumer that
  // wants no marks ignores them.
  virtual void OnPart(Part) {}
  // table counts the tables of the document from 0; columns is the
  // table's number of columns, 0 when unknown.
  virtual void OnTableBegin(uint32_t /*table*/, uint32_t /*columns*/) {}
  virtual void OnRowBegin(uint32_t /*row*/) {}
  // Columns may be skipped (a cell spanned by another sends nothing), and a
  // row may end before its last column.
  virtual void OnCellBegin(const CellPlace&) {}
  virtual void OnCellEnd() {}
  virtual void OnRowEnd() {}
  virtual void OnTableEnd() {}
};

// The columns a cell at column leaves out after the cell at previous (or
// the row's start: previous == -1), kept to kMaxSkippedColumns so that a
// wild column number cannot make a writer write without end. 0 for a
// column at or before previous.
inline constexpr uint32_t kMaxSkippedColumns = 1024;
uint32_t SkippedColumns(int64_t previous, uint32_t column);

}  // namespace pages::host

#endif  // PAGES_HOST_EVENTS_H
