// escaping.h: the forms the writers put text in: base64, JSON strings and
// HTML text.
#ifndef PAGES_HOST_ESCAPING_H
#define PAGES_HOST_ESCAPING_H

#include <cstddef>
#include <string>
#include <string_view>

namespace pages::host {

// The standard base64 form of bytes, with "=" padding.
std::string Base64(std::string_view bytes);
// A JSON string literal with its quotes.
std::string JsonString(std::string_view utf8);
// The characters of a JSON string's inside, escaped, appended to out.
void AppendJsonEscaped(std::string& out, std::string_view utf8);
// The length of the start of utf8 that holds no byte a JSON string escapes.
size_t JsonPlainPrefix(std::string_view utf8);
// The most bytes one byte becomes in a JSON string (a control character is
// written \u00XX).
inline constexpr size_t kJsonEscapeGrowth = 6;
// The bytes past the end of the escaped form that WriteJsonEscaped may
// overwrite: it stores whole blocks of 16.
inline constexpr size_t kJsonEscapeSlack = 16;
// Writes the characters of a JSON string's inside, escaped, at out, which
// has room for kJsonEscapeGrowth * utf8.size() + kJsonEscapeSlack bytes;
// answers the end of what it wrote.
char* WriteJsonEscaped(char* out, std::string_view utf8);
// Text for HTML content and attribute values: & < > " ' escaped, control
// characters other than tab and newline replaced by U+FFFD.
std::string HtmlEscape(std::string_view utf8);

}  // namespace pages::host

#endif  // PAGES_HOST_ESCAPING_H
