// escaping.cc: base64, JSON string and HTML text forms for the writers.
#include "escaping.h"

#include <cstdio>

namespace pages::host {

// Each full group of three bytes becomes four digits. The loop leaves i at the first ungrouped
// byte, and one or two leftover bytes are padded with '=' to a full group of four. Empty input
// gives an empty string.
std::string Base64(std::string_view bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char matters where char is signed: a byte of 0x80 or more would
  // otherwise sign-extend and overwrite its neighbours' bits in v.
  const auto b = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (bytes.size() - i == 1) {
    // The missing bytes count as zero bits: "M" (0x4D) gives the digits 19 and 16, so "TQ==".
    const uint32_t v = b(i) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Appends to out without clearing it and adds no surrounding quotes. Bytes from 0x80 up pass
// unchanged, so multi-byte characters stay whole.
void AppendJsonEscaped(std::string& out, std::string_view utf8) {
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  AppendJsonEscaped(out, utf8);
  out += '"';
  return out;
}

// Both quote kinds are escaped, so the result also fits inside an attribute value quoted either
// way.
std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Tab and newline pass through, but a carriage return is replaced like the other control
        // characters.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
          out += "\xEF\xBF\xBD";  // not allowed in an HTML document
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace pages::host
