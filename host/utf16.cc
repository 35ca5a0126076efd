#include "host/utf16.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pages::host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

#if defined(__SSE2__)
// Writes the 16 units at from as 16 bytes at to and answers how many of
// the units they begin with are ASCII: those bytes are their UTF-8 (the
// bytes of the others are of no use).
size_t NarrowAscii16(const uint16_t* from, char* to) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8));
  // Packed with unsigned saturation, a unit keeps its low byte up to 0xFF
  // and becomes 0xFF up to 0x7FFF; with signed saturation, 0x8000 and up
  // become 0x80. Either way a unit from 0x80 on gives a byte with its top
  // bit set, and an ASCII unit its own byte.
  const __m128i low = _mm_packus_epi16(a, b);
  const __m128i sign = _mm_packs_epi16(a, b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), low);
  const auto other =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, sign)));
  return other == 0 ? 16 : static_cast<size_t>(__builtin_ctz(other));
}
#endif

}  // namespace

using ::pages::unicode::PutUtf8;

size_t Utf16Decoder::Decode(const uint16_t* units, size_t count, char* out) {
  size_t n = 0;
  size_t i = 0;
  while (i < count) {
    if (held_ == 0) {
      // Runs of ASCII a block at a time: most body text is ASCII. A block
      // has room: 16 units left have room for 48 bytes.
#if defined(__SSE2__)
      while (i + 16 <= count) {
        const size_t ascii = NarrowAscii16(units + i, out + n);
        n += ascii;
        i += ascii;
        if (ascii < 16) break;
      }
#else
      while (i + 4 <= count) {
        uint64_t four;
        std::memcpy(&four, units + i, sizeof four);
        if ((four & 0xFF80FF80FF80FF80ull) != 0) break;
        for (size_t k = 0; k < 4; ++k)
          out[n + k] = static_cast<char>(units[i + k]);
        n += 4;
        i += 4;
      }
#endif
      while (i < count && units[i] < 0x80)
        out[n++] = static_cast<char>(units[i++]);
      if (i == count) break;
    }
    const uint16_t u = units[i++];
    if (held_ != 0) {
      if (IsLow(u)) {
        const char32_t cp = 0x10000 +
                            ((static_cast<char32_t>(held_) - 0xD800) << 10) +
                            (static_cast<char32_t>(u) - 0xDC00);
        held_ = 0;
        n += PutUtf8(out + n, cp);
        continue;
      }
      held_ = 0;
      n += PutUtf8(out + n, kReplacement);
    }
    if (IsHigh(u)) {
      held_ = u;
    } else if (IsLow(u)) {
      n += PutUtf8(out + n, kReplacement);
    } else {
      n += PutUtf8(out + n, u);
    }
  }
  return n;
}

void Utf16Decoder::Decode(const uint16_t* units, size_t count,
                          std::string& out) {
  // Through a local buffer, a piece at a time: a few appends, not one
  // capacity check per byte.
  constexpr size_t kPiece = 256;
  char buffer[MaxBytes(kPiece)];
  for (size_t at = 0; at < count; at += kPiece) {
    const size_t n = Decode(units + at, std::min(kPiece, count - at), buffer);
    out.append(buffer, n);
  }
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
