#include "utf16.h"

#include <cstring>

namespace pages::host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// Writes the UTF-8 form of cp at p and answers its length, 1 to 4 bytes.
inline size_t PutUtf8(char* p, char32_t cp) {
  if (cp < 0x80) {
    p[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    p[0] = static_cast<char>(0xC0 | (cp >> 6));
    p[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    p[0] = static_cast<char>(0xE0 | (cp >> 12));
    p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  p[0] = static_cast<char>(0xF0 | (cp >> 18));
  p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  p[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, PutUtf8(bytes, cp));
}

void Utf16Decoder::Decode(const uint16_t* units, size_t count,
                          std::string& out) {
  // Body text passes through here unit by unit: bytes go to a local buffer
  // and reach out in a few appends, not one capacity check per byte.
  char buffer[1024];
  constexpr size_t kRoom =
      8;  // the most one unit can add: U+FFFD and a BMP character
  size_t n = 0;
  size_t i = 0;
  while (i < count) {
    if (n > sizeof buffer - kRoom) {
      out.append(buffer, n);
      n = 0;
    }
    if (held_ == 0) {
      // Runs of ASCII, four units a step: most body text is ASCII.
      while (i + 4 <= count && n + 4 <= sizeof buffer) {
        uint64_t four;
        std::memcpy(&four, units + i, sizeof four);
        if ((four & 0xFF80FF80FF80FF80ull) != 0) break;
        for (size_t k = 0; k < 4; ++k)
          buffer[n + k] = static_cast<char>(units[i + k]);
        n += 4;
        i += 4;
      }
      if (i == count) break;
      if (n > sizeof buffer - kRoom) continue;
    }
    const uint16_t u = units[i++];
    if (u < 0x80 && held_ == 0) {
      buffer[n++] = static_cast<char>(u);
      continue;
    }
    if (held_ != 0) {
      if (IsLow(u)) {
        const char32_t cp = 0x10000 +
                            ((static_cast<char32_t>(held_) - 0xD800) << 10) +
                            (static_cast<char32_t>(u) - 0xDC00);
        held_ = 0;
        n += PutUtf8(buffer + n, cp);
        continue;
      }
      held_ = 0;
      n += PutUtf8(buffer + n, kReplacement);
    }
    if (IsHigh(u)) {
      held_ = u;
    } else if (IsLow(u)) {
      n += PutUtf8(buffer + n, kReplacement);
    } else {
      n += PutUtf8(buffer + n, u);
    }
  }
  out.append(buffer, n);
}

void Utf16Decoder::Flush(std::string& out) {
  if (held_ != 0) {
    held_ = 0;
    AppendUtf8(out, kReplacement);
  }
}

std::string Utf16ToUtf8(const uint16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  Utf16Decoder decoder;
  decoder.Decode(units, count, out);
  decoder.Flush(out);
  return out;
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace pages::host
