// page_masters.h: which of the document's headers and footers its pages
// draw.
//
// Each section of the body names a section style, and the style names the
// header and the footer of its odd pages, of its first page when the first
// page differs, and of its even pages when left and right pages differ. A
// document keeps headers and footers for every section style it ever had
// (a template's defaults among them, placeholders and all); those that no
// section of the body names this way stand on no page.
//
// Where the answer rests on more than the styles say outright (a page
// master left empty, which takes the header of another style, or a style
// that does not say whether its first or even pages differ), every header
// and footer counts as drawn: one that is on no page costs some words, one
// left out would lose text.
#ifndef PAGES_FILTER_STREAM_PAGE_MASTERS_H
#define PAGES_FILTER_STREAM_PAGE_MASTERS_H

#include <cstdint>

#include "frame/vw_proc.h"
#include "pages_abi.h"
#include "stream/attributes.h"

namespace pages {

struct ReadingIndex;

inline constexpr uint32_t kMaxSectionStyles = 1u << 10;
inline constexpr uint32_t kMaxSections = 1u << 10;

// The pages a section style has masters for, each with a header and a
// footer.
enum MasterPage : uint8_t { kOddPages = 0, kFirstPage, kEvenPages };
inline constexpr int kMasterPages = 3;

struct SectionStyleEntry {
  VwSaveData start;  // just after its start tag
  uint64_t key;      // of its ident, else its ID
  // The names' keys, header then footer of each MasterPage; 0: none given.
  uint64_t names[2 * kMasterPages];
  int8_t first_differs;  // 1, 0, or -1 when the style does not say
  int8_t sides_differ;
  bool read;
};

enum class Drawn : uint8_t {
  kNotYet = 0,  // not worked out yet
  kAll,         // every header and footer counts as drawn
  kNamed,       // those named in the key table (salted with kDrawnSalt)
};

struct PageMasters {
  SectionStyleEntry* styles;
  uint32_t style_count, style_capacity;
  // The section styles the body's sections name, each once, in order.
  uint64_t* used;
  uint32_t used_count, used_capacity;
  bool lost;  // a style or a section could not be noted
  Drawn drawn;
};

void ReleasePageMasters(PageMasters& masters);

// The key of a header's or footer's name (sf:name), or of a page master's
// sl:header or sl:footer; 0 for none.
uint64_t MasterNameKey(Units name);

// The stylesheet's walk met a section style: its start tag is the element
// the reader read last. Notes where it begins.
void NoteSectionStyle(const VwProc& proc, ReadingIndex& index);

// The body met a section: its start tag is the element the reader read
// last. Notes the style it names.
void NoteSection(const VwProc& proc, ReadingIndex& index);

// Whether the header or footer whose name has name_key stands on a page.
// The first call reads the styles the body's sections name, moving the
// reader: the caller puts it back. Call it only when the body is done.
bool IsDrawn(const VwProc& proc, ReadingIndex& index, uint64_t name_key);

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_PAGE_MASTERS_H
