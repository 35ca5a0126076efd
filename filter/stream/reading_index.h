// reading_index.h: what reading order remembers of one open document.
//
// The XML keeps apart from the body text whatever a page shows beside it or
// within it: comments, floating objects, headers, footers, the objects
// anchored in the text and the footnotes, all stored before the body. The
// walk in reading order passes over each of them where it is stored and
// records a place for it: the reader's position just after its start tag,
// and what it needs to be visited later. A visit restores that position,
// reads up to the place's end tag and then goes back to where the visit
// was asked for (the place's return), or on to the next place of the
// closing sequence.
//
// The index only grows, and a place is recorded once however often the walk
// passes it (a host may restore an earlier position): what the walk does at
// any position is a function of the position and of places recorded before
// it, so every saved position restores exactly. Memory is bounded: past
// kMaxPlaces the walk reads what it meets where it is stored.
#ifndef PAGES_FILTER_STREAM_READING_INDEX_H
#define PAGES_FILTER_STREAM_READING_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pages_abi.h"
#include "stream/cell_formats.h"
#include "stream/list_labels.h"
#include "stream/page_masters.h"

namespace pages {

enum class PlaceKind : uint8_t {
  kAttachment = 1,  // an object anchored in text, found by its ID
  kFloat,           // the objects floating on one page (page known or 0)
  kHeader,
  kFooter,
  kFootnotes,  // all footnotes of the body, one text
  kComment,
  kTable,  // a grid: not visited, it keeps the context around its cells
};

// How a place was last asked for.
enum class Launch : uint8_t {
  kNever = 0,
  kFromText,     // from a reader position: a reference or a page start
  kFromClosing,  // from the closing sequence after the body
};

struct Place {
  VwSaveData start;   // the reader just after the start tag
  VwSaveData ret;     // kFromText: where the walk goes on after the visit
  uint64_t key;       // what finds the place again: position or ID
  uint64_t text_key;  // headers and footers: their text; 0 when blank
  uint64_t name_key;  // headers and footers: their name (MasterNameKey)
  uint32_t parent;    // the context to go back to (index + 1, 0: none)
  uint32_t counter;   // the counter to go back to
  uint32_t owner;     // the visited place it is stored in (index + 1)
  // Floats: where on the pages, as a slot (twice the page from 1, plus
  // one when the object stands below the top of its page; 0: not known);
  // tables: the number of columns.
  uint32_t page;
  uint32_t bound;      // floats visited at a page start: the slot bound
  uint32_t order_pos;  // floats: the position in the page order
  uint32_t root;       // floats: the element that ends a visit
  int32_t y, x;        // floats: the top left corner, in points
  PlaceKind kind;
  Launch launch;
  uint8_t flags;  // the walk's flags to go back to
  uint8_t marks;  // kPlaceOrdered, kPlaceMayLead
};

inline constexpr uint8_t kPlaceOrdered = 0x01;  // in the page order
inline constexpr uint8_t kPlaceMayLead = 0x02;  // a header for the first page

// A footnote's mark as the footnote text shows it ("1", "*").
struct FootnoteMark {
  uint16_t units[8];
  uint32_t count;
};

struct KeySlot {
  uint64_t key;
  uint32_t value;  // index + 1; 0: empty
};

struct ReadingIndex {
  Place* places;
  uint32_t count;
  uint32_t capacity;
  // Open addressing over place keys and text keys; a power of two, at most
  // half full.
  KeySlot* slots;
  uint32_t slot_count;
  uint32_t slot_used;
  FootnoteMark* marks;
  uint32_t mark_count;
  uint32_t mark_capacity;
  // Floats of a known page in page order, fixed at the first page start.
  uint32_t* float_order;
  uint32_t float_order_count;
  bool float_order_fixed;
  bool marks_read;  // the body's footnotes have given their marks
  // Where the document's stylesheet begins (just after its start tag), for
  // the cell formats, read when a date cell first asks for them.
  VwSaveData stylesheet;
  bool stylesheet_known;
  CellFormats formats;
  // The paragraph and list styles, noted where the walk passes the
  // stylesheet, for the labels of list paragraphs.
  ListLabels labels;
  // The section styles and the sections of the body, for the headers and
  // footers that stand on a page.
  PageMasters masters;
  // Values kept in the key table (KeepValue).
  uint32_t values;
  // The cells grids leave out, a bit a cell, each table's from its place's
  // order_pos - 1.
  uint8_t* grid_bits;
  uint32_t grid_bit_count;
  uint32_t grid_byte_capacity;
};

inline constexpr uint32_t kMaxPlaces = 1u << 16;
inline constexpr uint32_t kMaxMarks = 1u << 12;
inline constexpr uint32_t kMaxValues = 1u << 16;
// A grid is looked at for cells it leaves out up to this many cells, and
// all grids together up to kMaxGridBits.
inline constexpr uint32_t kMaxGridCells = 1u << 20;
inline constexpr uint32_t kMaxGridBits = 1u << 23;

// Grows *array of *capacity elements of size bytes to hold one more: by
// doubling, from 16, up to cap. False past cap or when the heap refuses,
// the old block kept.
bool GrowArray(void** array, uint32_t* capacity, uint32_t count,
               std::size_t size, uint32_t cap);

// Both answer false when the heap is full.
bool CreateReadingIndex(ReadingIndex** index);
void DestroyReadingIndex(ReadingIndex* index);

// The place of key, or null.
Place* FindPlace(ReadingIndex& index, uint64_t key);
// A new place under key (zeroed but for key and kind), or null when the
// index is full or the heap refused.
Place* AddPlace(ReadingIndex& index, uint64_t key, PlaceKind kind);
// Keeps the first place of a text key; answers whether it was the first.
bool ClaimTextKey(ReadingIndex& index, uint64_t text_key, uint32_t place);
bool IsFirstOfText(ReadingIndex& index, uint64_t text_key, uint32_t place);
// A value kept under a key of its own (salted apart from place and text
// keys by the caller): found as the value plus one, 0 when none is kept;
// the first value kept under a key stays. False past kMaxValues or when the
// heap is full.
uint32_t FindValue(const ReadingIndex& index, uint64_t key);
bool KeepValue(ReadingIndex& index, uint64_t key, uint32_t value);
// count more bits, all clear, from grid_bit_count on; false past
// kMaxGridBits or when the heap is full.
bool AddGridBits(ReadingIndex& index, uint32_t count);
bool AddMark(ReadingIndex& index, const uint16_t* units, uint32_t count);
// Sorts the floats of a known page by page, then by index, once.
bool FixFloatOrder(ReadingIndex& index);

inline uint64_t Fnv1a64(const void* data, std::size_t size, uint64_t h) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}
inline constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;

// The key of a whole run of bytes (a name, an ID, a saved position), eight
// bytes a step: several times cheaper than Fnv1a64 for the names the
// stylesheet look-ups hash by the thousand. Unlike Fnv1a64 it cannot be
// continued piece by piece: text that arrives in pieces keeps Fnv1a64.
inline uint64_t KeyOfBytes(const void* data, std::size_t size, uint64_t salt) {
  constexpr uint64_t kMul = 0xbf58476d1ce4e5b9ull;
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = salt ^ (size * 0x9e3779b97f4a7c15ull);
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    h = (h ^ word) * kMul;
    h ^= h >> 31;
  }
  if (size > 0) {
    uint64_t word = 0;
    for (std::size_t i = 0; i < size; ++i)
      word |= static_cast<uint64_t>(p[i]) << (8 * i);
    h = (h ^ word) * kMul;
    h ^= h >> 31;
  }
  h ^= h >> 30;
  h *= kMul;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_READING_INDEX_H
