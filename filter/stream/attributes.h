// attributes.h: an attribute of the element the reader read last, as the
// walks take it: its units without the closing zero.
#ifndef PAGES_FILTER_STREAM_ATTRIBUTES_H
#define PAGES_FILTER_STREAM_ATTRIBUTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/vw_proc.h"
#include "host/xml_reader.h"

namespace pages {

// Count 0 when the attribute is absent or empty; data stays null when it is
// absent. The units last until the reader is asked for the next one.
struct Units {
  const uint16_t* data = nullptr;
  std::size_t count = 0;
};

inline Units Attribute(const VwProc& proc, uint32_t ns, const char* name) {
  Units units;
  const uint16_t* value = nullptr;
  uint32_t length = 0;
  if (UTXMLGetAttribute(proc.reader_state, ns, name, &value, &length) != 0 ||
      value == nullptr)
    return units;
  // The count stops at the first zero unit, four units a step, then one.
  const std::size_t limit = length > 0 ? length - 1 : 0;
  std::size_t n = 0;
  for (; n + 4 <= limit; n += 4) {
    uint64_t word;
    std::memcpy(&word, value + n, sizeof word);
    if (((word - 0x0001000100010001ull) & ~word & 0x8000800080008000ull) != 0)
      break;
  }
  while (n < limit && value[n] != 0) ++n;
  units.data = value;
  units.count = n;
  return units;
}

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_ATTRIBUTES_H
