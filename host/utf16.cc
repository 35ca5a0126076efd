#include "host/utf16.h"

#include <cstring>

namespace pages::host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

using ::pages::unicode::PutUtf8;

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
  const unicode::Utf8Lead lead = unicode::Utf8LeadOf(c);
  if (lead.follow == 0) return 0;
  const size_t n = size_t{1} + lead.follow;
  const unsigned char lo = lead.lo, hi = lead.hi;
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = Utf8SequenceLength(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = Utf8SequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace pages::host
