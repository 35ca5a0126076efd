// char_class.h: one 256-entry table that classifies every byte of the
// working window. Each bit is named for the scan that it ends or allows, so
// the inner loops test one table bit per byte and nothing else.
#ifndef PAGES_XMLREADER_CHAR_CLASS_H
#define PAGES_XMLREADER_CHAR_CLASS_H

#include <array>
#include <cstdint>

namespace pages::xmlreader {

enum : uint8_t {
  // Space, tab, CR, LF: white space between markup.
  kCharSpace = 0x01,
  // May start a name (ASCII letters, '_', ':', any byte >= 0x80).
  kCharNameStart = 0x02,
  // May continue a name (name starts, digits, '-', '.').
  kCharName = 0x04,
  // Ends the plain run of character data: '<' '&' ']' CR, controls, >= 0x80.
  kCharEndsText = 0x08,
  // Ends the plain run of an attribute value: quotes '<' '&' white space,
  // controls, >= 0x80.
  kCharEndsValue = 0x10,
  // Ends the plain run of a CDATA section: ']' CR, controls, >= 0x80.
  kCharEndsCdata = 0x20,
  // A C0 control that XML does not allow (not tab, LF, CR).
  kCharControl = 0x40,
  // CR or LF.
  kCharLineBreak = 0x80
};

constexpr std::array<uint8_t, 256> MakeCharClassTable() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t v = 0;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') v |= kCharSpace;
    if (c == '\r' || c == '\n') v |= kCharLineBreak;
    if (letter || c == '_' || c == ':' || c >= 0x80)
      v |= kCharNameStart | kCharName;
    if (digit || c == '-' || c == '.') v |= kCharName;
    const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    if (control) v |= kCharControl;
    if (c == '<' || c == '&' || c == ']' || c == '\r' || control || c >= 0x80)
      v |= kCharEndsText;
    if (c == '"' || c == '\'' || c == '<' || c == '&' || c == '\t' ||
        c == '\n' || c == '\r' || control || c >= 0x80)
      v |= kCharEndsValue;
    if (c == ']' || c == '\r' || control || c >= 0x80) v |= kCharEndsCdata;
    t[static_cast<size_t>(c)] = v;
  }
  return t;
}

inline constexpr std::array<uint8_t, 256> kCharClass = MakeCharClassTable();

inline bool HasClass(uint8_t byte, uint8_t bits) {
  return (kCharClass[byte] & bits) != 0;
}

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_CHAR_CLASS_H
