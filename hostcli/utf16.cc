#include "utf16.h"

namespace pages::host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void Utf16Decoder::Decode(const uint16_t* units, size_t count,
                          std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t u = units[i];
    if (held_ != 0) {
      if (IsLow(u)) {
        const char32_t cp = 0x10000 +
                            ((static_cast<char32_t>(held_) - 0xD800) << 10) +
                            (static_cast<char32_t>(u) - 0xDC00);
        held_ = 0;
        AppendUtf8(out, cp);
        continue;
      }
      held_ = 0;
      AppendUtf8(out, kReplacement);
    }
    if (IsHigh(u)) {
      held_ = u;
    } else if (IsLow(u)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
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

}  // namespace pages::host
