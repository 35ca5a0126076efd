// window_scan_test.cc: the 16-byte scans of the window agree with the
// byte-at-a-time rules they replace, at every byte value and every place in
// and around a block.
#include "window_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "char_class.h"

namespace pages::xmlreader {
namespace {

constexpr size_t kLen = 40;  // two blocks and a tail

size_t ScalarNameEnd(const uint8_t* p, size_t from) {
  while (HasClass(p[from], kCharName)) ++from;
  return from;
}

// A run of name bytes with one byte of every value at every place; the data
// ends with the zero byte the window keeps after it.
TEST(WindowScan, NameEndStopsWhereTheClassTableDoes) {
  for (int value = 0; value < 256; ++value) {
    for (size_t at = 0; at < kLen; ++at) {
      std::vector<uint8_t> data(kLen + 1, 'n');
      data[kLen] = 0;
      data[at] = static_cast<uint8_t>(value);
      for (const size_t from : {size_t{0}, size_t{1}, size_t{7}, at}) {
        if (from > at) continue;
        ASSERT_EQ(NameEnd(data.data(), from, kLen),
                  ScalarNameEnd(data.data(), from))
            << "byte " << value << " at " << at << ", from " << from;
      }
    }
  }
}

TEST(WindowScan, NameEndRunsToTheEndOfTheData) {
  std::vector<uint8_t> data(kLen + 1, 'x');
  data[kLen] = 0;
  EXPECT_EQ(NameEnd(data.data(), 0, kLen), kLen);
  EXPECT_EQ(NameEnd(data.data(), kLen, kLen), kLen);  // nothing left
  // Every kind of name byte in one run: letters, digits, the four marks and
  // the bytes from 0x80 on.
  const char mixed[] = "aZ09-._:\x80\xff\xc3\xa9yzAB";
  std::memcpy(data.data(), mixed, sizeof mixed - 1);
  EXPECT_EQ(NameEnd(data.data(), 0, kLen), kLen);
}

TEST(WindowScan, SameBytesAgreesWithMemcmpAtEveryLengthAndPlace) {
  for (size_t n = 0; n <= kLen; ++n) {
    std::vector<uint8_t> a(n), b(n);
    for (size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<uint8_t>('a' + i);
    EXPECT_TRUE(SameBytes(a.data(), b.data(), n)) << n;
    for (size_t k = 0; k < n; ++k) {
      b[k] ^= 0x20;
      EXPECT_FALSE(SameBytes(a.data(), b.data(), n))
          << "length " << n << ", differing at " << k;
      b[k] ^= 0x20;
    }
  }
}

}  // namespace
}  // namespace pages::xmlreader
