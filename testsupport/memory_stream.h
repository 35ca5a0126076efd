// memory_stream.h: a member stream (HostObject) over bytes in memory, for
// the tests, fuzz targets and benchmarks of every component. Reads return at
// most max_read bytes (0: no limit); a read or seek can be made to fail after a
// count of calls.
#ifndef PAGES_TESTSUPPORT_MEMORY_STREAM_H
#define PAGES_TESTSUPPORT_MEMORY_STREAM_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "pages_abi.h"

namespace pages::testing {

struct MemoryStream {
  HostObject object;  // first member: the routine table
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  uint32_t max_read = 0;
  int64_t reads_before_failure = -1;  // -1: never fail
  int64_t seeks_before_failure = -1;
  uint64_t reads = 0;
  uint64_t seeks = 0;
  uint64_t bytes_read = 0;
  bool closed = false;  // a closed stream fails every call

  MemoryStream() { Reset({}); }
  explicit MemoryStream(std::string_view bytes, uint32_t max = 0) {
    Reset(bytes);
    max_read = max;
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  void Reset(std::string_view bytes) {
    object.routines = HostObjectRoutines{&Close, &Read,   nullptr, &Seek,
                                         &Tell,  nullptr, nullptr};
    data = reinterpret_cast<const uint8_t*>(bytes.data());
    size = bytes.size();
    pos = 0;
  }
  HostObject* host() { return &object; }

 private:
  static MemoryStream* Self(HostObject* o) {
    return reinterpret_cast<MemoryStream*>(o);
  }
  static int32_t Close(HostObject* o) {
    Self(o)->closed = true;
    return 0;
  }
  static int32_t Read(HostObject* o, void* buffer, uint32_t want,
                      uint32_t* got) {
    MemoryStream* s = Self(o);
    *got = 0;
    if (s->closed) return -1;
    ++s->reads;
    if (s->reads_before_failure >= 0 && s->reads_before_failure-- == 0)
      return -1;
    uint64_t n =
        std::min<uint64_t>(want, s->pos < s->size ? s->size - s->pos : 0);
    if (s->max_read != 0) n = std::min<uint64_t>(n, s->max_read);
    if (n != 0) std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    s->bytes_read += n;
    *got = static_cast<uint32_t>(n);
    return 0;
  }
  static int32_t Seek(HostObject* o, uint16_t origin, int64_t offset) {
    MemoryStream* s = Self(o);
    if (s->closed) return -1;
    ++s->seeks;
    if (s->seeks_before_failure >= 0 && s->seeks_before_failure-- == 0)
      return -1;
    int64_t base = origin == kHostSeekStart     ? 0
                   : origin == kHostSeekCurrent ? static_cast<int64_t>(s->pos)
                                                : static_cast<int64_t>(s->size);
    if (origin > kHostSeekEnd || offset < -base) return -1;
    s->pos = static_cast<uint64_t>(base + offset);
    return 0;
  }
  static int32_t Tell(HostObject* o, uint64_t* position) {
    MemoryStream* s = Self(o);
    if (s->closed) return -1;
    *position = s->pos;
    return 0;
  }
};

static_assert(offsetof(MemoryStream, object) == 0,
              "the routine table comes first");

}  // namespace pages::testing

#endif  // PAGES_TESTSUPPORT_MEMORY_STREAM_H
