// budget_test.cc: the bounds of the reader's tables, and what a failure
// tells of itself. Names declared inside a passed-over subtree are let go
// when their element ends; every budget, once passed, fails the read with a
// status of its own after the text before it; a failure carries its cause
// and its line and column. The real documents are read against the budgets
// and their figures printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "reader.h"
#include "tag_maps.h"
#include "xml_reader_service.h"

namespace pages::xmlreader {
namespace {

using pages::testing::MemoryStream;

const TagMapEntry kMapT[] = {{1, "a"}, {2, "s"}, {3, "t"}};

struct Session {
  std::string xml;  // the stream reads it in place
  MemoryStream stream;
  Reader reader;
  Session(std::string text, const Limits& limits = Limits(),
          uint32_t max_read = 0)
      : xml(std::move(text)),
        stream(xml, max_read),
        reader(stream.host(), limits) {
    EXPECT_EQ(reader.AddTagMap("urn:t", 7, kMapT, 3), 0);
  }
};

// Reads tag by tag to the end; the status that ended it, and in *text the
// content read before it.
int16_t ReadToEnd(Reader& r, std::string* text = nullptr) {
  TagInfo tag{};
  for (;;) {
    const int16_t st = r.ReadNextTag(&tag);
    if (st == kXmlContentNext) {
      uint16_t buffer[64];
      uint32_t count = 0;
      int16_t c;
      while ((c = r.ReadContent(buffer, 64, &count)) == 0 && count != 0) {
        if (text != nullptr)
          for (uint32_t i = 0; i < count; ++i)
            text->push_back(static_cast<char>(buffer[i]));
      }
      if (c != 0) return c;
      continue;
    }
    if (st != 0) return st;
  }
}

// n siblings, each declaring a prefix and a URI of its own and using it.
std::string DeclaringSiblings(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    s += "<p" + k + ":e xmlns:p" + k + "=\"urn:x:" + k + "\"/>";
  }
  return s;
}

TEST(ReaderBudgets, NamesDeclaredInASkippedSubtreeAreLetGoWhenItEnds) {
  Limits limits;
  limits.max_names = 50;  // each table: far fewer than the siblings
  Session s("<t:a xmlns:t=\"urn:t\"><t:s>" + DeclaringSiblings(1000) +
                "<t:t xmlns:q=\"urn:q\"><q:e><q:f/></q:e></t:t></t:s>"
                "<t:t>after</t:t></t:a>",
            limits);
  const Reader::Usage before = s.reader.BudgetUsage();
  TagInfo tag{};
  ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);  // t:a
  ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);  // t:s
  ASSERT_EQ(tag.tag_id, 2u);
  ASSERT_EQ(s.reader.SkipTag(tag), 0);
  const Reader::Usage after = s.reader.BudgetUsage();
  // The root's one declaration stays; the skip's thousand are gone.
  EXPECT_LE(after.uris, before.uris + 1);
  EXPECT_LE(after.prefixes, before.prefixes + 1);
  std::string text;
  EXPECT_EQ(ReadToEnd(s.reader, &text), kXmlEndOfData);
  EXPECT_EQ(text, "after");
}

TEST(ReaderBudgets, ADeclarationLetGoNoLongerResolves) {
  // p1 is declared on the first sibling only: the second one's use of it
  // fails as it does read tag by tag, also after p1's URI was let go.
  const std::string xml =
      "<t:a xmlns:t=\"urn:t\"><t:s><p1:e xmlns:p1=\"urn:1\"><p1:f/></p1:e>"
      "<p1:g/></t:s></t:a>";
  Session skipped(xml);
  TagInfo tag{};
  ASSERT_EQ(skipped.reader.ReadNextTag(&tag), 0);
  ASSERT_EQ(skipped.reader.ReadNextTag(&tag), 0);
  EXPECT_EQ(skipped.reader.SkipTag(tag), kXmlUndeclaredPrefix);
  Session read(xml);
  EXPECT_EQ(ReadToEnd(read.reader), kXmlUndeclaredPrefix);
}

struct BudgetCase {
  const char* what;
  void (*set)(Limits&);
  std::string body;  // inside <t:a xmlns:t="urn:t"><t:t>before</t:t> ...
  std::string prolog;
  int16_t status;  // of the read tag by tag, and of the same inside a skip
  bool in_skip_too;
};

TEST(ReaderBudgets, EachBudgetPassedFailsAfterTheTextBeforeIt) {
  const std::string uris = [] {
    std::string s;
    for (int i = 0; i < 40; ++i)
      s += "<t:t xmlns:u" + std::to_string(i) +
           "=\"urn:" + std::string(100, 'u') + std::to_string(i) + "\"/>";
    return s;
  }();
  std::string attrs = "<t:t";
  for (int i = 0; i < 20; ++i) attrs += " a" + std::to_string(i) + "=\"v\"";
  attrs += "/>";
  std::string names;
  for (int i = 0; i < 100; ++i) names += "<n" + std::to_string(i) + "/>";
  const BudgetCase cases[] = {
      {"distinct URIs", [](Limits& l) { l.max_names = 20; },
       DeclaringSiblings(30), "", kXmlTooManyNames, false},
      {"bytes of URIs", [](Limits& l) { l.max_name_bytes = 1000; }, uris, "",
       kXmlTooManyNames, false},
      {"a skip's URIs at once", [](Limits& l) { l.max_names = 20; },
       [] {
         std::string s;  // nested: every declaration is in force at once
         for (int i = 0; i < 30; ++i)
           s += "<t:t xmlns:p" + std::to_string(i) + "=\"urn:n" +
                std::to_string(i) + "\">";
         for (int i = 0; i < 30; ++i) s += "</t:t>";
         return s;
       }(),
       "", kXmlTooManyNames, true},
      {"paths", [](Limits& l) { l.max_nodes = 50; }, names, "",
       kXmlTooManyPaths, false},
      {"bytes of paths", [](Limits& l) { l.max_arena = 600; }, names, "",
       kXmlTooManyPaths, false},
      {"attributes", [](Limits& l) { l.max_attributes = 10; }, attrs, "",
       kXmlTooManyAttributes, true},
      {"document type declaration", [](Limits& l) { l.max_doctype = 1000; }, "",
       "<!DOCTYPE a [" + std::string(2000, ' ') + "]>", kXmlDoctypeTooLarge,
       false},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.what);
    Limits limits;
    c.set(limits);
    const std::string xml = c.prolog +
                            "<t:a xmlns:t=\"urn:t\"><t:t>before</t:t>" +
                            c.body + "<t:t>after</t:t></t:a>";
    {
      Session s(xml, limits, 7);
      std::string text;
      EXPECT_EQ(ReadToEnd(s.reader, &text), c.status);
      EXPECT_EQ(text, c.prolog.empty() ? "before" : "");
      EXPECT_EQ(s.reader.FailureInfo().status, c.status);
      EXPECT_NE(s.reader.FailureInfo().limit, 0u);
      // A position saved after the failure carries it back.
      uint8_t block[PAGES_READER_SAVED_STATE_SIZE];
      ASSERT_EQ(s.reader.GetState(block), 0);
      static_cast<void>(s.reader.RestoreState(block));
      EXPECT_EQ(ReadToEnd(s.reader), c.status);
    }
    {
      Session s(xml, Limits());  // the default budgets: far from reached
      EXPECT_EQ(ReadToEnd(s.reader), kXmlEndOfData);
    }
    if (c.in_skip_too) {
      Session s("<t:a xmlns:t=\"urn:t\"><t:s>" + c.body + "</t:s></t:a>",
                limits);
      TagInfo tag{};
      ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);
      ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);
      EXPECT_EQ(s.reader.SkipTag(tag), c.status);
    }
  }
}

// A value is decoded only up to the cap; one past it fails, sticks, and tells
// its limit and the place of the value.
TEST(ReaderBudgets, AnAttributeValuePastTheCapFails) {
  Limits limits;
  limits.max_attribute_value = 8;
  for (const size_t n : {size_t{8}, size_t{9}}) {
    SCOPED_TRACE(n);
    const std::string xml = "<a>\n <a v=\"" + std::string(n, 'x') +
                            "\" w=\"&amp;\"/><a>after</a></a>";
    Session s(xml, limits);
    TagInfo tag{};
    ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);
    ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);
    const uint16_t* value = nullptr;
    uint32_t length = 0;
    // The other attribute of the tag is read whatever the first one's size.
    ASSERT_EQ(s.reader.GetAttribute(0, "w", &value, &length), 0);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(value[0], '&');
    const int16_t st = s.reader.GetAttribute(0, "v", &value, &length);
    if (n <= limits.max_attribute_value) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(length, n + 1);
      std::string text;
      EXPECT_EQ(ReadToEnd(s.reader, &text), kXmlEndOfData);
      EXPECT_EQ(text, "after");
      continue;
    }
    EXPECT_EQ(st, kXmlAttributeTooLarge);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0u);
    const XmlFailureInfo& info = s.reader.FailureInfo();
    EXPECT_EQ(info.status, kXmlAttributeTooLarge);
    EXPECT_EQ(info.limit, limits.max_attribute_value);
    EXPECT_EQ(info.cause, kXmlCauseLimitInBytes);
    EXPECT_EQ(info.line, 2u);
    EXPECT_EQ(info.column, 8u);  // the value's first character
    EXPECT_EQ(ReadToEnd(s.reader), kXmlAttributeTooLarge);
  }
  // The default cap is far above any real value.
  Session s("<a v=\"" + std::string(1u << 16, 'x') + "\"/>");
  TagInfo tag{};
  ASSERT_EQ(s.reader.ReadNextTag(&tag), 0);
  const uint16_t* value = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(s.reader.GetAttribute(0, "v", &value, &length), 0);
  EXPECT_EQ(length, (1u << 16) + 1);
}

// --- what a failure tells of itself ---------------------------------------

struct FailureCase {
  const char* what;
  std::string xml;
  int16_t status;
  uint16_t cause;
  uint32_t code_point;
  const char* name;
  uint64_t line, column;
};

TEST(ReaderFailureInfo, TheCauseAndItsLineAndColumn) {
  const std::string head = "<?xml version=\"1.0\"?>\n<a>\n  <b>x</b>\n";
  const FailureCase cases[] = {
      {"a reference to a non-character in text", head + "  caf&#xFFFE;</a>",
       kXmlBadCharRef, kXmlCauseNone, 0xFFFE, "", 4, 6},
      {"in decimal, in an attribute value", head + "  <c v=\"&#1;\"/></a>",
       kXmlBadCharRef, kXmlCauseNone, 1, "", 4, 9},
      {"past the last character", head + "&#x110000000;</a>", kXmlBadCharRef,
       kXmlCauseNone, 0x110000, "", 4, 1},
      {"an entity the reader does not handle", head + "\t&nbsp;</a>",
       kXmlUndefinedEntity, kXmlCauseNone, 0, "nbsp", 4, 2},
      {"an XML declaration after the start",
       head + "<?xml version=\"1.0\"?></a>", kXmlBadMarkup,
       kXmlCauseMisplacedXmlDecl, 0, "", 4, 1},
      {"CR LF and lone CR end lines as LF does", "<a>\r\n\r<b>\r\n  </c></a>",
       kXmlMismatchedEndTag, kXmlCauseNone, 0, "", 4, 3},
      {"columns count characters, not bytes",
       "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80&bad;</a>", kXmlUndefinedEntity,
       kXmlCauseNone, 0, "bad", 1, 7},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t max_read : {0u, 3u}) {
      Session s(c.xml, Limits(), max_read);
      EXPECT_EQ(ReadToEnd(s.reader), c.status);
      const XmlFailureInfo& info = s.reader.FailureInfo();
      EXPECT_EQ(info.status, c.status);
      EXPECT_EQ(info.cause, c.cause);
      EXPECT_EQ(info.code_point, c.code_point);
      EXPECT_STREQ(info.name, c.name);
      EXPECT_EQ(info.line, c.line);
      EXPECT_EQ(info.column, c.column);
    }
  }
}

TEST(ReaderFailureInfo, UTF16CountsItsOwnUnits) {
  const std::string ascii = "<a>\n\xe9x&#xFFFF;</a>";  // é as one Latin unit
  std::string xml = "\xFF\xFE";
  for (char ch : ascii) xml += std::string{ch, '\0'};
  Session s(xml);
  EXPECT_EQ(ReadToEnd(s.reader), kXmlBadCharRef);
  EXPECT_EQ(s.reader.FailureInfo().line, 2u);
  EXPECT_EQ(s.reader.FailureInfo().column, 3u);
}

TEST(ReaderFailureInfo, TheServiceHandsItToTheHostOnce) {
  const std::string xml = "<a>\n\n   &#xFFFE;</a>";
  MemoryStream stream(xml);
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  ASSERT_EQ(UTXMLInit(state, stream.host()), 0);
  TagInfo tag{};
  uint32_t second = 0;
  int16_t st;
  while ((st = UTXMLReadNextTag(state, &tag, &second)) == 0 ||
         st == kXmlContentNext) {
    if (st == kXmlContentNext) {
      uint16_t buffer[16];
      uint32_t count = 0;
      while ((st = UTXMLReadContent(state, 1, buffer, 16, &count)) == 0 &&
             count != 0) {
      }
      if (st != 0) break;
    }
  }
  EXPECT_EQ(st, kXmlBadCharRef);
  XmlFailureInfo info{};
  EXPECT_EQ(UTXMLTakeLastFailureInfo(&info), kXmlBadCharRef);
  EXPECT_EQ(info.status, kXmlBadCharRef);
  EXPECT_EQ(info.code_point, 0xFFFEu);
  EXPECT_EQ(info.line, 3u);
  EXPECT_EQ(info.column, 4u);
  EXPECT_EQ(UTXMLTakeLastFailureInfo(&info), 0) << "taken once";
  EXPECT_EQ(info.line, 0u);
  UTXMLDeInit(state);
}

// --- the real documents against the budgets -------------------------------

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Every XML member of every corpus package: zips through unzip, bundles'
// index.xml.gz through gzip.
std::vector<std::pair<std::string, std::string>> CorpusXml() {
  std::vector<std::pair<std::string, std::string>> docs;
  const std::string list = Run(std::string("find '") + PAGES_CORPUS_DIR +
                               "' -mindepth 2 -maxdepth 2 ! -name '*.md'");
  size_t at = 0;
  while (at < list.size()) {
    const size_t nl = list.find('\n', at);
    const std::string path = list.substr(at, nl - at);
    at = nl == std::string::npos ? list.size() : nl + 1;
    const std::string gz = path + "/index.xml.gz";
    if (FILE* f = std::fopen(gz.c_str(), "rb")) {
      std::fclose(f);
      docs.emplace_back(path, Run("gzip -dc '" + gz + "'"));
      continue;
    }
    const std::string members = Run("unzip -Z1 '" + path + "' 2>/dev/null");
    size_t m = 0;
    while (m < members.size()) {
      const size_t e = members.find('\n', m);
      const std::string name = members.substr(m, e - m);
      m = e == std::string::npos ? members.size() : e + 1;
      if (name == "index.xml" || name == "index.apxl")
        docs.emplace_back(path + ":" + name,
                          Run("unzip -p '" + path + "' '" + name + "'"));
    }
  }
  return docs;
}

TEST(ReaderBudgets, RealDocumentsStayFarFromEveryBudget) {
  const auto docs = CorpusXml();
  if (docs.empty()) GTEST_SKIP() << "no corpus or no unzip";
  Reader::Usage most{};
  for (const auto& [name, xml] : docs) {
    MemoryStream stream(xml);
    Reader r(stream.host());
    for (const pages::TagMap& map : pages::kTagMaps)
      ASSERT_EQ(r.AddTagMap(map.uri, map.ns, map.entries, map.count), 0);
    const int16_t st = ReadToEnd(r);
    // The documents of other kinds (other/) may be no XML at all.
    if (name.find("/other/") == std::string::npos) {
      EXPECT_EQ(st, kXmlEndOfData) << name;
    }
    const Reader::Usage u = r.BudgetUsage();
    std::printf(
        "%s: paths %zu, path names %zu bytes, URIs %zu, prefixes %zu, "
        "their names %zu bytes, DOCTYPE %zu bytes, most attributes %zu\n",
        name.c_str(), u.paths, u.arena_bytes, u.uris, u.prefixes, u.name_bytes,
        u.doctype_bytes, u.attributes);
    most.paths = std::max(most.paths, u.paths);
    most.arena_bytes = std::max(most.arena_bytes, u.arena_bytes);
    most.uris = std::max(most.uris, u.uris);
    most.prefixes = std::max(most.prefixes, u.prefixes);
    most.name_bytes = std::max(most.name_bytes, u.name_bytes);
    most.doctype_bytes = std::max(most.doctype_bytes, u.doctype_bytes);
    most.attributes = std::max(most.attributes, u.attributes);
  }
  std::printf(
      "most of %zu documents, read tag by tag, against the budgets: "
      "paths %zu of %u, path names %zu of %zu bytes, URIs %zu and prefixes "
      "%zu of %u each, their names %zu of %zu bytes, DOCTYPE %zu of %zu "
      "bytes, attributes on a tag %zu of %u\n",
      docs.size(), most.paths, kMaxNodes, most.arena_bytes, kMaxArena,
      most.uris, most.prefixes, kMaxNames, most.name_bytes, kMaxNameBytes,
      most.doctype_bytes, kMaxDoctype, most.attributes, kMaxAttributes);
  // Each at most a sixteenth of its budget.
  EXPECT_LT(most.paths * 16, kMaxNodes);
  EXPECT_LT(most.arena_bytes * 16, kMaxArena);
  EXPECT_LT(most.uris * 16, kMaxNames);
  EXPECT_LT(most.prefixes * 16, kMaxNames);
  EXPECT_LT(most.name_bytes * 16, kMaxNameBytes);
  EXPECT_LT(most.doctype_bytes * 16, kMaxDoctype);
  EXPECT_LT(most.attributes * 16, kMaxAttributes);
}

}  // namespace
}  // namespace pages::xmlreader
