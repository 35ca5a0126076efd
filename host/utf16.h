// utf16.h: UTF-16 units to UTF-8, across as many pieces as they come in,
// and the checks of UTF-8 the host makes.
#ifndef PAGES_HOST_UTF16_H
#define PAGES_HOST_UTF16_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "unicode/utf8.h"

namespace pages::host {

// Appends the UTF-8 form of a code point (not a surrogate, at most
// U+10FFFF) to out.
using ::pages::unicode::AppendUtf8;

// Decodes UTF-16 given in pieces. A high surrogate at the end of a piece is
// held until the next piece shows whether its low half follows; a surrogate
// without its other half becomes U+FFFD. Flush() ends the text: a held high
// surrogate becomes U+FFFD then.
class Utf16Decoder {
 public:
  // Appends the decoded form of units[0..count) to out.
  void Decode(const uint16_t* units, size_t count, std::string& out);
  // The most bytes the decoded form of count units can take: three a unit,
  // and three for a high surrogate held from before that proves lone.
  static constexpr size_t MaxBytes(size_t count) { return 3 * count + 3; }
  // Writes the decoded form of units[0..count) at out, which has room for
  // MaxBytes(count) bytes (more than the form may take: the room past it
  // may be written too); answers the bytes of the form.
  size_t Decode(const uint16_t* units, size_t count, char* out);
  // Appends U+FFFD for a held high surrogate, if any, and forgets it.
  void Flush(std::string& out);
  bool holding() const { return held_ != 0; }

 private:
  uint16_t held_ = 0;  // a high surrogate awaiting its low half, or 0
};

// Decodes one complete text (no pieces before or after it).
std::string Utf16ToUtf8(const uint16_t* units, size_t count);

// Length of the well-formed UTF-8 sequence at s[i] (i < s.size()), or 0 if
// there is none.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// Valid UTF-8 of bytes: each byte that is not part of a well-formed sequence
// becomes U+FFFD (file names need not be UTF-8).
std::string SanitizeUtf8(std::string_view bytes);
// Whether bytes are well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view bytes);

}  // namespace pages::host

#endif  // PAGES_HOST_UTF16_H
