// escaping.cc: base64, JSON string and HTML text forms for the writers.
#include "host/escaping.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pages::host {

std::string Base64(std::string_view bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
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

namespace {

// Which bytes a form replaces: a table of 256 flags for the bytes one at a
// time, and where SSE2 is (every x86-64 processor) the same test sixteen
// bytes at once, so that the runs between them are found fast and copied
// with one append each.
struct ByteSet {
  bool in[256] = {};
  constexpr void Add(unsigned char c) { in[c] = true; }
};

constexpr ByteSet JsonSpecial() {
  ByteSet set;
  for (int c = 0; c < 0x20; ++c) set.in[c] = true;
  for (unsigned char c : {'"', '\\'}) set.Add(c);
  return set;
}

constexpr ByteSet HtmlSpecial() {
  ByteSet set;
  for (int c = 0; c < 0x20; ++c) set.in[c] = c != '\t' && c != '\n';
  set.in[0x7F] = true;
  for (unsigned char c : {'&', '<', '>', '"', '\''}) set.Add(c);
  return set;
}

constexpr ByteSet kJsonSpecial = JsonSpecial();
constexpr ByteSet kHtmlSpecial = HtmlSpecial();

enum class Form { kJson, kHtml };

#if defined(__SSE2__)
// A mask of the bytes of block that form replaces, bit i for byte i.
template <Form form>
unsigned SpecialMask(__m128i block) {
  const auto is = [&](char c) {
    return _mm_cmpeq_epi8(block, _mm_set1_epi8(c));
  };
  // Bytes below 0x20: the unsigned minimum with 0x1F is the byte itself.
  const __m128i control =
      _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
  __m128i special;
  if constexpr (form == Form::kJson) {
    special = _mm_or_si128(control, _mm_or_si128(is('"'), is('\\')));
  } else {
    const __m128i kept = _mm_or_si128(is('\t'), is('\n'));
    special = _mm_or_si128(_mm_andnot_si128(kept, control), is(0x7F));
    special = _mm_or_si128(special, _mm_or_si128(is('&'), is('<')));
    special = _mm_or_si128(special, _mm_or_si128(is('>'), is('"')));
    special = _mm_or_si128(special, is('\''));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// The length of the run at the start of text that holds no byte that form
// replaces.
template <Form form>
size_t PlainRun(std::string_view text) {
  const ByteSet& set = form == Form::kJson ? kJsonSpecial : kHtmlSpecial;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = SpecialMask<form>(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < n && !set.in[p[i]]) ++i;
  return i;
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view utf8) {
  while (!utf8.empty()) {
    const size_t run = PlainRun<Form::kJson>(utf8);
    out.append(utf8.data(), run);
    if (run == utf8.size()) break;
    const auto c = static_cast<unsigned char>(utf8[run]);
    utf8.remove_prefix(run + 1);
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
      default: {  // the other control characters
        static const char kHex[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u',          '0',
                                '0',  kHex[c >> 4], kHex[c & 15]};
        out.append(escape, sizeof escape);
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

std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const size_t run = PlainRun<Form::kHtml>(utf8);
    out.append(utf8.data(), run);
    if (run == utf8.size()) break;
    const auto c = static_cast<unsigned char>(utf8[run]);
    utf8.remove_prefix(run + 1);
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
      default:  // control characters other than tab and newline, and DEL
        out += "\xEF\xBF\xBD";  // not allowed in an HTML document
    }
  }
  return out;
}

}  // namespace pages::host
