// cell_values.h: a table cell's value as the page shows it. Number cells
// keep the format they are shown in beside the value (the number of places,
// thousands grouped, a percentage); date cells are seconds since
// 2001-01-01 00:00 UTC, shown in the format of their cell style.
#ifndef PAGES_FILTER_STREAM_CELL_VALUES_H
#define PAGES_FILTER_STREAM_CELL_VALUES_H

#include <cstddef>
#include <cstdint>

#include "stream/cell_formats.h"

namespace pages {

// The kinds of number format a cell may keep; the others are shown in the
// shortest form.
inline constexpr uint32_t kNumberFormatDecimal = 0;
inline constexpr uint32_t kNumberFormatPercent = 2;
// The count of places that means "as many as the number needs".
inline constexpr uint32_t kAutomaticPlaces = 65534;
inline constexpr uint32_t kMaxFixedPlaces = 20;

struct NumberFormat {
  uint32_t type;
  uint32_t places;
  bool grouping;  // thousands separated by ','
};

// A format in one non-zero word, and back.
uint32_t PackNumberFormat(const NumberFormat& format);
NumberFormat UnpackNumberFormat(uint32_t packed);

// The stored number units (sf:v) in format, or without one in the
// shortest form that reads back as stored; the stored text when it is no
// finite number. Answers the units written.
std::size_t NumberText(const uint16_t* units, std::size_t count,
                       const NumberFormat* format, uint16_t* out,
                       std::size_t size);

// The stored seconds as format shows them, or without one as an ISO 8601
// date, with the time when it is not midnight. Answers 0 when the text is
// no such number.
std::size_t DateText(const uint16_t* units, std::size_t count,
                     const DateFormat* format, uint16_t* out, std::size_t size);

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_CELL_VALUES_H
