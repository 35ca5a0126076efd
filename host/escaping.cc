// escaping.cc: base64, JSON string and HTML text forms for the writers.
#include "host/escaping.h"

#include <cstddef>
#include <cstring>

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
  __m128i special;
  if constexpr (form == Form::kJson) {
    // The bytes below 0x20 and '"' (0x22) at once: with bit 1 flipped,
    // those and only those are 0x20 or less.
    const __m128i flipped = _mm_xor_si128(block, _mm_set1_epi8(2));
    const __m128i low_or_quote =
        _mm_cmpeq_epi8(_mm_min_epu8(flipped, _mm_set1_epi8(0x20)), flipped);
    special = _mm_or_si128(low_or_quote, is('\\'));
  } else {
    // Bytes below 0x20: the unsigned minimum with 0x1F is the byte itself.
    const __m128i control =
        _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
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
  const auto block = [&](size_t at) {
    return SpecialMask<form>(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
  };
  // Two blocks a step; the last bytes in one block that ends at the end,
  // its bytes looked at already left out of its mask.
  for (; i + 32 <= n; i += 32) {
    const unsigned mask = block(i) | block(i + 16) << 16;
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  if (i + 16 <= n) {
    const unsigned mask = block(i);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
  if (i < n && n >= 16) {
    const unsigned mask = block(n - 16) >> (16 - (n - i));
    return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : n;
  }
#endif
  while (i < n && !set.in[p[i]]) ++i;
  return i;
}

// Writes the escaped form of c, a byte JSON replaces, at out.
char* WriteJsonEscape(char* out, unsigned char c) {
  const auto two = [&](char second) {
    out[0] = '\\';
    out[1] = second;
    return out + 2;
  };
  switch (c) {
    case '"':
      return two('"');
    case '\\':
      return two('\\');
    case '\n':
      return two('n');
    case '\r':
      return two('r');
    case '\t':
      return two('t');
    case '\b':
      return two('b');
    case '\f':
      return two('f');
    default: {  // the other control characters
      static const char kHex[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      std::memcpy(out, escape, sizeof escape);
      return out + sizeof escape;
    }
  }
}

}  // namespace

char* WriteJsonEscaped(char* out, std::string_view utf8) {
  const char* in = utf8.data();
  const char* const end = in + utf8.size();
#if defined(__SSE2__)
  // Each block of 16 is stored whole; where it holds a byte to replace,
  // only the bytes before it count, the escape follows them, and the next
  // block starts after that byte. The last bytes are taken as a block of
  // their own from a copy, so that nothing is read past the end.
  while (in != end) {
    const size_t left = static_cast<size_t>(end - in);
    __m128i block;
    unsigned mask;
    size_t take;
    if (left >= 16) {
      block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      mask = SpecialMask<Form::kJson>(block);
      take = 16;
    } else {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, in, left);
      block = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      mask = SpecialMask<Form::kJson>(block) & ((1u << left) - 1);
      take = left;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    if (mask == 0) {
      in += take;
      out += take;
      continue;
    }
    const auto plain = static_cast<size_t>(__builtin_ctz(mask));
    out = WriteJsonEscape(out + plain, static_cast<unsigned char>(in[plain]));
    in += plain + 1;
  }
#else
  for (; in != end; ++in) {
    const auto c = static_cast<unsigned char>(*in);
    if (kJsonSpecial.in[c]) {
      out = WriteJsonEscape(out, c);
    } else {
      *out++ = *in;
    }
  }
#endif
  return out;
}

size_t JsonPlainPrefix(std::string_view utf8) {
  return PlainRun<Form::kJson>(utf8);
}

void AppendJsonEscaped(std::string& out, std::string_view utf8) {
  // The plain runs are appended as they stand; what holds bytes to replace
  // is escaped a piece at a time through a buffer of the worst case.
  constexpr size_t kPiece = 1024;
  char escaped[kJsonEscapeGrowth * kPiece + kJsonEscapeSlack];
  while (!utf8.empty()) {
    const size_t run = PlainRun<Form::kJson>(utf8);
    out.append(utf8.data(), run);
    utf8.remove_prefix(run);
    if (utf8.empty()) break;
    const std::string_view piece = utf8.substr(0, kPiece);
    out.append(escaped,
               static_cast<size_t>(WriteJsonEscaped(escaped, piece) - escaped));
    utf8.remove_prefix(piece.size());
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
