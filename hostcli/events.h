// events.h: what a document turns into on its way out of the filter.
//
// The host hands every piece to a consumer the moment it arrives, in
// document order: the properties first, then the body as paragraphs of
// runs. Nothing here holds a whole document; a consumer that needs one (the
// JSON and HTML writers) builds it itself.
#ifndef PAGES_HOSTCLI_EVENTS_H
#define PAGES_HOSTCLI_EVENTS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "pages_abi.h"

namespace pages::host {

// The well-known property numbers (kPropertyTitle, ...) are those of
// pages_abi.h, where the filter takes them from; any other number is passed
// on as it came.

// One property value. A numbered property has named == false and an empty
// name; a named one carries the name text it was sent with. Both texts are
// UTF-8.
struct Property {
  int32_t id = 0;
  bool named = false;
  std::string name;
  std::string value;
};

// A readable label for a property: the name of a named one, else the usual
// word for the number ("title", "authors", ...), else "property N".
std::string PropertyLabel(const Property& property);

// Receives one document as it arrives. Text is UTF-8; a surrogate pair split
// between two calls of the filter arrives joined, a lone surrogate as
// U+FFFD. ghost marks placeholder text (and breaks inside it).
class DocumentConsumer {
 public:
  virtual ~DocumentConsumer() = default;
  virtual void OnProperty(const Property& property) = 0;
  // A run of text of the current paragraph; never empty.
  virtual void OnText(std::string_view utf8, bool ghost) = 0;
  // A line break where it stands in the current paragraph. Pages stores one
  // at the end of nearly every paragraph; consumers decide what that means.
  virtual void OnLineBreak(bool ghost) = 0;
  virtual void OnParagraphEnd() = 0;
};

}  // namespace pages::host

#endif  // PAGES_HOSTCLI_EVENTS_H
