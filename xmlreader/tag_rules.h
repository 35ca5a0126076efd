// tag_rules.h: the rules of the names in a start tag, in one place for the
// tag-by-tag path (the tokenizer and the entry of an element) and for the
// skip's loop over plain tags, so that the two cannot come to disagree.
#ifndef PAGES_XMLREADER_TAG_RULES_H
#define PAGES_XMLREADER_TAG_RULES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pages::xmlreader {

// No colon in a name.
inline constexpr size_t kNoColon = ~size_t{0};

// Whether a name of n bytes, whose first colon is at colon (kNoColon: none)
// and which has another colon after it or not, has the shape of a namespace
// name: no colon, or one with a prefix before it and a local part after it.
inline bool QNameShaped(size_t n, size_t colon, bool another_colon) {
  return colon == kNoColon || (colon != 0 && colon + 1 != n && !another_colon);
}

// Whether the n bytes at p are the prefix xmlns, which no element may have.
inline bool IsXmlnsPrefix(const void* p, size_t n) {
  return n == 5 && std::memcmp(p, "xmlns", 5) == 0;
}

// Whether an attribute name of n bytes at p declares a namespace: xmlns or
// xmlns:prefix.
inline bool IsDeclarationName(const void* p, size_t n) {
  return n >= 5 && std::memcmp(p, "xmlns", 5) == 0 &&
         (n == 5 || static_cast<const uint8_t*>(p)[5] == ':');
}

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_TAG_RULES_H
