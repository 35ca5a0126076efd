// utf8.h: the UTF-8 encoder and the table of well-formed sequences, for
// every component that writes or checks UTF-8.
#ifndef PAGES_UNICODE_UTF8_H
#define PAGES_UNICODE_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pages::unicode {

// What a lead byte of 0x80 or more allows: the bytes that follow it (0 when
// it cannot start a sequence) and the range of the first of them; the
// others are 0x80 to 0xBF. The narrowed ranges leave out overlong forms,
// surrogates and code points past U+10FFFF.
struct Utf8Lead {
  uint8_t follow;
  uint8_t lo;
  uint8_t hi;
};

constexpr Utf8Lead Utf8LeadOf(uint8_t c) {
  if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) return {2, 0xA0, 0xBF};
    if (c == 0xED) return {2, 0x80, 0x9F};  // no surrogates
    return {2, 0x80, 0xBF};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) return {3, 0x90, 0xBF};
    if (c == 0xF4) return {3, 0x80, 0x8F};
    return {3, 0x80, 0xBF};
  }
  return {0, 0, 0};
}

// Stores the UTF-8 form of code_point (not a surrogate, at most U+10FFFF)
// at out, which has room for four bytes, and answers its length, 1 to 4.
template <typename Byte>
inline size_t PutUtf8(Byte* out, char32_t code_point) {
  static_assert(sizeof(Byte) == 1, "UTF-8 is stored in bytes");
  if (code_point < 0x80) {
    out[0] = static_cast<Byte>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<Byte>(0xC0 | (code_point >> 6));
    out[1] = static_cast<Byte>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<Byte>(0xE0 | (code_point >> 12));
    out[1] = static_cast<Byte>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<Byte>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<Byte>(0xF0 | (code_point >> 18));
  out[1] = static_cast<Byte>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<Byte>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<Byte>(0x80 | (code_point & 0x3F));
  return 4;
}

// Appends the UTF-8 form of code_point, as PutUtf8 stores it.
inline void AppendUtf8(std::string& out, char32_t code_point) {
  char bytes[4];
  out.append(bytes, PutUtf8(bytes, code_point));
}

}  // namespace pages::unicode

#endif  // PAGES_UNICODE_UTF8_H
