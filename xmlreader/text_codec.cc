// text_codec.cc: UTF-8 decoding, references and XML character rules.
#include "text_codec.h"

#include <cstring>

#include "char_class.h"
#include "xml_status.h"

namespace pages::xmlreader {

// The lead byte fixes the number of following bytes and the range of the second; each later byte
// is then checked before its six bits are shifted in. When it answers 0, *code_point is left
// unset.
size_t DecodeUtf8(const uint8_t* p, const uint8_t* end, bool at_end,
                  uint32_t* code_point) {
  const uint8_t c = p[0];
  if (c < 0x80) {
    *code_point = c;
    return 1;
  }
  const unicode::Utf8Lead lead = unicode::Utf8LeadOf(c);
  if (lead.follow == 0) {
    *code_point = kReplacement;
    return 1;
  }
  const size_t need = lead.follow;
  // The mask narrows as the sequence grows: 0x1F, 0x0F, 0x07 for one, two or three following
  // bytes. E2 82 AC starts with 0x2, then becomes 0x82 and finally 0x20AC.
  uint32_t cp = c & (0x7Fu >> (need + 1));   // the lead byte's value bits
  const uint8_t lo = lead.lo, hi = lead.hi;  // the range of the second byte
  for (size_t k = 1; k <= need; ++k) {
    if (p + k >= end) {
      if (!at_end) return 0;
      *code_point = kReplacement;
      return k;
    }
    const uint8_t b = p[k];
    const uint8_t low = k == 1 ? lo : 0x80;
    const uint8_t high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) {
      *code_point = kReplacement;
      // The byte that broke the sequence is not counted, so the caller's next decode starts at it:
      // E2 82 41 gives U+FFFD over two bytes, then 'A'.
      return k;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // U+FFFE and U+FFFF are not XML characters.
  *code_point = (cp == 0xFFFE || cp == 0xFFFF) ? kReplacement : cp;
  return need + 1;
}

static bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The outputs are written only on success. "&#x41;" gives 65 with *used 6, counting both '&' and
// ';'.
ScanResult ParseReference(const uint8_t* p, const uint8_t* end, size_t* used,
                          uint32_t* code_point) {
  const uint8_t* q = p + 1;
  if (q >= end) return Scan::kPartial;
  if (*q == '#') {
    ++q;
    if (q >= end) return Scan::kPartial;
    // Only a lower-case x selects hex; "&#X41;" stops at the 'X' without a digit and is bad
    // markup.
    const bool hex = *q == 'x';
    if (hex) {
      ++q;
    }
    uint32_t value = 0;
    bool any = false;
    bool too_big = false;
    for (;; ++q) {
      if (q >= end) return Scan::kPartial;
      const uint8_t c = *q;
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        break;
      }
      any = true;
      value = value * (hex ? 16 : 10) + digit;
      if (value > 0x10FFFF) {
        too_big = true;
        // From here one more hex digit makes at most 0x110000F, which fits in 32 bits.
        value = 0x110000;  // keeps the sum bounded while the digits go on
      }
    }
    // Syntax is judged before value: "&#;" is bad markup, while "&#0;" is a bad character
    // reference.
    if (!any || *q != ';') return kXmlBadMarkup;
    if (too_big || !IsXmlChar(value)) return kXmlBadCharRef;
    *code_point = value;
    *used = static_cast<size_t>(q + 1 - p);
    return 0;
  }
  if (!HasClass(*q, kCharNameStart)) return kXmlBadMarkup;
  const uint8_t* name = q;
  while (q < end && HasClass(*q, kCharName)) ++q;
  // Even a complete "&lt" is partial here, since the next byte may be ';' or more of the name.
  if (q >= end) return Scan::kPartial;
  if (*q != ';') return kXmlBadMarkup;
  const size_t n = static_cast<size_t>(q - name);
  auto is = [&](const char* s) {
    // The lengths must agree first, so memcmp stays within both strings. Case counts: "LT" is
    // undefined.
    return std::strlen(s) == n && std::memcmp(name, s, n) == 0;
  };
  uint32_t cp;
  if (is("lt")) {
    cp = '<';
  } else if (is("gt")) {
    cp = '>';
  } else if (is("amp")) {
    cp = '&';
  } else if (is("apos")) {
    cp = '\'';
  } else if (is("quot")) {
    cp = '"';
  } else {
    return kXmlUndefinedEntity;
  }
  *code_point = cp;
  *used = static_cast<size_t>(q + 1 - p);
  return 0;
}

}  // namespace pages::xmlreader
