// The encoder and the table of well-formed sequences, checked against each
// other over every scalar value.
#include "unicode/utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pages::unicode {
namespace {

size_t ExpectedLength(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

TEST(Utf8, EveryScalarValueEncodesToASequenceTheTableAccepts) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    uint8_t bytes[4] = {};
    const size_t n = PutUtf8(bytes, cp);
    ASSERT_EQ(n, ExpectedLength(cp)) << std::hex << static_cast<uint32_t>(cp);
    if (n == 1) {
      ASSERT_EQ(bytes[0], cp);
      continue;
    }
    const Utf8Lead lead = Utf8LeadOf(bytes[0]);
    ASSERT_EQ(lead.follow + size_t{1}, n)
        << std::hex << static_cast<uint32_t>(cp);
    ASSERT_GE(bytes[1], lead.lo) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_LE(bytes[1], lead.hi) << std::hex << static_cast<uint32_t>(cp);
    char32_t back = bytes[0] & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
      ASSERT_EQ(bytes[k] & 0xC0, 0x80) << std::hex << static_cast<uint32_t>(cp);
      back = (back << 6) | (bytes[k] & 0x3F);
    }
    ASSERT_EQ(back, cp);
  }
}

// Every pair of lead and second byte that the table allows starts the
// encoding of some scalar value, and every such start is allowed: no
// overlong form, no surrogate, nothing past U+10FFFF gets through.
TEST(Utf8, TheTableAllowsExactlyTheStartsOfRealEncodings) {
  std::array<std::array<bool, 256>, 256> starts{};
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    uint8_t bytes[4] = {};
    PutUtf8(bytes, cp);
    starts[bytes[0]][bytes[1]] = true;
  }
  for (int c = 0x80; c <= 0xFF; ++c) {
    const Utf8Lead lead = Utf8LeadOf(static_cast<uint8_t>(c));
    for (int second = 0; second <= 0xFF; ++second) {
      const bool allowed =
          lead.follow != 0 && second >= lead.lo && second <= lead.hi;
      EXPECT_EQ(allowed, starts[c][second])
          << "lead " << std::hex << c << " second " << second;
    }
  }
}

TEST(Utf8, AppendWritesWhatPutStores) {
  std::string out = "a";
  for (const char32_t cp : {U'\u00e9', U'\u20ac', U'\U0001F600'})
    AppendUtf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace pages::unicode
