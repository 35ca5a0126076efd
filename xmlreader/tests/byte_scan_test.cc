// byte_scan_test.cc: every block scanner of the skip agrees with the class
// table, byte by byte: each byte value at each place of two blocks and the
// tail after them, each start, colons one and two at a time.
#include "byte_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "char_class.h"
#include "scan_path.h"

namespace pages::xmlreader {
namespace {

constexpr size_t kLen = 80;  // two 32-byte blocks and a 16-byte tail

struct NameScan {
  size_t end;
  size_t colon;
  bool second;
  bool operator==(const NameScan& o) const {
    return end == o.end && colon == o.colon && second == o.second;
  }
};

NameScan TableNameScan(const uint8_t* p, size_t from) {
  NameScan r{from, 0, false};
  bool seen = false;
  for (; HasClass(p[r.end], kCharName); ++r.end) {
    if (p[r.end] != ':') continue;
    if (seen) r.second = true;
    if (!seen) r.colon = r.end;
    seen = true;
  }
  return r;
}

template <typename Scan>
NameScan ScanName(const uint8_t* p, size_t from, size_t len) {
  NameScan r{0, 0, false};
  r.end = Scan::NameEndColons(p, from, len, &r.colon, &r.second);
  return r;
}

// The contract of ValueRunEnd: nothing passed over ends a value closed by
// quote, and it stops at a byte that ends one or within a block of the end.
// Answers the failure, or "".
template <typename Scan>
std::string CheckValueRun(const uint8_t* p, size_t from, size_t len,
                          uint8_t quote) {
  const size_t j = Scan::ValueRunEnd(p, from, len, quote);
  const uint8_t other = quote == '"' ? '\'' : '"';
  if (j < from || j > len) return "out of the data: " + std::to_string(j);
  for (size_t i = from; i < j; ++i)
    if (HasClass(p[i], kCharEndsValue) && p[i] != other)
      return "passed over the stop at " + std::to_string(i);
  if (j < len && !HasClass(p[j], kCharEndsValue) && j + 16 <= len)
    return "stopped at a plain byte at " + std::to_string(j);
  return "";
}

// The scanners that this processor runs, by name: each test runs them all.
template <typename Test>
void ForEachScanner(Test&& test) {
  test("scalar", ScalarScan{});
#if defined(PAGES_XML_HAVE_SIMD_SCAN)
  if (ScanPathRuns(ScanPath::kSsse3)) test("ssse3", Ssse3Scan{});
  if (ScanPathRuns(ScanPath::kAvx2)) test("avx2", Avx2Scan{});
#endif
}

TEST(ByteScan, NamesEndWhereTheClassTableSays) {
  ForEachScanner([](const char* name, auto scan) {
    using Scan = decltype(scan);
    for (int value = 0; value < 256; ++value) {
      for (size_t at = 0; at < kLen; ++at) {
        std::vector<uint8_t> data(kLen + 1, 'n');
        data[kLen] = 0;  // the window's sentinel
        data[at] = static_cast<uint8_t>(value);
        for (const size_t from :
             {size_t{0}, size_t{1}, size_t{15}, size_t{31}, size_t{33}, at}) {
          if (from > at) continue;
          ASSERT_EQ(ScanName<Scan>(data.data(), from, kLen),
                    TableNameScan(data.data(), from))
              << name << ": byte " << value << " at " << at << ", from "
              << from;
        }
      }
    }
  });
}

TEST(ByteScan, FirstAndSecondColonsAnywhere) {
  ForEachScanner([](const char* name, auto scan) {
    using Scan = decltype(scan);
    for (size_t a = 0; a < kLen; ++a) {
      for (size_t b = a; b < kLen; ++b) {
        std::vector<uint8_t> data(kLen + 1, 'q');
        data[kLen] = 0;
        data[a] = ':';
        data[b] = ':';
        // And a name that ends in each of the last blocks.
        for (const size_t end : {kLen, kLen - 1, size_t{64}, size_t{40}}) {
          std::vector<uint8_t> cut = data;
          if (end < kLen) cut[end] = '=';
          ASSERT_EQ(ScanName<Scan>(cut.data(), 0, kLen),
                    TableNameScan(cut.data(), 0))
              << name << ": colons at " << a << " and " << b << ", end " << end;
        }
      }
    }
  });
}

TEST(ByteScan, ValueRunsStopAtEveryByteThatEndsThem) {
  ForEachScanner([](const char* name, auto scan) {
    using Scan = decltype(scan);
    for (const uint8_t quote : {uint8_t{'"'}, uint8_t{'\''}}) {
      for (int value = 0; value < 256; ++value) {
        for (size_t at = 0; at < kLen; ++at) {
          std::vector<uint8_t> data(kLen + 1, 'v');
          data[kLen] = 0;
          data[at] = static_cast<uint8_t>(value);
          for (const size_t from : {size_t{0}, size_t{3}, size_t{17}, at}) {
            if (from > at) continue;
            const std::string fault =
                CheckValueRun<Scan>(data.data(), from, kLen, quote);
            ASSERT_EQ(fault, "") << name << ": byte " << value << " at " << at
                                 << ", from " << from << ", quote " << quote;
          }
        }
      }
    }
  });
}

// The blocks of the SIMD scanners stop at the first stop, not only at some
// stop within the block: two stops in one block, the later one first found
// would skip the earlier.
TEST(ByteScan, ValueRunsStopAtTheFirstOfTwo) {
  ForEachScanner([](const char* name, auto scan) {
    using Scan = decltype(scan);
    for (size_t a = 0; a < 64; ++a) {
      for (size_t b = a + 1; b < 64; ++b) {
        std::vector<uint8_t> data(kLen + 1, 'v');
        data[kLen] = 0;
        data[a] = '&';
        data[b] = '<';
        ASSERT_EQ(Scan::ValueRunEnd(data.data(), 0, kLen, '"'), a)
            << name << ": stops at " << a << " and " << b;
      }
    }
  });
}

TEST(ByteScan, EveryPathNamesItselfAndTheScalarOneAlwaysRuns) {
  EXPECT_TRUE(ScanPathRuns(ScanPath::kScalar));
  EXPECT_STREQ(ScanPathName(ScanPath::kScalar), "scalar");
  EXPECT_STREQ(ScanPathName(ScanPath::kSsse3), "ssse3");
  EXPECT_STREQ(ScanPathName(ScanPath::kAvx2), "avx2");
  EXPECT_TRUE(ScanPathRuns(DefaultScanPath()));
}

}  // namespace
}  // namespace pages::xmlreader
