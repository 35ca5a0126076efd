/*
 * Decides whether a name can be shown as it stands and, where it cannot, rebuilds it as a chain of
 * adjoining shell-quoted pieces. The check and the quoting both go by PrintableLength, so they
 * agree on which bytes need escaping. DisplayName and QuotedName differ only for a name that needs
 * none.
 */
#include "host/quote.h"

#include <cstdio>

#include "host/utf16.h"

namespace pages::host {
namespace {

// The length of the printable character at name[i] (1 to 4 bytes), or 0
// when the byte there cannot be shown as itself.
size_t PrintableLength(std::string_view s, size_t i) {
  const size_t n = Utf8SequenceLength(s, i);
  const auto c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c >= 0x20 && c != 0x7F ? 1 : 0;
  // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
  if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
    return 0;
  // A length of 0 from Utf8SequenceLength passes through here as "not printable".
  return n;
}

void AppendEscapedByte(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
}

}  // namespace

bool NeedsEscaping(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    const size_t n = PrintableLength(name, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

std::string ShellEscape(std::string_view name) {
  std::string out;
  // The loop would give nothing for an empty name, and a shell would then see no argument at all.
  if (name.empty()) return "''";
  for (size_t i = 0; i < name.size();) {
    if (PrintableLength(name, i) == 0) {
      out += "$'";
      // Goes on by single bytes, as a length of 0 tells nothing to skip.
      for (; i < name.size() && PrintableLength(name, i) == 0; ++i)
        AppendEscapedByte(out, static_cast<unsigned char>(name[i]));
      out += '\'';
      continue;
    }
    out += '\'';
    for (size_t n; i < name.size() && (n = PrintableLength(name, i)) != 0;
         i += n) {
      // Single quotes have no escape inside them, so the piece is closed, a quote added and a new
      // piece opened: it's becomes 'it'\''s'.
      if (name[i] == '\'') {
        out += "'\\''";
      } else {
        out.append(name.substr(i, n));
      }
    }
    out += '\'';
  }
  return out;
}

std::string DisplayName(std::string_view name) {
  return NeedsEscaping(name) ? ShellEscape(name) : std::string(name);
}

std::string QuotedName(std::string_view name) {
  return NeedsEscaping(name) ? ShellEscape(name)
                             : "'" + std::string(name) + "'";
}

}  // namespace pages::host
