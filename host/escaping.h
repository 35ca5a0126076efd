// escaping.h: the forms the writers put text in: base64, JSON strings and
// HTML text.
#ifndef PAGES_HOST_ESCAPING_H
#define PAGES_HOST_ESCAPING_H

#include <string>
#include <string_view>

namespace pages::host {

// The standard base64 form of bytes, with "=" padding.
std::string Base64(std::string_view bytes);
// A JSON string literal with its quotes.
std::string JsonString(std::string_view utf8);
// The characters of a JSON string's inside, escaped, appended to out.
void AppendJsonEscaped(std::string& out, std::string_view utf8);
// Text for HTML content and attribute values: & < > " ' escaped, control
// characters other than tab and newline replaced by U+FFFD.
std::string HtmlEscape(std::string_view utf8);

}  // namespace pages::host

#endif  // PAGES_HOST_ESCAPING_H
