// skip_test.cc: a skipped subtree is checked as closely as one read tag by
// tag, though its elements get no paths: the same failure for every kind of
// damage inside it, its namespace declarations gone once it ends, and
// positions saved around it that restore.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "memory_stream.h"
#include "reader.h"

namespace pages::xmlreader {
namespace {

using pages::testing::MemoryStream;

const TagMapEntry kMapT[] = {{1, "a"}, {2, "s"}, {3, "t"}, {4, "x"}};
const TagMapEntry kMapU[] = {{21, "a"}, {22, "s"}, {23, "t"}, {24, "x"}};

struct Session {
  std::string xml;  // the stream reads it in place
  MemoryStream stream;
  Reader reader;
  Session(std::string text, uint32_t max_read, const Limits& limits = Limits())
      : xml(std::move(text)),
        stream(xml, max_read),
        reader(stream.host(), limits) {
    EXPECT_EQ(reader.AddTagMap("urn:t", 7, kMapT, 4), 0);
    EXPECT_EQ(reader.AddTagMap("urn:u", 8, kMapU, 4), 0);
  }
};

// Passes over content that a 101 announced: 0, or the failure in it.
int16_t PassContent(Reader& r) {
  uint16_t buffer[8];
  uint32_t count = 0;
  int16_t c;
  while ((c = r.ReadContent(buffer, 8, &count)) == 0 && count != 0) {
  }
  return c;
}

// Reads every tag to the end: one word per event, S<TagId>, E<TagId>, T,
// then !<status>; with depths, each tag's depth after an @.
std::string ReadAll(Reader& r, bool depths = false) {
  std::string log;
  TagInfo tag{};
  for (int guard = 0; guard < 100000; ++guard) {
    const int16_t st = r.ReadNextTag(&tag);
    if (st == kXmlContentNext) {
      const int16_t c = PassContent(r);
      if (c != 0) return log + "T !" + std::to_string(c);
      log += "T ";
      continue;
    }
    if (st != 0) return log + "!" + std::to_string(st);
    log += (tag.flags & PAGES_TAG_FLAG_END ? "E" : "S") +
           std::to_string(tag.tag_id) +
           (depths ? "@" + std::to_string(tag.reader3) : "") + " ";
  }
  return log + "!loop";
}

// Reads to the first start tag at depth 2 and skips it; the status of the
// skip, then what reading on gives.
std::string SkipFirstChild(Reader& r) {
  TagInfo tag{};
  for (int guard = 0; guard < 1000; ++guard) {
    const int16_t st = r.ReadNextTag(&tag);
    if (st == kXmlContentNext) continue;
    if (st != 0) return "no child !" + std::to_string(st);
    if ((tag.flags & PAGES_TAG_FLAG_END) == 0 && tag.reader3 == 2) break;
  }
  const int16_t skipped = r.SkipTag(tag);
  return "skip " + std::to_string(skipped) + " then " + ReadAll(r);
}

constexpr uint32_t kReadSizes[] = {0, 1, 3, 17};

// The root binds p and q to urn:t; the damage sits inside <s>, the first
// child, which is skipped.
TEST(SkipTag, DamageInsideTheSubtreeFailsAsWhenReadTagByTag) {
  struct Case {
    const char* inside;
    int16_t status;
  };
  const Case kCases[] = {
      {"<a><b></a></b>", kXmlMismatchedEndTag},
      {"<a></b>", kXmlMismatchedEndTag},
      {"<a></ab>", kXmlMismatchedEndTag},
      {"<ab></a>", kXmlMismatchedEndTag},
      {"<p:a></q:a>", kXmlMismatchedEndTag},
      {"<z:a/>", kXmlUndeclaredPrefix},
      {"<a z:b='1'/>", kXmlUndeclaredPrefix},
      {"<a xmlns:z='urn:u'/><z:b/>", kXmlUndeclaredPrefix},
      {"<a b='1' b='2'/>", kXmlDuplicateAttribute},
      {"<a p:b='1' q:b='2'/>", kXmlDuplicateAttribute},
      {"<a xmlns:z='urn:t' p:b='1' z:b='2'/>", kXmlDuplicateAttribute},
      {"<a xmlns:z='urn:z' xmlns:z='urn:y'/>", kXmlDuplicateAttribute},
      {"<a:b:c/>", kXmlBadMarkup},
      {"<:a/>", kXmlBadMarkup},
      {"<a: />", kXmlBadMarkup},
      {"<xmlns:a/>", kXmlBadMarkup},
      {"<a b:c:d='1'/>", kXmlBadMarkup},
      {"<a p:='1'/>", kXmlBadMarkup},
      {"<a :b='1'/>", kXmlBadMarkup},
      {"<a xmlns:z=''/>", kXmlBadMarkup},
      {"<a xmlns:xml='urn:z'/>", kXmlBadMarkup},
      {"<a xmlns:xmlns='urn:z'/>", kXmlBadMarkup},
      {"<a xmlns='http://www.w3.org/2000/xmlns/'/>", kXmlBadMarkup},
      {"<z:a xmlns:z='urn:z' xmlns:y=''/>", kXmlBadMarkup},
      {"<a b='<'/>", kXmlBadMarkup},
      {"<a b=1/>", kXmlBadMarkup},
      {"<1a/>", kXmlBadMarkup},
      {"<!x>", kXmlBadMarkup},
      {"<a b='&bogus;'/>", kXmlUndefinedEntity},
      {"x&bogus;y", kXmlUndefinedEntity},
      {"<a>&#0;</a>", kXmlBadCharRef},
      {"<a b='&#xD800;'/>", kXmlBadCharRef},
  };
  for (const Case& c : kCases) {
    const std::string xml = std::string("<r xmlns:p='urn:t' xmlns:q='urn:t'>") +
                            "<s>" + c.inside + "</s><t/></r>";
    for (uint32_t max_read : kReadSizes) {
      SCOPED_TRACE(std::string(c.inside) + " read " + std::to_string(max_read));
      Session by_tag(xml, max_read);
      const std::string read = ReadAll(by_tag.reader);
      const std::string failed = "!" + std::to_string(c.status);
      ASSERT_EQ(read.substr(read.size() - failed.size()), failed) << read;
      Session skipped(xml, max_read);
      EXPECT_EQ(SkipFirstChild(skipped.reader),
                "skip " + std::to_string(c.status) + " then " + failed);
    }
  }
}

// Names that begin as a declaration's or as the prefix xmlns does, but are
// neither, are plain names, read tag by tag and skipped alike.
TEST(SkipTag, NamesThatOnlyBeginLikeXmlnsArePlain) {
  const std::string inside =
      "<a xmlnsx='1' xmlns-y='2'/><xmlnsx:a xmlns:xmlnsx='urn:t'/>"
      "<a p:xmlns='3'/>";
  const std::string xml =
      std::string("<r xmlns:p='urn:t'><s>") + inside + "</s><t/></r>";
  for (uint32_t max_read : kReadSizes) {
    SCOPED_TRACE(max_read);
    Session by_tag(xml, max_read);
    const std::string read = ReadAll(by_tag.reader);
    EXPECT_EQ(read.substr(read.size() - 5), "!-101") << read;
    Session skipped(xml, max_read);
    const std::string after = SkipFirstChild(skipped.reader);
    EXPECT_EQ(after.substr(0, 7), "skip 0 ") << after;
    EXPECT_EQ(after.substr(after.size() - 5), "!-101") << after;
    Session s("<r><a xmlnsx='v'/></r>", max_read);
    TagInfo tag{};
    ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);
    ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);
    const uint16_t* value = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(s.reader.GetAttribute(0, "xmlnsx", &value, &length), 0);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(value[0], 'v');
  }
}

// Names are scanned 16 bytes at a time: a colon in any place of a long
// name, alone or with another, is found, in an element's name and in an
// attribute's, read tag by tag and skipped alike.
TEST(SkipTag, ColonsAnywhereInNamesOfAnyLength) {
  int checked = 0;
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t first = 0; first <= length; ++first) {
      for (size_t gap : {size_t{0}, size_t{1}, size_t{7}, size_t{16}}) {
        if (first == length && gap != 0) continue;  // first == length: none
        std::string name(length, 'n');
        int colons = 0;
        if (first < length) name[first] = ':', ++colons;
        if (gap != 0 && first + gap < length) name[first + gap] = ':', ++colons;
        // No prefix of n's is declared.
        int16_t expected = 0;
        if (colons == 2 || (colons == 1 && (first == 0 || first + 1 == length)))
          expected = kXmlBadMarkup;
        else if (colons == 1)
          expected = kXmlUndeclaredPrefix;
        const std::string end =
            expected == 0 ? "" : "!" + std::to_string(expected);
        for (const std::string& inside :
             {"<" + name + "/>", "<a " + name + "='1'/>"}) {
          SCOPED_TRACE(inside);
          const std::string xml =
              "<r xmlns='urn:t'><s>" + inside + "</s><t/></r>";
          Session by_tag(xml, 0);
          const std::string read = ReadAll(by_tag.reader);
          if (expected == 0) {
            EXPECT_EQ(read.substr(read.size() - 5), "!-101") << read;
          } else {
            EXPECT_EQ(read.substr(read.size() - end.size()), end) << read;
          }
          Session skipped(xml, 0);
          EXPECT_EQ(SkipFirstChild(skipped.reader),
                    expected == 0
                        ? std::string("skip 0 then S3 E3 E0 !-101")
                        : "skip " + std::to_string(expected) + " then " + end);
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 3000);
}

TEST(SkipTag, TruncationAtEveryPointInsideTheSubtree) {
  const std::string xml =
      "<r xmlns:p='urn:t'><s><p:a b='1'><!-- c --><?pi x?>te&amp;xt"
      "<![CDATA[d]]><x xmlns:z='urn:u' z:y='2'/></p:a></s><t/></r>";
  const size_t first = xml.find("<s>") + 3;
  const size_t last = xml.find("</s>") + 4;
  for (size_t cut = first; cut < last; ++cut) {
    SCOPED_TRACE(cut);
    Session by_tag(xml.substr(0, cut), 3);
    const std::string read = ReadAll(by_tag.reader);
    const int16_t status =
        static_cast<int16_t>(std::stoi(read.substr(read.rfind('!') + 1)));
    EXPECT_LT(status, 0);
    EXPECT_NE(status, kXmlEndOfData);
    Session skipped(xml.substr(0, cut), 3);
    EXPECT_EQ(
        SkipFirstChild(skipped.reader),
        "skip " + std::to_string(status) + " then !" + std::to_string(status));
  }
}

TEST(SkipTag, DepthLimitCountsTheSkippedElements) {
  Limits limits;
  limits.max_depth = 5;
  {
    Session s("<r><s><a><b><c/></b></a></s><t/></r>", 0, limits);
    EXPECT_EQ(SkipFirstChild(s.reader), "skip 0 then S0 E0 E0 !-101");
  }
  {
    Session s("<r><s><a><b><c><d/></c></b></a></s></r>", 0, limits);
    EXPECT_EQ(SkipFirstChild(s.reader), "skip -115 then !-115");
  }
}

TEST(SkipTag, DeclarationsInsideTheSubtreeEndWithIt) {
  // Inside: z is declared, p is bound to another namespace, the default
  // namespace is set. After it the root's bindings hold again.
  const std::string inside =
      "<s><a xmlns:z='urn:u' xmlns:p='urn:u' xmlns='urn:u'><z:a/><p:a/><a/>"
      "</a></s>";
  for (uint32_t max_read : kReadSizes) {
    SCOPED_TRACE(max_read);
    {
      Session s("<r xmlns:p='urn:t'>" + inside + "<p:a/><x/></r>", max_read);
      EXPECT_EQ(SkipFirstChild(s.reader), "skip 0 then S1 E1 S0 E0 E0 !-101");
    }
    {
      Session s("<r xmlns:p='urn:t'>" + inside + "<z:a/></r>", max_read);
      EXPECT_EQ(SkipFirstChild(s.reader), "skip 0 then !-111");
    }
    {
      // The skipped element's own declarations are in force inside it.
      Session s(
          "<r><s xmlns:p='urn:t' xmlns:q='urn:t'><a p:b='1' q:b='2'/></s></r>",
          max_read);
      EXPECT_EQ(SkipFirstChild(s.reader), "skip -114 then !-114");
    }
  }
}

// A skip given an element further up than the one read last: the
// elements below it end inside the skip, and their declarations with them.
TEST(SkipTag, OfAnAncestorLetsTheDeclarationsBelowItEnd) {
  struct Case {
    const char* rest;  // after <s><a xmlns:z='urn:u'>
    const char* outcome;
  };
  const Case kCases[] = {
      {"<z:b/></a><c z:d='1'/></s><t/></r>", "skip -111 then !-111"},
      {"<z:b/></a><z:c/></s><t/></r>", "skip -111 then !-111"},
      {"<z:b><z:c/></z:b></a><z:c/></s><t/></r>", "skip -111 then !-111"},
      {"<z:b/></a><c xmlns:y='urn:t' y:e='1' p:e='2'/></s><t/></r>",
       "skip -114 then !-114"},
      {"<z:b/></a><c xmlns:y='urn:u' y:e='1' p:e='2'/></s><t/></r>",
       "skip 0 then S0 E0 E0 !-101"},
      {"<z:b p:e='1' z:e='2'/></a><p:c p:e='3'/></s><t/></r>",
       "skip 0 then S0 E0 E0 !-101"},
  };
  for (const Case& c : kCases) {
    for (uint32_t max_read : kReadSizes) {
      SCOPED_TRACE(std::string(c.rest) + " read " + std::to_string(max_read));
      Session s(
          std::string("<r xmlns:p='urn:t'><s><a xmlns:z='urn:u'>") + c.rest,
          max_read);
      TagInfo root{}, skipped{}, inner{};
      ASSERT_EQ(s.reader.ReadNextTag(&root), 0);
      ASSERT_EQ(s.reader.ReadNextTag(&skipped), 0);
      ASSERT_EQ(s.reader.ReadNextTag(&inner), 0);
      const int16_t status = s.reader.SkipTag(skipped);
      EXPECT_EQ("skip " + std::to_string(status) + " then " + ReadAll(s.reader),
                c.outcome);
    }
  }
}

// The prefixes a skip resolves are kept for the next skip on a path of the
// same declarations, and only there: a skip under an element that binds qq
// to p's namespace finds the two attributes the same; one under an element
// that leaves p undeclared finds it so.
TEST(SkipTag, PrefixesKeptFromASkipHoldOnlyInTheirScope) {
  struct Case {
    const char* second;  // the declarations of the second s
    const char* outcome;
  };
  const Case kCases[] = {
      {"xmlns:p='urn:t' xmlns:qq='urn:u'", "skip 0 skip 0"},
      {"xmlns:p='urn:t' xmlns:qq='urn:t'", "skip 0 skip -114"},
      {"xmlns:qq='urn:u'", "skip 0 skip -111"},
      {"xmlns:p='urn:u' xmlns:qq='urn:t'", "skip 0 skip 0"},
  };
  // p and qq are kept apart (the skip keeps a few prefixes, by their bytes).
  const std::string x = "<x><q p:z='1' qq:z='2'/><q qq:y='3' p:y='4'/></x>";
  for (const Case& c : kCases) {
    for (uint32_t max_read : kReadSizes) {
      SCOPED_TRACE(std::string(c.second) + " read " + std::to_string(max_read));
      Session s("<r><s xmlns:p='urn:t' xmlns:qq='urn:u'>" + x + "</s><s " +
                    c.second + ">" + x + "</s></r>",
                max_read);
      TagInfo tag{};
      ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);  // <r>
      ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);  // <s>
      ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);  // <x>
      std::string outcome = "skip " + std::to_string(s.reader.SkipTag(tag));
      ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);  // </s>
      ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);  // <s>
      ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);  // <x>
      outcome += " skip " + std::to_string(s.reader.SkipTag(tag));
      EXPECT_EQ(outcome, c.outcome);
    }
  }
}

TEST(SkipTag, PositionsSavedAroundASkipRestore) {
  const std::string xml =
      "<r xmlns:p='urn:t'><s><p:a xmlns:q='urn:u'><q:x/></p:a></s>"
      "<p:t>text</p:t><p:x/></r>";
  for (uint32_t max_read : kReadSizes) {
    SCOPED_TRACE(max_read);
    Session s(xml, max_read);
    TagInfo root{}, child{};
    ASSERT_EQ(s.reader.ReadNextTag(&root), 0);
    ASSERT_EQ(s.reader.ReadNextTag(&child), 0);
    uint8_t before[PAGES_READER_SAVED_STATE_SIZE];
    ASSERT_EQ(s.reader.GetState(before), 0);
    ASSERT_EQ(s.reader.SkipTag(child), 0);
    uint8_t after[PAGES_READER_SAVED_STATE_SIZE];
    ASSERT_EQ(s.reader.GetState(after), 0);
    const std::string rest = ReadAll(s.reader);
    EXPECT_EQ(rest, "S3 T E3 S4 E4 E0 !-101");
    ASSERT_EQ(s.reader.RestoreState(after), 0);
    EXPECT_EQ(ReadAll(s.reader), rest);
    // Back inside <s>: its subtree is read tag by tag now, or skipped again.
    ASSERT_EQ(s.reader.RestoreState(before), 0);
    EXPECT_EQ(ReadAll(s.reader), "S1 S24 E24 E1 E0 " + rest);
    ASSERT_EQ(s.reader.RestoreState(before), 0);
    ASSERT_EQ(s.reader.SkipTag(child), 0);
    EXPECT_EQ(ReadAll(s.reader), rest);
  }
}

TEST(SkipTag, MakesNoPathsForTheSkippedElements) {
  std::string xml = "<r><s>";
  for (int i = 0; i < 300; ++i)
    xml += "<e" + std::to_string(i) + "><f/></e" + std::to_string(i) + ">";
  xml += "</s><t/></r>";
  Limits limits;
  limits.max_nodes = 100;
  Session s(xml, 0, limits);
  EXPECT_EQ(SkipFirstChild(s.reader), "skip 0 then S0 E0 E0 !-101");
  EXPECT_EQ(s.reader.PathCount(), 3u);  // r, s and t
  // Read tag by tag the same elements reach the limit.
  Session by_tag(xml, 0, limits);
  const std::string read = ReadAll(by_tag.reader);
  EXPECT_EQ(read.substr(read.size() - 5), "!-116");
}

// --- a skip against reading tag by tag ----------------------------------

// A small document of the kinds of markup a skip meets: prefixed and plain
// names, long names, declarations, attributes alike and twice, references,
// content, comments, instructions, CDATA; often damaged.
class DocumentMaker {
 public:
  explicit DocumentMaker(uint32_t seed) : rng_(seed) {}

  std::string Make() {
    std::string xml =
        "<r xmlns:p='urn:t' xmlns:q='urn:t' xmlns:sf='urn:u' "
        "xmlns:sfa='urn:u'>";
    const int children = Pick(8) + 1;
    for (int i = 0; i < children; ++i) Element(&xml, 1);
    xml += "</r>";
    switch (Pick(8)) {  // damage of one kind, or none
      case 0:
        xml[Pick(static_cast<int>(xml.size()))] = "<>/='\"&:x "[Pick(11)];
        break;
      case 1:
        xml.resize(Pick(static_cast<int>(xml.size())));
        break;
      case 2:
        xml.erase(Pick(static_cast<int>(xml.size())), 1);
        break;
      default:
        break;
    }
    return xml;
  }

 private:
  int Pick(int n) {
    return static_cast<int>(rng_() % static_cast<uint32_t>(n));
  }

  void Element(std::string* xml, int depth) {
    static const char* const kNames[] = {
        "a",
        "p:a",
        "q:b",
        "sf:number",
        "sf:property-map",
        "z:a",
        "b",
        "sf:a-name-that-is-longer-than-sixteen-bytes",
        "p:another-long-name-of-more-than-sixteen",
        "t",
        "s",
        "x"};
    static const char* const kAttrs[] = {
        " b='1'",           " p:b='2'",
        " q:b=\"3\"",       " sfa:number='12'",
        " sfa:type=\"f\"",  " sf:s='&amp;&#x41;&lt;'",
        " xml:lang='en'",   " xmlns:z='urn:t'",
        " xmlns:p='urn:u'", " xmlns='urn:u'",
        " b = '4' ",        " sfa:a-long-attribute-name-of-more-than-16='x'",
        " c='&bogus;'",     " z:b='5'",
        " d='a\tb'",        " p:='6'",
        " b:c:d='7'"};
    const std::string name = kNames[Pick(12)];
    *xml += "<" + name;
    const int attrs = Pick(4);
    for (int i = 0; i < attrs; ++i) *xml += kAttrs[Pick(17)];
    if (depth > 4 || Pick(3) == 0) {
      *xml += Pick(2) ? "/>" : " />";
      return;
    }
    *xml += ">";
    const int children = Pick(4);
    for (int i = 0; i < children; ++i) {
      switch (Pick(8)) {
        case 0:
          *xml += "te&amp;xt";
          break;
        case 1:
          *xml += "<!-- c -->";
          break;
        case 2:
          *xml += "<?pi x?>";
          break;
        case 3:
          *xml += "<![CDATA[d]]>";
          break;
        case 4:
          *xml += "\n  ";
          break;
        default:
          Element(xml, depth + 1);
      }
    }
    *xml += "</" + name + (Pick(6) == 0 ? " >" : ">");
  }

  std::mt19937 rng_;
};

// Reads to the n-th start tag (n from 0), then passes over its element:
// by one skip, or tag by tag to its end tag. Answers "" when the document
// has no such tag, else the outcome of passing over and all that follows.
std::string PassOver(const std::string& xml, uint32_t max_read, int n,
                     bool skip) {
  Session s(xml, max_read);
  TagInfo tag{};
  int seen = 0;
  for (;;) {
    const int16_t st = s.reader.ReadNextTag(&tag);
    if (st == kXmlContentNext && PassContent(s.reader) == 0) continue;
    if (st != 0) return "";
    if ((tag.flags & PAGES_TAG_FLAG_END) == 0 && seen++ == n) break;
  }
  int16_t status = 0;
  if (skip) {
    status = s.reader.SkipTag(tag);
  } else {
    const uint32_t depth = tag.reader3;
    TagInfo t{};
    for (;;) {
      status = s.reader.ReadNextTag(&t);
      if (status == kXmlContentNext) {
        status = PassContent(s.reader);
        if (status != 0) break;
        continue;
      }
      if (status != 0) break;
      if ((t.flags & PAGES_TAG_FLAG_END) != 0 && t.reader3 == depth) break;
    }
  }
  return "passed " + std::to_string(status) + " then " +
         ReadAll(s.reader, true);
}

TEST(SkipTag, EndsAsReadingTagByTagDoesOnGeneratedAndDamagedDocuments) {
  DocumentMaker maker(20261223);
  int compared = 0, failed = 0;
  for (int doc = 0; doc < 4000; ++doc) {
    const std::string xml = maker.Make();
    for (int n = 1; n < 12; ++n) {
      const uint32_t max_read = kReadSizes[(doc + n) % 4];
      const std::string by_tag = PassOver(xml, max_read, n, false);
      if (by_tag.empty()) break;
      SCOPED_TRACE(xml + " at start tag " + std::to_string(n) + ", read " +
                   std::to_string(max_read));
      ASSERT_EQ(PassOver(xml, max_read, n, true), by_tag);
      ++compared;
      if (by_tag.rfind("passed 0 ", 0) != 0) ++failed;
    }
  }
  // Both kinds of outcome were met many times.
  EXPECT_GT(compared, 3000);
  EXPECT_GT(failed, 500);
  EXPECT_GT(compared - failed, 1000);
}

}  // namespace
}  // namespace pages::xmlreader
