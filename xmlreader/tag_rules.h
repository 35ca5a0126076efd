// tag_rules.h: the rules of a start tag, its names, its attributes and
// their values, and its end, in one place for the tag-by-tag path (the
// tokenizer and the entry of an element) and for the skip's loop over plain
// tags, so that the two cannot come to disagree. Each caller keeps its own
// answer to a tag that breaks a rule: the tag-by-tag path fails with a
// status, the skip leaves the tag to it.
#ifndef PAGES_XMLREADER_TAG_RULES_H
#define PAGES_XMLREADER_TAG_RULES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "char_class.h"
#include "scan_result.h"
#include "text_codec.h"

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

// What the bytes of an attribute after its name are (ScanAttributeValue).
enum class ValueScan : uint8_t {
  kClosed,        // a well-formed value: *j past its closing quote
  kPartial,       // the data ends first
  kBad,           // white space, '=', a quote, bytes of the value: not so
  kBadReference,  // a reference that does not parse, at *j ('&')
};

// From *j, the first byte after an attribute's name (below len): white
// space, '=', white space and a quoted value, whose bytes hold no '<' and
// whose references parse. *value is the index of the value's first byte;
// *reference the failure of a reference (kBadReference only). Scan: the
// block scanner of the value's plain runs (byte_scan.h).
template <typename Scan>
__attribute__((always_inline)) inline ValueScan ScanAttributeValue(
    const uint8_t* w, size_t len, size_t* j_inout, size_t* value,
    ScanResult* reference) {
  size_t j = *j_inout;
  if (w[j] != '=') {  // nearly always name=, without white space
    while (HasClass(w[j], kCharSpace)) ++j;
    if (j >= len) return ValueScan::kPartial;
    if (w[j] != '=') return ValueScan::kBad;
  }
  ++j;
  while (HasClass(w[j], kCharSpace)) ++j;
  if (j >= len) return ValueScan::kPartial;
  const uint8_t quote = w[j];
  if (quote != '"' && quote != '\'') return ValueScan::kBad;
  ++j;
  *value = j;
  // Many values are one character: the closing quote is looked for where
  // it would be, which the steps after need not wait for as for a scan.
  if (j + 1 < len && w[j + 1] == quote && !HasClass(w[j], kCharEndsValue)) {
    *j_inout = j + 2;
    return ValueScan::kClosed;
  }
  for (;;) {
    j = Scan::ValueRunEnd(w, j, len, quote);
    while (!HasClass(w[j], kCharEndsValue)) ++j;
    if (j >= len) {
      *j_inout = j;
      return ValueScan::kPartial;
    }
    const uint8_t v = w[j];
    if (v == quote) break;
    if (v == '<') {
      *j_inout = j;
      return ValueScan::kBad;
    }
    if (v == '&') {
      size_t used = 0;
      uint32_t cp = 0;
      const ScanResult s = ParseReference(w + j, w + len, &used, &cp);
      if (!s.done()) {
        *j_inout = j;
        *reference = s;
        return ValueScan::kBadReference;
      }
      j += used;
    } else {
      ++j;
    }
  }
  *j_inout = j + 1;
  return ValueScan::kClosed;
}

// How the attributes of a start tag end (ScanAttributes).
enum class TagScan : uint8_t {
  kClosed,        // "/>" or ">": *end past it, *empty for "/>"
  kPartial,       // the data ends first
  kBad,           // a rule of the tag is broken
  kBadReference,  // a value's reference does not parse, at *j ('&')
  kRefused,       // one of the caller's steps said no (its reason is its own)
};

// From *j, the first byte after the element's name (below len): the tag's
// attributes, each after white space, to its end. The caller's steps, each
// answering false to stop the scan (kRefused):
//   room()                         before a name: one more attribute fits;
//   name(at, end, colon, second)   the name's bytes [at, end), its first
//                                  colon (0: none) and whether another
//                                  follows it;
//   value(at, end)                 the value's bytes [at, end - 1), its
//                                  closing quote at end - 1.
// *reference: the failure of a reference (kBadReference only). Scan: the
// block scanner of names and values (byte_scan.h).
template <typename Scan, typename Room, typename Name, typename Value>
__attribute__((always_inline)) inline TagScan ScanAttributes(
    const uint8_t* w, size_t len, size_t* j_inout, Room&& room, Name&& name,
    Value&& value, size_t* end, bool* empty, ScanResult* reference) {
  size_t j = *j_inout;
  for (;;) {
    const size_t space = j;
    while (HasClass(w[j], kCharSpace)) ++j;
    if (j >= len) return TagScan::kPartial;
    const uint8_t c = w[j];
    if (c == '>') {
      *end = j + 1;
      *empty = false;
      return TagScan::kClosed;
    }
    if (c == '/') {
      if (j + 1 >= len) return TagScan::kPartial;
      if (w[j + 1] != '>') return TagScan::kBad;
      *end = j + 2;
      *empty = true;
      return TagScan::kClosed;
    }
    if (j == space || !HasClass(c, kCharNameStart)) return TagScan::kBad;
    if (!room()) return TagScan::kRefused;
    const size_t at = j;
    size_t colon = 0;
    bool second = false;
    j = Scan::NameEndColons(w, j, len, &colon, &second);
    if (j >= len) return TagScan::kPartial;
    if (!name(at, j, colon, second)) return TagScan::kRefused;
    size_t first = 0;
    switch (ScanAttributeValue<Scan>(w, len, &j, &first, reference)) {
      case ValueScan::kClosed:
        break;
      case ValueScan::kPartial:
        return TagScan::kPartial;
      case ValueScan::kBad:
        return TagScan::kBad;
      case ValueScan::kBadReference:
        *j_inout = j;
        return TagScan::kBadReference;
    }
    if (!value(first, j)) return TagScan::kRefused;
  }
}

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_TAG_RULES_H
