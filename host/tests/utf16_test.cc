/*
 * Feeds UTF-16 units to a decoder in pieces and checks the UTF-8 that comes out. Each input gets a
 * fresh decoder, one Decode call per piece in order, then a single Flush, since a high half at the
 * end of a piece can be settled only by the next unit or by the end of the text. The first three
 * tests compare with bytes built beside the units, while the last compares the decoder's two
 * output forms with each other.
 */
#include "host/utf16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace pages::host {
namespace {

struct Case {
  const char* what;
  // Each inner vector is one Decode call, so where the text is split is part of the case; an empty
  // one is a call with size zero.
  std::vector<std::vector<uint16_t>> pieces;
  std::string utf8;
};

TEST(Utf16Decoder, JoinsPairsAcrossPiecesAndReplacesLoneHalves) {
  // The pair 0xD83D, 0xDE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, or F0 9F 98 80; a half
  // without its partner becomes U+FFFD, or EF BF BD. Some literals are broken before a "b" because
  // a hex escape would otherwise take that letter as another digit.
  const Case kCases[] = {
      {"ascii", {{'H', 'i'}}, "Hi"},
      {"two and three bytes", {{0xE9, 0x20AC}}, "\xC3\xA9\xE2\x82\xAC"},
      {"pair in one piece", {{0xD83D, 0xDE00}}, "\xF0\x9F\x98\x80"},
      {"pair split between pieces",
       {{'a', 0xD83D}, {0xDE00, 'b'}},
       "a\xF0\x9F\x98\x80"
       "b"},
      {"high half at the very end", {{'a', 0xD83D}}, "a\xEF\xBF\xBD"},
      {"high half followed by a letter", {{0xD83D}, {'x'}}, "\xEF\xBF\xBDx"},
      {"two high halves",
       {{0xD83D, 0xD83D, 0xDE00}},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"lone low half",
       {{'a', 0xDE00, 'b'}},
       "a\xEF\xBF\xBD"
       "b"},
      {"highest code point", {{0xDBFF, 0xDFFF}}, "\xF4\x8F\xBF\xBF"},
      {"empty pieces between halves",
       {{0xD83D}, {}, {0xDE00}},
       "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Utf16Decoder decoder;
    std::string out;
    for (const auto& piece : c.pieces)
      decoder.Decode(piece.data(), piece.size(), out);
    // Only the case that ends in a high half has anything left to write here.
    decoder.Flush(out);
    EXPECT_EQ(out, c.utf8);
  }
}

// A text much longer than the decoder's own staging buffer comes out whole,
// whatever the pieces, with every kind of unit at every buffer boundary.
TEST(Utf16Decoder, LongTextsDecodeWholeInOneCallOrInPieces) {
  struct Token {
    std::vector<uint16_t> units;
    std::string utf8;
  };
  // No token ends in an unpaired high half, so the lone 0xDE00 can't join the token before it and
  // the expected strings can simply be concatenated.
  const Token kTokens[] = {
      {{'a'}, "a"},
      {{0xE9}, "\xC3\xA9"},
      {{0x20AC}, "\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xDE00}, "\xEF\xBF\xBD"},
      {{0xD83D, 0x20AC}, "\xEF\xBF\xBD\xE2\x82\xAC"},
      {{'b', 'c'}, "bc"},
  };
  std::vector<uint16_t> units;
  std::string expected;
  // Steps of 3 modulo 7 visit every token, in the order 0, 3, 6, 2, 5, 1, 4. One round is 10
  // units, so the text is exactly 5000 units long.
  for (size_t i = 0; units.size() < 5000; i = (i + 3) % 7) {
    units.insert(units.end(), kTokens[i].units.begin(), kTokens[i].units.end());
    expected += kTokens[i].utf8;
  }
  // Size 1 splits every pair; 7 shares no factor with the 10-unit round, so its piece ends fall at
  // every place in the round.
  for (size_t piece :
       {units.size(), size_t{1}, size_t{7}, size_t{256}, size_t{1000}}) {
    SCOPED_TRACE(piece);
    Utf16Decoder decoder;
    std::string out;
    for (size_t at = 0; at < units.size(); at += piece)
      decoder.Decode(units.data() + at, std::min(piece, units.size() - at),
                     out);
    decoder.Flush(out);
    EXPECT_EQ(out, expected);
  }
}

// ASCII is taken a block at a time: each kind of unit at every offset
// around a block's end, and around the end of the staging buffer, in a run
// of ASCII, must come out as it does alone.
TEST(Utf16Decoder, EveryUnitAtEveryOffsetInARunOfAscii) {
  struct Item {
    const char* what;
    std::vector<uint16_t> units;
    std::string utf8;
  };
  // 0x100 and 0x4E41 have low bytes 0 and 'A', so a test for ASCII that looked at the low byte
  // alone would fail on them.
  const Item kItems[] = {
      {"DEL, the last ASCII", {0x7F}, "\x7F"},
      {"the first two-byte unit", {0x80}, "\xC2\x80"},
      {"a low byte of zero", {0x100}, "\xC4\x80"},
      {"a low byte that is ASCII", {0x4E41}, "\xE4\xB9\x81"},
      {"the highest BMP unit", {0xFFFF}, "\xEF\xBF\xBF"},
      {"a pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"a lone low half", {0xDE00}, "\xEF\xBF\xBD"},
      {"a lone high half", {0xD83D}, "\xEF\xBF\xBD"},
      {"a NUL", {0}, std::string(1, '\0')},
  };
  // Changing letters make a lost, repeated or swapped stretch show up in the comparison.
  const auto letter = [](size_t i) { return static_cast<char>('A' + i % 26); };
  for (const Item& item : kItems) {
    SCOPED_TRACE(item.what);
    for (size_t before : {0, 1, 7, 8, 15, 16, 17, 31, 33, 1000, 1015, 1016,
                          1017, 1020, 1023, 1024, 1025}) {
      SCOPED_TRACE(before);
      std::vector<uint16_t> units;
      std::string expected;
      for (size_t i = 0; i < before; ++i) {
        units.push_back(static_cast<uint16_t>(letter(i)));
        expected.push_back(letter(i));
      }
      units.insert(units.end(), item.units.begin(), item.units.end());
      expected += item.utf8;
      for (size_t i = 0; i < 40; ++i) {
        units.push_back(static_cast<uint16_t>(letter(i + 3)));
        expected.push_back(letter(i + 3));
      }
      // With 16, a pair after 15 letters is split between two calls; with 19, the one after 1025
      // letters is, as 1025 % 19 is 18.
      for (size_t piece : {units.size(), size_t{16}, size_t{19}}) {
        SCOPED_TRACE(piece);
        Utf16Decoder decoder;
        // Text already in the string must survive, as Decode appends.
        std::string out = "kept";
        for (size_t at = 0; at < units.size(); at += piece)
          decoder.Decode(units.data() + at, std::min(piece, units.size() - at),
                         out);
        decoder.Flush(out);
        EXPECT_EQ(out, "kept" + expected);
      }
    }
  }
}

// Decoding into a caller's buffer: MaxBytes is room enough for the worst
// pieces (checked byte for byte under the sanitizers, the buffer exactly
// that long), and the form is the same as appended to a string.
TEST(Utf16Decoder, MaxBytesIsRoomForTheWorstPieces) {
  // A held high half makes the next piece cost more than its own units: before 40 units of 0x20AC
  // it adds 3 bytes to their 120, giving 123.
  const std::vector<std::vector<uint16_t>> kPieces[] = {
      {{0xD83D}, std::vector<uint16_t>(40, 0x20AC)},
      {{0xD83D}, std::vector<uint16_t>(40, 0xDE00)},
      {{0xD83D}, std::vector<uint16_t>(40, 0xD83D)},
      {{0xD83D},
       {0x20AC, 0x20AC, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
        'l', 'm', 'n', 'o', 'p', 'q'}},
      {std::vector<uint16_t>(17, 'a'), std::vector<uint16_t>(16, 'b')},
      {{}, {'x'}},
  };
  for (const auto& pieces : kPieces) {
    // Each form needs its own decoder because the held half is carried from piece to piece.
    Utf16Decoder into_buffer;
    Utf16Decoder into_string;
    std::string from_buffer;
    std::string from_string;
    for (const auto& piece : pieces) {
      const auto room =
          std::make_unique<char[]>(Utf16Decoder::MaxBytes(piece.size()));
      const size_t n =
          into_buffer.Decode(piece.data(), piece.size(), room.get());
      EXPECT_LE(n, Utf16Decoder::MaxBytes(piece.size()));
      from_buffer.append(room.get(), n);
      into_string.Decode(piece.data(), piece.size(), from_string);
    }
    // Flush appends to a string for both forms; the third set, ending in a high half, gets its
    // last 3 bytes here.
    into_buffer.Flush(from_buffer);
    into_string.Flush(from_string);
    EXPECT_EQ(from_buffer, from_string);
  }
}

}  // namespace
}  // namespace pages::host
