// window_scan.h: what the reader's pieces share below the class: the
// internal status of Fill at the end of the data, a 16-byte test for runs
// that a plain scan may take whole, and the FNV-1a hash.
#ifndef PAGES_XMLREADER_WINDOW_SCAN_H
#define PAGES_XMLREADER_WINDOW_SCAN_H

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pages::xml {

inline constexpr int16_t kNoMore =
    1;  // internal: Fill found the end of the data

inline uint64_t Fnv1a(const uint8_t* p, size_t n,
                      uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

#if defined(__SSE2__)
// The 16 bytes at p hold no byte below 0x20 or from 0x80 on and none of the
// given three: a block that a plain scan may take whole.
inline bool PlainBlock(__m128i v, char a, char b, char c) {
  __m128i m =
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));  // signed: also 0x80 and up
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(a)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  return _mm_movemask_epi8(m) == 0;
}
#endif

}  // namespace pages::xml

#endif  // PAGES_XMLREADER_WINDOW_SCAN_H
