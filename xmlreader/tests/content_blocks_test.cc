// content_blocks_test.cc: character content read in 16-byte blocks. Each
// kind of byte the block scan must stop at, or must not, stands at every
// offset around a block's end in a run of plain letters; the units must be
// those of the letters and the item, whatever the buffer's capacity and
// however the stream hands the bytes over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "reader.h"
#include "xml_reader_service.h"

namespace pages::xmlreader {
namespace {

using pages::testing::MemoryStream;

const TagMapEntry kMap[] = {{1, "a"}};

struct Session {
  MemoryStream stream;
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  Session(std::string_view xml, uint32_t max_read) : stream(xml, max_read) {
    EXPECT_EQ(UTXMLInit(state, stream.host()), 0);
    EXPECT_EQ(UTXMLAddTagMap(state, "urn:t", 7, 7, kMap, 1), 0);
  }
  ~Session() { UTXMLDeInit(state); }
};

// The units of the content of the document's one element, its chunks
// joined, or the status that ended the reading before its end tag.
struct Read {
  std::vector<uint16_t> units;
  int16_t status = 0;
};

Read ReadContentOf(std::string_view xml, uint32_t max_read, uint32_t capacity) {
  Session s(xml, max_read);
  Read read;
  TagInfo tag{};
  uint32_t second = 0;
  EXPECT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
  for (int guard = 0; guard < 10000; ++guard) {
    const int16_t st = UTXMLReadNextTag(s.state, &tag, &second);
    if (st == 0 && (tag.flags & PAGES_TAG_FLAG_END) != 0) return read;
    if (st != kXmlContentNext) {
      read.status = st;
      return read;
    }
    // Units past the count are the reader's to write; only the count's
    // are the text.
    std::vector<uint16_t> buffer(capacity, 0xABCD);
    uint32_t count = 0;
    int16_t cs;
    while ((cs = UTXMLReadContent(s.state, 1, buffer.data(), capacity,
                                  &count)) == 0 &&
           count != 0) {
      EXPECT_LE(count, capacity);
      read.units.insert(read.units.end(), buffer.begin(),
                        buffer.begin() + count);
    }
    if (cs != 0) {
      read.status = cs;
      return read;
    }
  }
  read.status = -1;
  return read;
}

std::vector<uint16_t> Letters(size_t from, size_t n) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<uint16_t>('a' + (from + i) % 26));
  return out;
}

std::string LetterBytes(size_t from, size_t n) {
  std::string out;
  for (uint16_t u : Letters(from, n)) out.push_back(static_cast<char>(u));
  return out;
}

TEST(ReaderContentBlocks, EveryItemAtEveryOffsetAroundABlock) {
  struct Item {
    const char* what;
    std::string bytes;  // as it stands in the content
    std::vector<uint16_t> units;
  };
  const Item kItems[] = {
      {"tab", "\t", {'\t'}},
      {"line feed", "\n", {'\n'}},
      {"two line feeds", "\n\n", {'\n', '\n'}},
      {"CR LF", "\r\n", {'\n'}},
      {"CR alone", "\rx", {'\n', 'x'}},
      {"entity", "&amp;", {'&'}},
      {"character reference", "&#x2019;", {0x2019}},
      {"two bytes", "\xC3\xA9", {0xE9}},
      {"three bytes", "\xE2\x80\x99", {0x2019}},
      {"four bytes", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"invalid byte", "\xFF", {0xFFFD}},
      {"control", std::string(1, '\x01'), {0xFFFD}},
      {"bracket", "]", {']'}},
      {"two brackets", "]]x", {']', ']', 'x'}},
      {"comment", "<!--c-->", {}},
      {"processing instruction", "<?p x?>", {}},
      {"CDATA", "<![CDATA[<&\t]>]]>", {'<', '&', '\t', ']', '>'}},
      {"empty CDATA", "<![CDATA[]]>", {}},
  };
  for (const Item& item : kItems) {
    SCOPED_TRACE(item.what);
    for (size_t before = 0; before <= 40; ++before) {
      SCOPED_TRACE(before);
      const size_t after = 37;
      const std::string xml = "<a xmlns='urn:t'>" + LetterBytes(0, before) +
                              item.bytes + LetterBytes(before, after) + "</a>";
      std::vector<uint16_t> expected = Letters(0, before);
      expected.insert(expected.end(), item.units.begin(), item.units.end());
      const std::vector<uint16_t> tail = Letters(before, after);
      expected.insert(expected.end(), tail.begin(), tail.end());
      for (uint32_t max_read : {0u, 7u, 16u}) {
        for (uint32_t capacity : {256u, 17u, 16u, 5u}) {
          SCOPED_TRACE(::testing::Message()
                       << "read " << max_read << " capacity " << capacity);
          const Read read = ReadContentOf(xml, max_read, capacity);
          EXPECT_EQ(read.status, 0);
          EXPECT_EQ(read.units, expected);
        }
      }
    }
  }
}

// What ends the content in a block's middle ends it there: the tag after
// it is read as a tag, "]]>" is a failure, and text before either is kept.
TEST(ReaderContentBlocks, AnEndInsideABlockStopsTheRunThere) {
  for (size_t before = 0; before <= 33; ++before) {
    SCOPED_TRACE(before);
    const std::string text = LetterBytes(0, before);
    {
      const std::string xml =
          "<a xmlns='urn:t'>" + text + "<a/>" + text + "</a>";
      Session s(xml, 0);
      TagInfo tag{};
      uint32_t second = 0;
      ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
      if (before > 0) {
        ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), kXmlContentNext);
        uint16_t buffer[64];
        uint32_t count = 0;
        ASSERT_EQ(UTXMLReadContent(s.state, 1, buffer, 64, &count), 0);
        EXPECT_EQ(std::vector<uint16_t>(buffer, buffer + count),
                  Letters(0, before));
      }
      ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
      EXPECT_EQ(tag.tag_id, 1u);
      EXPECT_EQ(tag.flags & PAGES_TAG_FLAG_END, 0u);
    }
    const Read bad = ReadContentOf(
        "<a xmlns='urn:t'>" + text + "]]>" + LetterBytes(0, 20) + "</a>", 0,
        256);
    EXPECT_EQ(bad.status, kXmlBadMarkup);
    EXPECT_EQ(bad.units, Letters(0, before));
  }
}

}  // namespace
}  // namespace pages::xmlreader
