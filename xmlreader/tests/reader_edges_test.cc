// reader_edges_test.cc: the edges of the reader's fast paths: names scanned
// in blocks and compared in whole words (at every length around a block and
// a word, split across refills, cut at the end of the data), the duplicate-
// attribute check on either side of its 16-attribute switch, prefixes
// resolved once per scope, TagIds found by hash, a path table that grows
// far past its first size, and a hash that names cannot be made to crowd
// into one slot.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "reader.h"
#include "xml_reader_service.h"

namespace pages::xmlreader {
namespace {

using pages::testing::MemoryStream;

// urn:t (7) names that are prefixes of one another, at the lengths where
// the word loads and the 16-byte scan change; urn:u (8) the same names under
// other TagIds.
const TagMapEntry kMapT[] = {
    {1, "a"},
    {2, "ab"},
    {3, "abc"},
    {4, "abcdefg"},
    {5, "abcdefgh"},
    {6, "abcdefghi"},
    {7, "abcdefghijklmno"},
    {8, "abcdefghijklmnop"},
    {9, "abcdefghijklmnopq"},
    {10, "x"},
};
const TagMapEntry kMapU[] = {{21, "a"}, {22, "abcdefgh"}, {23, "x"}};

struct Session {
  MemoryStream stream;
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  Session(std::string_view xml, uint32_t max_read) : stream(xml, max_read) {
    EXPECT_EQ(UTXMLInit(state, stream.host()), 0);
    EXPECT_EQ(UTXMLAddTagMap(state, "urn:t", 7, 7, kMapT,
                             sizeof kMapT / sizeof kMapT[0]),
              0);
    EXPECT_EQ(UTXMLAddTagMap(state, "urn:u", 8, 8, kMapU,
                             sizeof kMapU / sizeof kMapU[0]),
              0);
  }
  ~Session() { UTXMLDeInit(state); }
};

// One word per event: S<TagId>, E<TagId>, T (content, skipped), and
// !<status> for the status that ended the reading.
std::string ReadAll(Session& s) {
  std::string log;
  TagInfo tag{};
  uint32_t second = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    const int16_t st = UTXMLReadNextTag(s.state, &tag, &second);
    if (st == kXmlContentNext) {
      uint16_t buffer[64];
      uint32_t count = 0;
      while (UTXMLReadContent(s.state, 1, buffer, 64, &count) == 0 &&
             count != 0) {
      }
      log += "T ";
      continue;
    }
    if (st != 0) return log + "!" + std::to_string(st);
    log += (tag.flags & PAGES_TAG_FLAG_END ? "E" : "S") +
           std::to_string(tag.tag_id) + " ";
  }
  return log + "!loop";
}

std::string ReadAll(std::string_view xml, uint32_t max_read) {
  Session s(xml, max_read);
  return ReadAll(s);
}

std::string Attribute(Session& s, uint32_t ns, const char* local) {
  const uint16_t* value = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(UTXMLGetAttribute(s.state, ns, local, &value, &length), 0);
  if (value == nullptr) return "-";
  std::string out;
  for (uint32_t i = 0; i + 1 < length; ++i)
    out.push_back(static_cast<char>(value[i]));
  return out;
}

// A name of n bytes that uses every kind of name byte.
std::string NameOf(size_t n) {
  static const char kBytes[] = "aZ09-._\xC3\xA9yQ";
  std::string name = "n";
  while (name.size() < n) name.push_back(kBytes[name.size() % 11]);
  name.resize(n);
  // Never end inside a two-byte sequence: its second byte alone is no
  // worse for the reader, but keep the names plain UTF-8.
  if (static_cast<unsigned char>(name.back()) == 0xC3) name.back() = 'z';
  return name;
}

constexpr uint32_t kReadSizes[] = {0, 1, 3, 7, 15, 16, 17};

TEST(ReaderNameEdges, EveryLengthAroundABlockAtEveryReadSize) {
  for (size_t n = 1; n <= 40; ++n) {
    const std::string name = NameOf(n);
    // The name at offsets from the document's start up to a block, so that
    // refills cut it at each of its bytes (the padding is a line break and
    // spaces: no content).
    for (size_t pad = 0; pad < 18; pad += 5) {
      const std::string xml =
          "<r>" + (pad == 0 ? "" : "\n" + std::string(pad - 1, ' ')) + "<" +
          name + " " + name + "='v'>t</" + name + "><" + name + "/></r>";
      for (uint32_t r : kReadSizes) {
        SCOPED_TRACE("length " + std::to_string(n) + ", pad " +
                     std::to_string(pad) + ", bytes per read " +
                     std::to_string(r));
        EXPECT_EQ(ReadAll(xml, r), "S0 S0 T E0 S0 E0 E0 !-101");
      }
    }
  }
}

TEST(ReaderNameEdges, EndTagDifferingAtAnyByteOrLengthIsCaught) {
  for (size_t n = 1; n <= 34; ++n) {
    const std::string name = NameOf(n);
    std::vector<std::string> wrong;
    for (size_t k = 0; k < n; ++k) {
      std::string w = name;
      w[k] = w[k] == 'q' ? 'r' : 'q';
      wrong.push_back(w);
    }
    wrong.push_back(name + "q");
    if (n > 1) wrong.push_back(name.substr(0, n - 1));
    for (const std::string& w : wrong) {
      for (uint32_t r : {0u, 1u, 16u}) {
        SCOPED_TRACE(name + " closed by " + w + ", bytes per read " +
                     std::to_string(r));
        EXPECT_EQ(ReadAll("<r><" + name + "></" + w + "></r>", r),
                  "S0 S0 !-109");
      }
    }
  }
}

TEST(ReaderNameEdges, DataEndingInsideANameIsTruncation) {
  for (size_t n = 1; n <= 34; ++n) {
    const std::string name = NameOf(n);
    for (uint32_t r : kReadSizes) {
      SCOPED_TRACE("length " + std::to_string(n) + ", bytes per read " +
                   std::to_string(r));
      EXPECT_EQ(ReadAll("<r><" + name, r), "S0 !-107");
      EXPECT_EQ(ReadAll("<r><a " + name, r), "S0 !-107");
      EXPECT_EQ(ReadAll("<r><a></" + name, r), "S0 S0 !-107");
    }
  }
}

TEST(ReaderNameEdges, TagIdsOfNamesThatArePrefixesOfOneAnother) {
  // Each name of the map, one byte shorter and one longer than it, in both
  // namespaces: only the exact name has the map's TagId.
  std::string xml = "<r xmlns:t='urn:t' xmlns:u='urn:u'>";
  std::string want = "S0 ";
  for (const TagMapEntry& e : kMapT) {
    const std::string name = e.local_name;
    xml += "<t:" + name + "/><t:" + name + "z/><u:" + name + "/>";
    uint32_t u = 0;
    for (const TagMapEntry& f : kMapU)
      if (name == f.local_name) u = f.tag_id;
    const std::string id = std::to_string(e.tag_id);
    want += "S" + id + " E" + id + " S0 E0 S" + std::to_string(u) + " E" +
            std::to_string(u) + " ";
    if (name.size() > 1) {
      const std::string shorter = name.substr(0, name.size() - 1);
      bool named = false;
      for (const TagMapEntry& f : kMapT) named |= shorter == f.local_name;
      if (!named) {
        xml += "<t:" + shorter + "/>";
        want += "S0 E0 ";
      }
    }
  }
  xml += "</r>";
  want += "E0 !-101";
  for (uint32_t r : {0u, 1u, 5u}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(ReadAll(xml, r), want);
  }
}

// --- duplicate attributes on either side of 16 -----------------------------

// A start tag with count attributes a0..; the attribute at index dup_of is
// repeated in place of the one at index at (-1: none).
std::string TagWithAttributes(int count, int at, int dup_of,
                              const std::string& stem) {
  std::string tag = "<e";
  for (int i = 0; i < count; ++i) {
    const int k = i == at ? dup_of : i;
    tag += " " + stem + std::to_string(k) + "='" + std::to_string(i) + "'";
  }
  return tag + "/>";
}

TEST(ReaderAttributeEdges, DuplicatesFoundAtEveryPlaceAroundSixteen) {
  // Stems of 1 byte, and of 16 and 17 bytes so that the names differ only
  // past the 16th byte.
  for (const std::string& stem :
       {std::string("a"), std::string("abcdefghijklmnop"),
        std::string("abcdefghijklmnopq")}) {
    for (int count : {2, 15, 16, 17, 18}) {
      SCOPED_TRACE(stem + ", " + std::to_string(count) + " attributes");
      EXPECT_EQ(
          ReadAll("<r>" + TagWithAttributes(count, -1, 0, stem) + "</r>", 0),
          "S0 S0 E0 E0 !-101");
      for (const auto& [at, of] :
           std::vector<std::pair<int, int>>{{count - 1, 0},
                                            {count - 1, count - 2},
                                            {1, 0},
                                            {count / 2, 0}}) {
        SCOPED_TRACE("attribute " + std::to_string(at) + " repeats " +
                     std::to_string(of));
        EXPECT_EQ(
            ReadAll("<r>" + TagWithAttributes(count, at, of, stem) + "</r>", 0),
            "S0 !-114");
      }
    }
  }
}

TEST(ReaderAttributeEdges, NamespacedDuplicatesAtSixteenAndSeventeen) {
  // p and q name one URI, so p:k and q:k are one attribute; p:k and u:k are
  // two, and so are p:k and an unprefixed k.
  for (int count : {16, 17}) {
    for (const auto& [second, want] :
         std::vector<std::pair<std::string, std::string>>{
             {"q:k", "S0 !-114"},
             {"u:k", "S0 S0 E0 E0 !-101"},
             {"k", "S0 S0 E0 E0 !-101"}}) {
      SCOPED_TRACE(std::to_string(count) + " attributes, p:k and " + second);
      std::string xml =
          "<r xmlns:p='urn:t' xmlns:q='urn:t' xmlns:u='urn:u'><e p:k='1'";
      for (int i = 2; i < count; ++i) xml += " f" + std::to_string(i) + "='x'";
      xml += " " + second + "='2'/></r>";
      EXPECT_EQ(ReadAll(xml, 0), want);
    }
  }
}

TEST(ReaderAttributeEdges, AttributesPastSixteenAreAllFound) {
  for (int count : {15, 16, 17, 18}) {
    SCOPED_TRACE(count);
    std::string xml = "<r xmlns:p='urn:t'><e";
    for (int i = 0; i < count; ++i)
      xml += " abcdefghijklmnop" + std::to_string(i % 10) +
             (i >= 10 ? "z" : "") + "='" + std::to_string(i) + "'";
    xml += " p:abcdefghijklmnopq='ns'/></r>";
    Session s(xml, 0);
    TagInfo tag{};
    uint32_t second = 0;
    ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
    ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
    for (int i = 0; i < count; ++i) {
      const std::string name =
          "abcdefghijklmnop" + std::to_string(i % 10) + (i >= 10 ? "z" : "");
      EXPECT_EQ(Attribute(s, 0, name.c_str()), std::to_string(i)) << name;
    }
    EXPECT_EQ(Attribute(s, 7, "abcdefghijklmnopq"), "ns");
    EXPECT_EQ(Attribute(s, 0, "abcdefghijklmnopq"), "-");
  }
}

// --- prefixes resolved per scope -------------------------------------------

TEST(ReaderPrefixEdges, RebindingsInChildrenAndSiblingsAndTheDefault) {
  // Every element says by its TagId which URI its prefix or the default
  // namespace names there: urn:t gives a=1, x=10; urn:u gives a=21, x=23.
  const std::string xml =
      "<r xmlns='urn:t' xmlns:p='urn:t'>"
      "<a/><p:x/>"                                        // 1 10
      "<x xmlns='urn:u'><a/><p:a/></x>"                   // 23 21 1
      "<a/>"                                              // 1 (default back)
      "<x xmlns:p='urn:u'><p:a/><x xmlns=''/><p:x/></x>"  // 10 21 0 23
      "<p:a/>"                                            // 1 (p back)
      "<x xmlns:p='urn:u'><p:x/></x>"               // 10 23: a sibling again
      "<a xmlns='' xmlns:p='urn:u'><a/><p:a/></a>"  // 0 0 21
      "<p:x/><a/></r>";                             // 10 1
  const char* want =
      "S0 S1 E1 S10 E10 S23 S21 E21 S1 E1 E23 S1 E1 S10 S21 E21 S0 E0 S23 E23 "
      "E10 S1 E1 S10 S23 E23 E10 S0 S0 E0 S21 E21 E0 S10 E10 S1 E1 E0 !-101";
  for (uint32_t r : {0u, 1u, 7u}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(ReadAll(xml, r), want);
  }
}

TEST(ReaderPrefixEdges, PrefixesAlikeInTheirFirstEightBytes) {
  // Prefixes of 7, 8 and 9 bytes and ones of equal length that differ in
  // one byte, bound to different URIs in one scope.
  const std::string xml =
      "<r xmlns:abcdefg='urn:t' xmlns:abcdefgh='urn:u' xmlns:abcdefghi='urn:t'"
      " xmlns:abcdefgi='urn:t' xmlns:bbcdefgh='urn:t'>"
      "<abcdefgh:a/><abcdefghi:a/><abcdefg:a/><abcdefgh:a/><abcdefgi:a/>"
      "<bbcdefgh:a/><abcdefgh:a/><abcdefghi:a/></r>";
  const char* want =
      "S0 S21 E21 S1 E1 S1 E1 S21 E21 S1 E1 S1 E1 S21 E21 S1 E1 E0 !-101";
  for (uint32_t r : {0u, 3u}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(ReadAll(xml, r), want);
  }
}

TEST(ReaderPrefixEdges, RestoresBetweenScopesGiveEachItsBindings) {
  // p changes meaning in each sibling; positions saved before each of them
  // are put back in another order, and the elements read there must resolve
  // as they did the first time.
  std::string xml = "<r xmlns:p='urn:t'>";
  for (int i = 0; i < 6; ++i) {
    xml += i % 2 ? "<b xmlns:p='urn:u' xmlns='urn:u'><p:x/><a/></b>"
                 : "<b xmlns='urn:t'><p:x/><a/></b>";
  }
  xml += "<p:a/></r>";
  for (uint32_t r : {0u, 2u}) {
    SCOPED_TRACE(r);
    Session s(xml, r);
    TagInfo tag{};
    uint32_t second = 0;
    ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);
    std::vector<VwSaveData> before(7);
    std::vector<std::string> seen(7);
    auto next_four = [&] {
      std::string out;
      for (int k = 0; k < 4; ++k) {
        const int16_t st = UTXMLReadNextTag(s.state, &tag, &second);
        out += std::to_string(st) + ":" + std::to_string(tag.tag_id) + " ";
      }
      return out;
    };
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(UTXMLGetStateInfo(s.state, &before[i]), 0);
      seen[i] = next_four();  // b, p:x, </p:x>, a
      ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);  // </a>
      ASSERT_EQ(UTXMLReadNextTag(s.state, &tag, &second), 0);  // </b>
    }
    EXPECT_EQ(seen[0], "0:0 0:10 0:10 0:1 ");
    EXPECT_EQ(seen[1], "0:0 0:23 0:23 0:21 ");
    for (int i : {5, 0, 3, 2, 1, 4, 1, 0}) {
      SCOPED_TRACE(i);
      ASSERT_EQ(UTXMLRestoreStateInfo(s.state, &before[i]), 0);
      EXPECT_EQ(next_four(), seen[i]);
    }
  }
}

// --- TagIds ----------------------------------------------------------------

TEST(ReaderTagMapEdges, TheFirstMapThatNamesATagWins) {
  MemoryStream m(
      "<r xmlns='urn:w'><a/><b/><c/><d/><q:a xmlns:q='urn:v'/><e/><a/></r>");
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  ASSERT_EQ(UTXMLInit(state, m.host()), 0);
  // In one map the first entry of a name wins; a later map for the same
  // URI adds only what the earlier ones lack; another URI is apart.
  const TagMapEntry first[] = {{1, "a"}, {2, "b"}, {3, "a"}};
  const TagMapEntry second_map[] = {{11, "a"}, {12, "c"}, {13, "b"}};
  const TagMapEntry other[] = {{21, "a"}};
  ASSERT_EQ(UTXMLAddTagMap(state, "urn:w", 5, 5, first, 3), 0);
  ASSERT_EQ(UTXMLAddTagMap(state, "urn:w", 6, 6, second_map, 3), 0);
  ASSERT_EQ(UTXMLAddTagMap(state, "urn:v", 9, 9, other, 1), 0);
  std::string log;
  TagInfo tag{};
  uint32_t second = 0;
  auto start = [&] {
    int16_t st;
    while ((st = UTXMLReadNextTag(state, &tag, &second)) == 0 &&
           (tag.flags & PAGES_TAG_FLAG_END) != 0) {
    }
    log += std::to_string(st) + ":" + std::to_string(tag.tag_id) + " ";
  };
  for (int i = 0; i < 5; ++i) start();  // r a b c d
  // A map added after reading began: paths met already learn from it, but
  // the names the earlier maps give keep their TagIds.
  const TagMapEntry late[] = {{31, "d"}, {32, "e"}, {33, "a"}, {34, "r"}};
  ASSERT_EQ(UTXMLAddTagMap(state, "urn:w", 7, 7, late, 4), 0);
  for (int i = 0; i < 3; ++i) start();  // q:a e a
  EXPECT_EQ(log, "0:0 0:1 0:2 0:12 0:0 0:21 0:32 0:1 ");
  UTXMLDeInit(state);
}

TEST(ReaderTagMapEdges, AMapWithANullNameIsRefusedWhole) {
  // Its names before the null one are not added either, and its number
  // names no namespace: a later map gives the names their TagIds.
  MemoryStream m("<r xmlns='urn:w' xmlns:w='urn:w' w:s='1'><a/><b/></r>");
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  ASSERT_EQ(UTXMLInit(state, m.host()), 0);
  const TagMapEntry bad[] = {{1, "r"}, {2, "a"}, {3, nullptr}, {4, "b"}};
  const TagMapEntry good[] = {{12, "a"}, {14, "b"}};
  EXPECT_EQ(UTXMLAddTagMap(state, "urn:w", 5, 5, bad, 4), kXmlBadArgument);
  ASSERT_EQ(UTXMLAddTagMap(state, "urn:w", 6, 6, good, 2), 0);
  TagInfo tag{};
  uint32_t second = 0;
  std::string log;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);
    log += std::to_string(tag.tag_id) + " ";
    if (i == 0) {
      const uint16_t* value = nullptr;
      uint32_t length = 0;
      // Number 5 was never registered: nothing is found under it; under 6
      // the same attribute is.
      ASSERT_EQ(UTXMLGetAttribute(state, 5, "s", &value, &length), 0);
      EXPECT_EQ(value, nullptr);
      ASSERT_EQ(UTXMLGetAttribute(state, 6, "s", &value, &length), 0);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(length, 2u);
    }
    if (i > 0) {
      ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);  // its end
    }
  }
  EXPECT_EQ(log, "0 12 14 ");
  UTXMLDeInit(state);
}

TEST(ReaderTagMapEdges, ManyNamesAndManyPathsKeepTheirTagIds) {
  // Far more names than the first TagId table and more paths than the first
  // path table holds, each named twice (the second map loses), then every
  // path met again.
  constexpr int kNames = 12000;
  std::vector<std::string> names;
  std::vector<TagMapEntry> map, again;
  names.reserve(kNames);
  for (int i = 0; i < kNames; ++i) names.push_back("n" + std::to_string(i));
  for (int i = 0; i < kNames; ++i) {
    if (i % 3 == 2) continue;  // every third name in no map
    map.push_back({static_cast<uint32_t>(1000 + i), names[i].c_str()});
    again.push_back({static_cast<uint32_t>(50000 + i), names[i].c_str()});
  }
  std::string xml = "<r xmlns='urn:m'>";
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < kNames; ++i) xml += "<" + names[i] + "/>";
  xml += "</r>";
  MemoryStream m(xml);
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  ASSERT_EQ(UTXMLInit(state, m.host()), 0);
  ASSERT_EQ(UTXMLAddTagMap(state, "urn:m", 5, 5, map.data(),
                           static_cast<uint32_t>(map.size())),
            0);
  ASSERT_EQ(UTXMLAddTagMap(state, "urn:m", 6, 6, again.data(),
                           static_cast<uint32_t>(again.size())),
            0);
  TagInfo tag{};
  uint32_t second = 0;
  ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);
  int wrong = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kNames; ++i) {
      ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0) << i;
      const uint32_t want = i % 3 == 2 ? 0 : 1000 + i;
      if (tag.tag_id != want) ++wrong;
      ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0) << i;
      if (tag.tag_id != want) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(UTXMLReadNextTag(state, &tag, &second), 0);
  EXPECT_EQ(UTXMLReadNextTag(state, &tag, &second), kXmlEndOfData);
  UTXMLDeInit(state);
}

// --- the hash of names and paths --------------------------------------------

// The slots of a table of 8192 that the keys fall into.
size_t SlotsUsed(const std::vector<std::string>& keys) {
  std::set<uint64_t> slots;
  for (const std::string& k : keys)
    slots.insert(HashKey(k.data(), k.size()) & 8191);
  return slots.size();
}

TEST(ReaderHashEdges, KeysAlikeButForTheirLastBytesSpreadOverTheSlots) {
  // 4096 keys that differ only in their last two bytes: spread at random
  // they take about 3200 slots of 8192; a hash whose last step leaves the
  // top bytes of the last word out of the low bits puts them in a handful.
  static const char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  for (size_t length : {8u, 15u, 16u, 24u}) {
    std::vector<std::string> keys;
    for (int a = 0; a < 64; ++a) {
      for (int b = 0; b < 64; ++b) {
        std::string k(length - 2, 'n');
        k.push_back(kAlphabet[a]);
        k.push_back(kAlphabet[b]);
        keys.push_back(k);
      }
    }
    EXPECT_GT(SlotsUsed(keys), 2048u) << length << " bytes";
  }
}

TEST(ReaderHashEdges, KeysMadeToCollideUnderAKnownStartDoNot) {
  // Keys of two words made so that the second cancels what the first left,
  // as a document can be made against a hash that starts from a known
  // value: here they would all have one hash. From the process's secret
  // start they spread as any keys do (about 1770 slots of 8192).
  std::vector<std::string> keys;
  for (uint64_t i = 0; i < 2048; ++i) {
    const uint64_t w0 = 0x6161616161610000ull | i;
    uint64_t h = (0x9E3779B97F4A7C15ull ^ 16) ^ w0;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    std::string k(16, '\0');
    std::memcpy(&k[0], &w0, 8);
    std::memcpy(&k[8], &h, 8);
    keys.push_back(k);
  }
  EXPECT_GT(SlotsUsed(keys), 1024u);
}

}  // namespace
}  // namespace pages::xmlreader
