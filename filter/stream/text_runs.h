// text_runs.h: what both body text walks send text with: the content read
// mode and buffer, ghost-text tags, and text runs cut to the buffer's size.
#ifndef PAGES_FILTER_STREAM_TEXT_RUNS_H
#define PAGES_FILTER_STREAM_TEXT_RUNS_H

#include <cstddef>
#include <cstdint>

#include "frame/vw_proc.h"
#include "host/host_routines.h"
#include "host/xml_reader.h"
#include "tag_maps.h"

namespace pages {

inline constexpr uint32_t kContentMode = 1;
inline constexpr uint32_t kContentCapacity = 256;
inline constexpr uint16_t kTabUnit = 0x0009;

// Puts the ASCII c at out[n] when it fits in size units; answers the units
// then written.
inline std::size_t PutAscii(uint16_t* out, std::size_t size, std::size_t n,
                            char c) {
  if (n < size) out[n++] = static_cast<unsigned char>(c);
  return n;
}

inline bool IsGhostText(uint32_t tag_id) {
  return tag_id == kTagSfGhostText || tag_id == kTagSfGhostTextRef;
}

inline bool IsHighSurrogate(uint16_t unit) { return (unit & 0xFC00) == 0xD800; }

// Sends count units in chunks of at most kContentCapacity, as character
// content goes out; a chunk never ends between the two halves of a pair.
inline void SendUnits(const VwProc& proc, const uint16_t* units,
                      std::size_t count) {
  while (count > 0) {
    std::size_t n = count < kContentCapacity ? count : kContentCapacity;
    if (n < count && n > 1 && IsHighSurrogate(units[n - 1])) --n;
    CallTextRun(proc, units, static_cast<uint16_t>(n));
    units += n;
    count -= n;
  }
}

// Reads the character content that comes next, chunk by chunk through one
// fixed buffer, handing each chunk to take. Answers 0 at its end, else the
// reader's status.
template <typename Take>
inline int16_t ReadContentInto(const VwProc& proc, Take&& take) {
  uint16_t buffer[kContentCapacity];
  uint32_t count = 0;
  int16_t status = UTXMLReadContent(proc.reader_state, kContentMode, buffer,
                                    kContentCapacity, &count);
  while (status == 0 && count != 0 && buffer[0] != 0) {
    // Never more than the buffer holds.
    if (count > kContentCapacity) count = kContentCapacity;
    take(buffer, count);
    status = UTXMLReadContent(proc.reader_state, kContentMode, buffer,
                              kContentCapacity, &count);
  }
  return status;
}

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_TEXT_RUNS_H
