// string_table.h: interning: each distinct string (a namespace URI, a
// prefix) once, with a dense id, found again by hash.
#ifndef PAGES_XMLREADER_STRING_TABLE_H
#define PAGES_XMLREADER_STRING_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "probe_table.h"

namespace pages::xmlreader {

// The hash of the n bytes at p (p may be null when n is 0), the same for
// the same bytes within one process and unknown outside it.
uint64_t HashKey(const char* p, size_t n);

// Distinct strings, each with a dense id from 0 on, found again by hash.
class StringTable {
 public:
  // Room for the first strings, and for text_bytes bytes of them, taken at
  // once: a table that holds a handful of strings grows no further.
  explicit StringTable(size_t text_bytes = 0) : slots_(64) {
    spans_.reserve(16);
    if (text_bytes != 0) text_.reserve(text_bytes);
  }
  // The id of s, or kNoNode when it is not in the table.
  uint32_t Find(std::string_view s) const;
  // The id of s, added when it is new.
  uint32_t Intern(std::string_view s);
  // Intern, but kNoNode in place of adding a string past max_count strings
  // or max_bytes bytes of them.
  uint32_t Intern(std::string_view s, size_t max_count, size_t max_bytes);
  // Forgets the strings of id n on, the ones added last: the table is then
  // what it was when it held n strings.
  void TruncateTo(size_t n);
  std::string_view At(uint32_t id) const {
    return std::string_view(text_).substr(spans_[id].off, spans_[id].len);
  }
  size_t size() const { return spans_.size(); }
  size_t bytes() const { return text_.size(); }

 private:
  std::string text_;
  // Where each string is in text_, by id.
  struct Span {
    uint32_t off;
    uint32_t len;
  };
  std::vector<Span> spans_;
  IdTable slots_;
};

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_STRING_TABLE_H
