// cell_formats.h: the date formats that a document's cell styles give its
// date cells ("M/d", "MMMM d, yyyy").
//
// Cell styles stand at the top of the stylesheet, among the other styles;
// each may give a date format of its own, name one given elsewhere by ID,
// or inherit one from the style it names as its parent. Reading them costs
// a walk over the stylesheet's styles, so it is done once, for the first
// date cell that names a style: documents without one never pay for it.
#ifndef PAGES_FILTER_STREAM_CELL_FORMATS_H
#define PAGES_FILTER_STREAM_CELL_FORMATS_H

#include <cstddef>
#include <cstdint>

#include "frame/vw_proc.h"

namespace pages {

inline constexpr uint32_t kDateFormatUnits = 64;
inline constexpr uint32_t kMaxCellStyles = 1u << 14;

// A date pattern as documents keep it ("M/d/yy h:mm a").
struct DateFormat {
  uint16_t units[kDateFormatUnits];
  uint32_t count;
};

struct CellStyle {
  uint64_t parent;      // the key of the cell style it inherits from, or 0
  uint64_t format_ref;  // the key of a date format given elsewhere, or 0
  uint32_t format;      // its own date format (index + 1), or 0
};

struct StyleKey {
  uint64_t key;
  uint32_t index;
};

struct CellFormats {
  CellStyle* cells;
  uint32_t cell_count, cell_capacity;
  DateFormat* dates;
  uint32_t date_count, date_capacity;
  // The keys of both, sorted once they are read.
  StyleKey* keys;
  uint32_t key_count, key_capacity;
  bool read;
};

// A moment as the calendar shows it.
struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
  int weekday;  // 0 for Sunday
};

void ReleaseCellFormats(CellFormats& formats);

// Reads the cell styles, the reader just past the start tag of the
// stylesheet. What the heap or the caps refuse is left out: its cells keep
// the plain form.
int16_t ReadCellFormats(const VwProc& proc, CellFormats& formats);

// The date format of the cell style named by units, or null.
const DateFormat* DateFormatOf(const CellFormats& formats,
                               const uint16_t* style, std::size_t style_count);

// when in the pattern of format; answers the units written.
std::size_t FormatDateAs(const DateFormat& format, const CivilTime& when,
                         uint16_t* out, std::size_t size);

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_CELL_FORMATS_H
