// list_labels.h: the labels a page shows before the paragraphs of a list
// ("1.", "a)", a bullet).
//
// A paragraph is in a list when its paragraph style, or a style it inherits
// from, names a list style; the list style gives each of nine levels a
// label: none, a bullet (a text or a picture) or a number in a style
// (1. a. i. A. I.) within a format ("%L.", "(%L)"). The paragraph's own
// sf:list-level picks the level, sf:restart-list starts the count again.
//
// Styles are defined where they are first used and named by ID afterwards:
// a list style inside the listStyle property of some paragraph style, a
// label inside some list style. Reading all of them costs a walk over every
// property of every style, so the walk that passes the stylesheet only
// notes where each paragraph and list style at its top begins, reading the
// small unnamed ones (their properties are few) on the spot. A named style
// is read when a paragraph first asks for it, and only up to what it says of
// lists; a style known only by ID is looked for in the styles not read yet,
// in the order they stand. What a style says is a function of the document
// alone, so a paragraph gets the same label whenever it is asked.
#ifndef PAGES_FILTER_STREAM_LIST_LABELS_H
#define PAGES_FILTER_STREAM_LIST_LABELS_H

#include <cstddef>
#include <cstdint>

#include "frame/vw_proc.h"
#include "pages_abi.h"

namespace pages {

struct ReadingIndex;

inline constexpr uint32_t kListLevels = 9;
inline constexpr uint32_t kLabelFormatUnits = 16;
inline constexpr uint32_t kMaxListStyles = 1u << 14;
inline constexpr uint32_t kPlainStyleUnits = 64;

enum class LabelKind : uint8_t {
  kAbsent = 0,  // the list style does not say: ask the one it inherits from
  kNone,        // no label
  kText,        // a bullet or a number, as numbering says
  kPicture,     // a picture bullet, shown as a bullet
  kRef,         // a label defined elsewhere under the ID keyed in ref
};

enum class Numbering : uint8_t {
  kBullet = 0,  // the format itself
  kDecimal,
  kLowerAlpha,
  kUpperAlpha,
  kLowerRoman,
  kUpperRoman,
};

struct LabelType {
  uint64_t ref;    // kRef: the key of the label it names
  uint32_t first;  // the number of a list's first paragraph
  uint16_t format[kLabelFormatUnits];
  uint8_t format_count;
  LabelKind kind;
  Numbering numbering;
};

enum class StyleKind : uint8_t { kParagraph = 1, kList };

// A paragraph or list style of the stylesheet.
struct ListStyleEntry {
  VwSaveData start;  // just after its start tag (unset for one read inline)
  uint64_t parent;   // the key of the style it inherits from, or 0
  uint64_t list;     // paragraph styles: the key of the list style named
  uint32_t levels;   // list styles: their labels (index + 1), once read
  // Paragraph styles: the number their list starts from (plus one; 0: the
  // label's own first number).
  uint32_t first_topic;
  StyleKind kind;
  bool read;        // what it says of lists is known
  bool list_given;  // paragraph styles: it names a list style (or none)
};

// Where the counting stands. The page counts the list paragraphs of a
// level one after another whatever list style each names (a text box's
// list goes on from the body's), until a paragraph restarts it or one of a
// shallower level ends it. A table cell counts on its own: its lists
// neither go on from nor touch the count of the text around the table.
struct ListCount {
  uint32_t value[kListLevels];
  uint16_t counted;  // a bit a level that has counted a paragraph
};

struct ListLevels {
  LabelType level[kListLevels];
};

struct ListLabels {
  ListStyleEntry* styles;
  uint32_t style_count, style_capacity;
  ListLevels* levels;
  uint32_t level_count, level_capacity;
  LabelType* labels;  // labels defined under an ID
  uint32_t label_count, label_capacity;
  ListCount count;
  ListCount cell;  // the count of the table cell the walk is in
  // Styles before this one (in the order they stand) have been read: where
  // the search for a style known only by ID goes on.
  uint32_t searched;
  // The style of the last paragraph found in no list (at most
  // kPlainStyleUnits units): the paragraphs after it mostly share it.
  uint16_t plain_style[kPlainStyleUnits];
  uint8_t plain_count;
  bool indexed;  // the stylesheet's styles are noted
  bool moved;    // a style has been read since the flag was cleared
  bool full;     // no more numbers can be kept
};

void ReleaseListLabels(ListLabels& labels);

// Notes the paragraph and list styles of the stylesheet, the reader just
// past its start tag; leaves it past the end tag. What the heap or the caps
// refuse is left out (its paragraphs get no label).
int16_t IndexListStyles(const VwProc& proc, ReadingIndex& index);

// The label of a paragraph of the style named by units at level; false
// when the paragraph has none, *in_list false when its style names no list
// (at no level). The label's first number is the one the paragraph style
// gives its list to start from, where it gives one. May move the
// reader to the stylesheet: the caller puts it back.
bool ListLabelOf(const VwProc& proc, ReadingIndex& index, const uint16_t* style,
                 std::size_t style_count, uint32_t level, LabelType* label,
                 bool* in_list);

// Counts a list paragraph at level, its number in *number; false when the
// count would pass its last value.
bool CountParagraph(ListCount& count, uint32_t level, const LabelType& type,
                    bool restart, uint32_t* number);

// The label's text for number, followed by a space; answers the units.
std::size_t FormatLabel(const LabelType& type, uint32_t number, uint16_t* out,
                        std::size_t size);

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_LIST_LABELS_H
