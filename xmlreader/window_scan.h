// window_scan.h: what the reader's pieces share below the class: a 16-byte
// test for runs that a plain scan may take whole, and the FNV-1a hash.
#ifndef PAGES_XMLREADER_WINDOW_SCAN_H
#define PAGES_XMLREADER_WINDOW_SCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "char_class.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pages::xmlreader {

inline uint64_t Fnv1a(const uint8_t* p, size_t n,
                      uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

#if defined(__SSE2__)
// One bit for each of the 16 bytes at p that is below 0x20, from 0x80 on or
// one of the given three, bit 0 for p[0]: where a plain scan must stop.
inline unsigned StopMask(__m128i v, char a, char b, char c) {
  // Signed: also 0x80 and up.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(a)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// The 16 bytes at p hold no such byte: a block that a plain scan may take
// whole.
inline bool PlainBlock(__m128i v, char a, char b, char c) {
  return StopMask(v, a, b, c) == 0;
}

// One bit for each of the 16 bytes at p that may continue a name (the bytes
// of kCharName: ASCII letters and digits, '-', '.', '_', ':', and every byte
// from 0x80 on), bit 0 for p[0].
inline unsigned NameMask(__m128i v) {
  // Each range [lo, lo + n) by one signed compare: v - lo - 128 < n - 128.
  auto in_range = [](__m128i x, char lo, int n) {
    return _mm_cmplt_epi8(
        _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(-128 - lo))),
        _mm_set1_epi8(static_cast<char>(n - 128)));
  };
  const __m128i letter =
      in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
  const __m128i digit_colon = in_range(v, '0', 11);  // '0' to '9' and ':'
  const __m128i dash_dot = in_range(v, '-', 2);      // '-' and '.'
  const __m128i rest =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                   _mm_cmplt_epi8(v, _mm_setzero_si128()));  // 0x80 and up
  // A tree of ors, not a chain: the scan waits on the mask.
  const __m128i m = _mm_or_si128(_mm_or_si128(letter, digit_colon),
                                 _mm_or_si128(dash_dot, rest));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// Whether the n bytes at a and at b are the same: memcmp for the short
// names of tags, inline and in whole loads.
inline bool SameBytes(const void* a, const void* b, size_t n) {
  const char* x = static_cast<const char*>(a);
  const char* y = static_cast<const char*>(b);
  if (n >= 8) {
    uint64_t u, v;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      if (u != v) return false;
    }
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    return u == v;
  }
  if (n >= 4) {
    uint32_t u, v, p, q;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    std::memcpy(&p, x + n - 4, 4);
    std::memcpy(&q, y + n - 4, 4);
    return u == v && p == q;
  }
  // One to three bytes (most prefixes): the first, middle and last cover
  // them all, without a loop.
  if (n == 0) return true;
  return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}

// The end of the run of name bytes (kCharName) that starts at p[from], where
// p[0, len) is data and p[len] is a byte that is not a name byte.
inline size_t NameEnd(const uint8_t* p, size_t from, size_t len) {
  size_t j = from;
#if defined(__SSE2__)
  while (j + 16 <= len) {
    const unsigned stops =
        ~NameMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j))) &
        0xFFFFu;
    if (stops != 0) return j + static_cast<size_t>(__builtin_ctz(stops));
    j += 16;
  }
#endif
  while (HasClass(p[j], kCharName)) ++j;
  return j;
}

// NameEnd, and where the name's colons are: *colon the index of the first
// (left as it is when there is none), *second whether another follows it.
inline size_t NameEndColons(const uint8_t* p, size_t from, size_t len,
                            size_t* colon, bool* second) {
  size_t j = from;
  bool seen = false;
#if defined(__SSE2__)
  while (j + 16 <= len) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    const unsigned stops = ~NameMask(v) & 0xFFFFu;
    unsigned colons = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
    if (stops != 0) colons &= (1u << __builtin_ctz(stops)) - 1;
    if (colons != 0) {
      if (!seen) {
        *colon = j + static_cast<size_t>(__builtin_ctz(colons));
        seen = true;
        colons &= colons - 1;
      }
      if (colons != 0) *second = true;
    }
    if (stops != 0) return j + static_cast<size_t>(__builtin_ctz(stops));
    j += 16;
  }
#endif
  for (; HasClass(p[j], kCharName); ++j) {
    if (p[j] != ':') continue;
    if (seen) {
      *second = true;
    } else {
      *colon = j;
      seen = true;
    }
  }
  return j;
}

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_WINDOW_SCAN_H
