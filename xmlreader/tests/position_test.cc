// position_test.cc: saved positions on real documents. A document of the
// corpus is read step by step as the filter reads it, with the position
// saved before every step; restoring any saved position and reading on must
// give exactly the steps that followed it the first time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corpus_documents.h"
#include "memory_stream.h"
#include "tag_maps.h"
#include "xml_reader_service.h"

namespace pages::xmlreader {
namespace {

using pages::testing::MemoryStream;
using testing::IndexXml;

struct Reader {
  MemoryStream stream;
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  Reader(const std::string& xml, uint32_t max_read) : stream(xml, max_read) {
    UTXMLInit(state, stream.host());
    for (const auto& m : kTagMaps)
      UTXMLAddTagMap(state, m.uri, m.ns, m.ns, m.entries, m.count);
  }
  ~Reader() { UTXMLDeInit(state); }
};

enum class Op { kTag, kContent };

// One step: a tag (start tags of sf:string also look up sfa:string, and
// sl:publication-info is skipped whole), or one chunk of content of at most
// 7 units, so that many positions fall inside content.
std::string DoStep(Reader& r, Op op, Op* next) {
  if (op == Op::kContent) {
    uint16_t buffer[7];
    uint32_t count = 0;
    const int16_t s = UTXMLReadContent(r.state, 1, buffer, 7, &count);
    *next = (s == 0 && count != 0) ? Op::kContent : Op::kTag;
    std::string out = "C" + std::to_string(s) + ":";
    for (uint32_t i = 0; i < count; ++i) out += std::to_string(buffer[i]) + ",";
    return out;
  }
  TagInfo tag{};
  uint32_t second = 0;
  const int16_t s = UTXMLReadNextTag(r.state, &tag, &second);
  *next = s == kXmlContentNext ? Op::kContent : Op::kTag;
  std::string out = "T" + std::to_string(s) + ":" + std::to_string(tag.tag_id) +
                    "/" + std::to_string(tag.flags);
  if (s == 0 && tag.tag_id == 118 && tag.flags == 0) {
    const uint16_t* value = nullptr;
    uint32_t length = 0;
    const int16_t a =
        UTXMLGetAttribute(r.state, 100, "string", &value, &length);
    out += "A" + std::to_string(a) + "=" + std::to_string(length);
    for (uint32_t i = 0; value != nullptr && i < length; ++i)
      out += "," + std::to_string(value[i]);
  }
  if (s == 0 && tag.tag_id == 504 && tag.flags == 0)
    out += " skip " + std::to_string(UTXMLSkipTag(r.state, tag));
  return out;
}

struct Recording {
  std::vector<VwSaveData> blocks;  // before each step
  std::vector<Op> ops;
  std::vector<std::string> results;
};

Recording Record(Reader& r) {
  Recording rec;
  Op op = Op::kTag;
  for (;;) {
    VwSaveData block{};
    EXPECT_EQ(UTXMLGetStateInfo(r.state, &block), 0);
    rec.blocks.push_back(block);
    rec.ops.push_back(op);
    Op next;
    rec.results.push_back(DoStep(r, op, &next));
    if (rec.results.back().rfind("T-101", 0) == 0 ||
        rec.results.back()[1] == '-')
      break;
    op = next;
  }
  return rec;
}

// Restores the position before step i and checks the steps from there on
// (up to limit of them) against the recording.
void CheckFrom(Reader& r, const Recording& rec, size_t i, size_t limit) {
  ASSERT_EQ(UTXMLRestoreStateInfo(r.state, &rec.blocks[i]), 0);
  Op op = rec.ops[i];
  for (size_t k = i; k < rec.results.size() && k < i + limit; ++k) {
    ASSERT_EQ(op, rec.ops[k]) << "step " << k << " after a restore at " << i;
    Op next;
    ASSERT_EQ(DoStep(r, op, &next), rec.results[k])
        << "step " << k << " after a restore at " << i;
    op = next;
  }
}

TEST(SavedPositions, EveryStopOfARealDocumentResumesExactly) {
  const std::string xml = IndexXml("testPages.pages");
  ASSERT_GT(xml.size(), 100000u);
  Reader r(xml, 0);
  const Recording rec = Record(r);
  ASSERT_GT(rec.results.size(), 1000u);
  EXPECT_EQ(rec.results.back().substr(0, 5), "T-101");
  // The all-zero block is the start.
  VwSaveData zero{};
  ASSERT_EQ(UTXMLRestoreStateInfo(r.state, &zero), 0);
  Op next;
  EXPECT_EQ(DoStep(r, Op::kTag, &next), rec.results[0]);
  for (size_t i = 0; i < rec.results.size(); ++i) {
    CheckFrom(r, rec, i, i % 500 == 0 ? rec.results.size() : 12);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(SavedPositions, SmallReadsGiveTheSameStepsAndPositions) {
  const std::string xml = IndexXml("pages4-file.pages");
  ASSERT_GT(xml.size(), 10000u);
  Reader whole(xml, 0);
  const Recording expected = Record(whole);
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(n);
    Reader r(xml, n);
    const Recording rec = Record(r);
    ASSERT_EQ(rec.results, expected.results);
    for (size_t i = 0; i < rec.results.size(); i += 7) {
      CheckFrom(r, rec, i, i % 700 == 0 ? rec.results.size() : 5);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(SavedPositions, TranscodedDocumentsResumeExactly) {
  // The same document in UTF-16 with a character outside the BMP in its
  // text, and declared as Latin-1 with an accented letter: positions map to
  // member offsets that differ from the reader's own byte counts.
  const std::string ascii = IndexXml("pages4-file.pages");
  ASSERT_GT(ascii.size(), 10000u);
  auto replace_all = [](std::string s, const std::string& from,
                        const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  ASSERT_NE(ascii.find("ipsum"), std::string::npos);
  std::string utf16 = "\xFF\xFE";
  for (char ch : replace_all(ascii, "ipsum", "ips\x01m")) {
    if (ch == '\x01') {
      utf16 += std::string("\x3D\xD8\x00\xDE", 4);  // U+1F600
    } else {
      utf16.push_back(ch);
      utf16.push_back('\0');
    }
  }
  std::string latin1 = replace_all(ascii, "ipsum", "ips\xE9m");
  const size_t decl_end = latin1.find("?>");
  ASSERT_NE(decl_end, std::string::npos);
  latin1.insert(decl_end, " encoding=\"ISO-8859-1\"");
  for (const std::string& xml : {utf16, latin1}) {
    Reader r(xml, 0);
    const Recording rec = Record(r);
    ASSERT_EQ(rec.results.back().substr(0, 5), "T-101");
    for (size_t i = 0; i < rec.results.size(); i += 13) {
      CheckFrom(r, rec, i, i % 1300 == 0 ? rec.results.size() : 6);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(SavedPositions, RestoringFarBackDoesNotRescan) {
  const std::string xml = IndexXml("testPages.pages");
  Reader r(xml, 0);
  const Recording rec = Record(r);
  // Find a step far into the document, then go back to the start and read a
  // little, then jump there: the reader must not read its way from the start.
  size_t far = rec.blocks.size() - 1;
  uint64_t offset = 0;
  for (; far > 0; --far) {
    std::memcpy(&offset, rec.blocks[far].reader_state + 24, 8);
    if (offset < 300000) break;
  }
  ASSERT_GT(offset, 200000u);
  VwSaveData zero{};
  ASSERT_EQ(UTXMLRestoreStateInfo(r.state, &zero), 0);
  Op next;
  DoStep(r, Op::kTag, &next);
  const uint64_t before = r.stream.bytes_read;
  CheckFrom(r, rec, far, 3);
  EXPECT_LT(r.stream.bytes_read - before, 140000u);
}

TEST(SavedPositions, ForeignBlocksNeverCrashAndFailTheNextCall) {
  const std::string xml = IndexXml("testPages.pages");
  Reader a(xml, 0);
  Reader b(xml, 0);
  const Recording rec = Record(a);
  const VwSaveData good = rec.blocks[rec.blocks.size() / 2];
  TagInfo tag{};
  uint32_t second = 0;
  // A position of another instance, even of the same document.
  EXPECT_EQ(UTXMLRestoreStateInfo(b.state, &good), kXmlForeignPosition);
  EXPECT_EQ(UTXMLReadNextTag(b.state, &tag, &second), kXmlForeignPosition);
  // Any changed bit.
  for (size_t bit = 0; bit < PAGES_READER_SAVED_STATE_SIZE * 8; ++bit) {
    VwSaveData bad = good;
    bad.reader_state[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    ASSERT_EQ(UTXMLRestoreStateInfo(a.state, &bad), kXmlForeignPosition)
        << "bit " << bit;
    ASSERT_EQ(UTXMLReadNextTag(a.state, &tag, &second), kXmlForeignPosition);
  }
  // Made-up bytes, including ones with the right first word.
  std::mt19937 rng(1234);
  for (int i = 0; i < 2000; ++i) {
    VwSaveData bad{};
    for (auto& byte : bad.reader_state) byte = static_cast<uint8_t>(rng());
    if (i % 2 == 0)
      std::memcpy(bad.reader_state, good.reader_state, 4 + 4 * (i % 8));
    const int16_t s = UTXMLRestoreStateInfo(a.state, &bad);
    ASSERT_EQ(s, kXmlForeignPosition);
    ASSERT_NE(UTXMLReadNextTag(a.state, &tag, &second), 0);
  }
  // A good block brings the reader back.
  CheckFrom(a, rec, rec.blocks.size() / 2, 50);
}

// The check value is FNV-1a of bytes 8 to 47 with 0x5bd1e995 mixed in, as
// a block is signed outside the reader (the filter's fuzzer forges
// positions so): a block of this reader with another of its positions
// copied in and signed so is taken back, at that position; one with bytes
// in its zero tail, signed so too, is not.
uint32_t SignedCheck(const VwSaveData& b) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 8; i < PAGES_READER_SAVED_STATE_SIZE; ++i) {
    h ^= b.reader_state[i];
    h *= 0x100000001b3ull;
  }
  return static_cast<uint32_t>(h ^ 0x5bd1e995u);
}

void Sign(VwSaveData* b) {
  const uint32_t check = SignedCheck(*b);
  std::memcpy(b->reader_state + 4, &check, 4);
}

TEST(SavedPositions, TheCheckValueIsFnv1aOfTheBlock) {
  const std::string xml = IndexXml("testPages.pages");
  Reader r(xml, 0);
  const Recording rec = Record(r);
  // Every block the reader wrote carries it.
  for (size_t i = 1; i < rec.blocks.size(); i += 97) {
    uint32_t check = 0;
    std::memcpy(&check, rec.blocks[i].reader_state + 4, 4);
    ASSERT_EQ(check, SignedCheck(rec.blocks[i])) << "block " << i;
  }
  // Bytes 24 to 39 (offset, node, mode, failure) of a later position in an
  // earlier block, signed again: the later position.
  const size_t early = rec.blocks.size() / 4;
  const size_t late = rec.blocks.size() / 2;
  VwSaveData forged = rec.blocks[early];
  std::memcpy(forged.reader_state + 24, rec.blocks[late].reader_state + 24, 16);
  Sign(&forged);
  Recording moved = rec;
  moved.blocks[late] = forged;
  CheckFrom(r, moved, late, 40);
  // Signed, but with a byte of the zero tail set: refused.
  for (size_t at = 40; at < PAGES_READER_SAVED_STATE_SIZE; ++at) {
    VwSaveData bad = rec.blocks[late];
    bad.reader_state[at] = 1;
    Sign(&bad);
    ASSERT_EQ(UTXMLRestoreStateInfo(r.state, &bad), kXmlForeignPosition)
        << "byte " << at;
  }
}

// A second reader over the same document, read as far, holds the same
// element paths under the same ids: only the instance's own mark tells the
// first reader's blocks from its own.
TEST(SavedPositions, AnotherReadersBlockFailsOverTheSamePaths) {
  const std::string xml = IndexXml("testPages.pages");
  Reader a(xml, 0);
  Reader b(xml, 0);
  const Recording rec_a = Record(a);
  const Recording rec_b = Record(b);
  ASSERT_EQ(rec_a.results, rec_b.results);
  ASSERT_GT(rec_a.blocks.size(), 10u);
  TagInfo tag{};
  uint32_t second = 0;
  for (size_t i :
       {size_t{1}, rec_a.blocks.size() / 2, rec_a.blocks.size() - 2}) {
    SCOPED_TRACE("block " + std::to_string(i));
    // Its own block of the same step brings b back there...
    ASSERT_EQ(UTXMLRestoreStateInfo(b.state, &rec_b.blocks[i]), 0);
    // ... a's of that step, naming the same path at the same offset, fails.
    EXPECT_EQ(UTXMLRestoreStateInfo(b.state, &rec_a.blocks[i]),
              kXmlForeignPosition);
    EXPECT_EQ(UTXMLReadNextTag(b.state, &tag, &second), kXmlForeignPosition);
  }
  // Each reader still takes its own blocks.
  CheckFrom(a, rec_a, rec_a.blocks.size() / 2, 20);
  CheckFrom(b, rec_b, rec_b.blocks.size() / 2, 20);
}

}  // namespace
}  // namespace pages::xmlreader
