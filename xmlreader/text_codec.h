// text_codec.h: the character-level pieces the reader shares between
// content, attribute values and namespace names: UTF-8 decoding with U+FFFD
// for invalid sequences, reference parsing, and XML's character rules.
#ifndef PAGES_XMLREADER_TEXT_CODEC_H
#define PAGES_XMLREADER_TEXT_CODEC_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan_result.h"
#include "unicode/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pages::xmlreader {

inline constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at p (p < end). Stores the code point and
// answers the bytes used; an invalid sequence gives U+FFFD over its maximal
// valid prefix (at least one byte). Answers 0 when the bytes end inside a
// sequence that may still be valid: the caller supplies more or, at the end
// of the data, calls again with at_end set to take U+FFFD.
size_t DecodeUtf8(const uint8_t* p, const uint8_t* end, bool at_end,
                  uint32_t* code_point);

// Parses the reference "&...;" at p (*p == '&'). 0: *used and *code_point
// set; kPartial: the bytes end inside it; kXmlUndefinedEntity for any name
// but lt, gt, amp, apos, quot; kXmlBadCharRef for a number that is not an
// XML character; kXmlBadMarkup for anything else.
ScanResult ParseReference(const uint8_t* p, const uint8_t* end, size_t* used,
                          uint32_t* code_point);

// The UTF-8 encoder is the one every component shares.
using ::pages::unicode::AppendUtf8;
using ::pages::unicode::PutUtf8;

// The code point's UTF-16 units: 1 or 2.
inline uint32_t Utf16Length(uint32_t code_point) {
  return code_point >= 0x10000 ? 2 : 1;
}

inline void PutUtf16(uint16_t* out, uint32_t code_point) {
  if (code_point >= 0x10000) {
    const uint32_t v = code_point - 0x10000;
    out[0] = static_cast<uint16_t>(0xD800 + (v >> 10));
    out[1] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
  } else {
    out[0] = static_cast<uint16_t>(code_point);
  }
}

// Decodes a complete raw attribute value (already checked by the tokenizer)
// with attribute-value normalisation: every tab, LF, CR and CR LF becomes one
// space; references are replaced; invalid bytes and controls become U+FFFD.
template <typename Sink>
void DecodeAttributeValue(const uint8_t* p, size_t n, Sink&& sink) {
  const uint8_t* end = p + n;
  while (p < end) {
    const uint8_t c = *p;
    if (c < 0x80) {
      if (c == '&') {
        size_t used = 0;
        uint32_t cp = kReplacement;
        if (!ParseReference(p, end, &used, &cp).done() || used == 0)
          used = 1, cp = kReplacement;
        sink(cp);
        p += used;
      } else if (c == '\r') {
        sink(uint32_t{' '});
        p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
      } else if (c == '\t' || c == '\n') {
        sink(uint32_t{' '});
        ++p;
      } else if (c < 0x20) {
        sink(kReplacement);
        ++p;
      } else {
        sink(uint32_t{c});
        ++p;
      }
    } else {
      uint32_t cp = kReplacement;
      size_t used = DecodeUtf8(p, end, true, &cp);
      sink(cp);
      p += used;
    }
  }
}

// DecodeAttributeValue into UTF-16 units at out, which has room for n (a
// value has at most one unit a byte): answers the units written. The run of
// printable ASCII at its start (nearly every value whole) is widened as it
// stands, eight bytes at a time; the rest goes through DecodeAttributeValue,
// which would have given each of those bytes alone the same unit.
inline size_t DecodeAttributeUnits(const uint8_t* p, size_t n, uint16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (i + 8 <= n) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
    // Signed: below 0x20, and from 0x80 on; and the '&' of a reference.
    const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    if ((_mm_movemask_epi8(stop) & 0xFF) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_unpacklo_epi8(v, zero));
    i += 8;
  }
#endif
  for (; i < n; ++i) {
    const uint8_t c = p[i];
    if (c < 0x20 || c >= 0x80 || c == '&') break;
    out[i] = c;
  }
  size_t k = i;
  if (i < n) {
    DecodeAttributeValue(p + i, n - i, [&](uint32_t cp) {
      PutUtf16(out + k, cp);
      k += Utf16Length(cp);
    });
  }
  return k;
}

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_TEXT_CODEC_H
