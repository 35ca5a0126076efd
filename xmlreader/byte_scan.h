// byte_scan.h: the skip loop's scans of names and attribute values, a block
// of bytes at a time. Each scanner is a struct of static functions with one
// contract; the loop is compiled once for each (skip.cc), and a reader runs
// the one of its ScanPath (scan_path.h).
//
//   NameEndColons(p, from, len, &colon, &second): as in window_scan.h.
//   ValueRunEnd(p, from, len, quote): an index j from `from` on such that
//     no byte of p[from, j) ends the plain run of an attribute value closed
//     by quote (kCharEndsValue, less the other quote); p[j] is the first
//     that does, or a byte of kCharEndsValue, or j is less than one block
//     short of len. The caller's byte loop takes it from there.
//
// The SIMD scanners classify a block by two table look-ups (pshufb): one
// on each byte's low nibble, one on its high nibble, and the AND of the two
// has a bit for each class the byte is in. Each class bit below is a
// rectangle: a set of high nibbles times a set of low nibbles; a class is
// the union of its bits. Bytes from 0x80 on are taken by their sign bit.
#ifndef PAGES_XMLREADER_BYTE_SCAN_H
#define PAGES_XMLREADER_BYTE_SCAN_H

#include <cstddef>
#include <cstdint>

#include "char_class.h"
#include "window_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PAGES_XML_HAVE_SIMD_SCAN 1
#endif

namespace pages::xmlreader {

// The end of a name whose scan has reached the last bytes of the window,
// byte by byte: seen says whether a colon came before from.
inline size_t NameTailColons(const uint8_t* p, size_t j, bool seen,
                             size_t* colon, bool* second) {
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

// The portable loops of window_scan.h.
struct ScalarScan {
  static size_t NameEndColons(const uint8_t* p, size_t from, size_t len,
                              size_t* colon, bool* second) {
    return pages::xmlreader::NameEndColons(p, from, len, colon, second);
  }
  static size_t ValueRunEnd(const uint8_t* p, size_t from, size_t len,
                            uint8_t quote) {
    size_t j = from;
#if defined(__SSE2__)
    while (j + 16 <= len) {
      const unsigned stops =
          StopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j)),
                   static_cast<char>(quote), '<', '&');
      if (stops != 0) return j + static_cast<size_t>(__builtin_ctz(stops));
      j += 16;
    }
#else
    (void)len;
    (void)quote;
#endif
    return j;
  }
};

#if defined(PAGES_XML_HAVE_SIMD_SCAN)

// The class bits of the look-up.
enum : uint8_t {
  kNibbleNameA = 0x01,  // 0x41-0x4F, 0x61-0x6F: 'A'-'O', 'a'-'o'
  kNibbleNameB = 0x02,  // 0x30-0x3A, 0x50-0x5A, 0x70-0x7A: digits, ':',
                        // 'P'-'Z', 'p'-'z'
  kNibbleNameC = 0x04,  // 0x5F: '_'
  kNibbleNameD = 0x08,  // 0x2D, 0x2E: '-', '.'
  kNibbleStopA = 0x20,  // 0x22, 0x26, 0x27: '"', '&', '\''
  kNibbleStopB = 0x40,  // 0x3C: '<'
  // The name bytes below 0x80, and the value stops from 0x20 to 0x7F.
  kNibbleName = kNibbleNameA | kNibbleNameB | kNibbleNameC | kNibbleNameD,
  kNibbleStop = kNibbleStopA | kNibbleStopB,
};

// Indexed by the low nibble, then by the high nibble: the bits whose
// rectangle holds it.
// clang-format off
#define PAGES_XML_LOW_NIBBLES                                              \
  0x02, 0x03, 0x23, 0x03, 0x03, 0x03, 0x23, 0x23,                          \
  0x03, 0x03, 0x03, 0x01, 0x41, 0x09, 0x09, 0x05
#define PAGES_XML_HIGH_NIBBLES                                             \
  0x00, 0x00, 0x28, 0x42, 0x01, 0x06, 0x01, 0x02,                          \
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
// clang-format on

struct Ssse3Scan {
  // The class bits of each byte of v.
  __attribute__((target("ssse3"))) static __m128i Classes(__m128i v) {
    const __m128i low = _mm_setr_epi8(PAGES_XML_LOW_NIBBLES);
    const __m128i high = _mm_setr_epi8(PAGES_XML_HIGH_NIBBLES);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    return _mm_and_si128(
        _mm_shuffle_epi8(low, _mm_and_si128(v, nibble)),
        _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
  }
  // One bit for each byte of v that may continue a name (kCharName).
  __attribute__((target("ssse3"))) static unsigned NameMask(__m128i v) {
    // A non-zero name bit saturates into the sign bit; bytes from 0x80 on
    // have theirs already.
    const __m128i ascii =
        _mm_adds_epu8(_mm_and_si128(Classes(v), _mm_set1_epi8(kNibbleName)),
                      _mm_set1_epi8(0x7F));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ascii, v)));
  }
  // One bit for each byte of v that ends a value's plain run.
  __attribute__((target("ssse3"))) static unsigned StopMask(__m128i v) {
    const __m128i stop =
        _mm_adds_epu8(_mm_and_si128(Classes(v), _mm_set1_epi8(kNibbleStop)),
                      _mm_set1_epi8(0x7F));
    // Signed: below 0x20, and from 0x80 on.
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stop, low)));
  }
  __attribute__((target("ssse3"))) static size_t NameEndColons(
      const uint8_t* p, size_t from, size_t len, size_t* colon, bool* second) {
    size_t j = from;
    bool seen = false;
    while (j + 16 <= len) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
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
    // The last bytes of the window, by the table.
    return NameTailColons(p, j, seen, colon, second);
  }
  // Both quotes stop it: the caller steps over the one that does not close.
  __attribute__((target("ssse3"))) static size_t ValueRunEnd(
      const uint8_t* p, size_t from, size_t len, uint8_t /*quote*/) {
    size_t j = from;
    while (j + 16 <= len) {
      const unsigned stops =
          StopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j)));
      if (stops != 0) return j + static_cast<size_t>(__builtin_ctz(stops));
      j += 16;
    }
    return j;
  }
};

struct Avx2Scan {
  __attribute__((target("avx2"))) static __m256i Classes(__m256i v) {
    const __m256i low =
        _mm256_setr_epi8(PAGES_XML_LOW_NIBBLES, PAGES_XML_LOW_NIBBLES);
    const __m256i high =
        _mm256_setr_epi8(PAGES_XML_HIGH_NIBBLES, PAGES_XML_HIGH_NIBBLES);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    return _mm256_and_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
        _mm256_shuffle_epi8(high,
                            _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
  }
  __attribute__((target("avx2"))) static uint32_t NameMask(__m256i v) {
    const __m256i ascii = _mm256_adds_epu8(
        _mm256_and_si256(Classes(v), _mm256_set1_epi8(kNibbleName)),
        _mm256_set1_epi8(0x7F));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(ascii, v)));
  }
  __attribute__((target("avx2"))) static uint32_t StopMask(__m256i v) {
    const __m256i stop = _mm256_adds_epu8(
        _mm256_and_si256(Classes(v), _mm256_set1_epi8(kNibbleStop)),
        _mm256_set1_epi8(0x7F));
    const __m256i low = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v);
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(stop, low)));
  }
  __attribute__((target("avx2"))) static size_t NameEndColons(
      const uint8_t* p, size_t from, size_t len, size_t* colon, bool* second) {
    size_t j = from;
    bool seen = false;
    while (j + 32 <= len) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
      const uint32_t stops = ~NameMask(v);
      uint32_t colons = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(':'))));
      if (stops != 0) colons &= (uint32_t{1} << __builtin_ctz(stops)) - 1;
      if (colons != 0) {
        if (!seen) {
          *colon = j + static_cast<size_t>(__builtin_ctz(colons));
          seen = true;
          colons &= colons - 1;
        }
        if (colons != 0) *second = true;
      }
      if (stops != 0) return j + static_cast<size_t>(__builtin_ctz(stops));
      j += 32;
    }
    return NameTailColons(p, j, seen, colon, second);
  }
  __attribute__((target("avx2"))) static size_t ValueRunEnd(const uint8_t* p,
                                                            size_t from,
                                                            size_t len,
                                                            uint8_t quote) {
    size_t j = from;
    while (j + 32 <= len) {
      const uint32_t stops =
          StopMask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j)));
      if (stops != 0) return j + static_cast<size_t>(__builtin_ctz(stops));
      j += 32;
    }
    return Ssse3Scan::ValueRunEnd(p, j, len, quote);
  }
};

#undef PAGES_XML_LOW_NIBBLES
#undef PAGES_XML_HIGH_NIBBLES

#endif  // PAGES_XML_HAVE_SIMD_SCAN

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_BYTE_SCAN_H
