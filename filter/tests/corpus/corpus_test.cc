// The filter over the real documents: the real XML reader service and the
// real package objects behind the recording host. Expectations are worked
// out here from the document XML itself, read with the system's unzip and
// gzip tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/real_document.h"
#include "frame/entry_points.h"
#include "frame/vw_proc.h"
#include "package/package.h"
#include "support/expected_calls.h"
#include "support/recording_host.h"

#ifndef PAGES_CORPUS_DIR
#error "PAGES_CORPUS_DIR must name the folder of real documents"
#endif

namespace pages {
namespace {

namespace fs = std::filesystem;
using testing::Document;
using ::testing::ElementsAreArray;
using testing::Flatten;
using testing::JoinCalls;
using testing::NamedProperty;
using testing::NumberedProperty;
using testing::RecordingHost;
using testing::SectionAnnouncement;

const fs::path kPages09 = fs::path(PAGES_CORPUS_DIR) / "pages09";
const fs::path kReal = fs::path(PAGES_CORPUS_DIR) / "real";

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

std::string DocumentXml(const fs::path& doc) {
  if (fs::is_directory(doc))
    return RunCommand("gzip -dc '" + (doc / "index.xml.gz").string() + "'");
  return RunCommand("unzip -p '" + doc.string() + "' index.xml");
}

struct Tag {
  std::size_t begin, end;  // of the whole tag in the text
  std::string name;
  bool start, close;  // <a>: start; </a>: close; <a/>: both
};

// The tags of the text, outside comments, processing instructions and
// declarations; quoted attribute values may hold '>'.
std::vector<Tag> Tags(const std::string& xml) {
  std::vector<Tag> tags;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    if (xml.compare(i, 4, "<!--") == 0) {
      i = xml.find("-->", i);
      continue;
    }
    if (xml.compare(i, 9, "<![CDATA[") == 0) {  // character data, no tags
      i = xml.find("]]>", i);
      continue;
    }
    if (xml[i + 1] == '?' || xml[i + 1] == '!') {
      i = xml.find('>', i);
      continue;
    }
    std::size_t j = i + 1;
    char quote = 0;
    for (; j < xml.size(); ++j) {
      if (quote) {
        if (xml[j] == quote) quote = 0;
      } else if (xml[j] == '"' || xml[j] == '\'') {
        quote = xml[j];
      } else if (xml[j] == '>') {
        break;
      }
    }
    Tag t{i, j + 1, "", true, false};
    std::size_t k = i + 1;
    if (xml[k] == '/') {
      t.start = false;
      t.close = true;
      ++k;
    }
    std::size_t e = k;
    while (e < j && !isspace(static_cast<unsigned char>(xml[e])) &&
           xml[e] != '/' && xml[e] != '>')
      ++e;
    t.name = xml.substr(k, e - k);
    if (xml[j - 1] == '/') t.close = true;
    tags.push_back(t);
    i = j + 1;
  }
  return tags;
}

// The text of XML character data or of an attribute value: the five
// entities and character references decoded, as UTF-16.
std::u16string Decode(std::string_view raw) {
  std::u16string out;
  auto put = [&out](uint32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x80) {  // UTF-8: the corpus is ASCII, but be exact anyway
      const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      uint32_t cp = c & (0x3F >> extra);
      for (int k = 0; k < extra && i + 1 < raw.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(raw[++i]) & 0x3F);
      put(cp);
      continue;
    }
    if (c != '&') {
      put(c);
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (name == "lt")
      put('<');
    else if (name == "gt")
      put('>');
    else if (name == "amp")
      put('&');
    else if (name == "quot")
      put('"');
    else if (name == "apos")
      put('\'');
    else if (name.size() > 2 && name[1] == 'x')
      put(std::stoul(std::string(name.substr(2)), nullptr, 16));
    else
      put(std::stoul(std::string(name.substr(1)), nullptr, 10));
    i = semi;
  }
  return out;
}

// The value of the attribute name of a start tag, if it has one.
std::optional<std::u16string> AttributeOf(const std::string& xml, const Tag& t,
                                          const std::string& name) {
  const std::string_view tag(xml.data() + t.begin, t.end - t.begin);
  const std::string key = " " + name + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + key.size();
  return Decode(tag.substr(from, tag.find('"', from) - from));
}

// The text of a table cell that keeps it in an attribute: sfa:s of sf:ct,
// sfa:string of sf:cell-text, sf:v of sf:n; empty when it has none.
std::u16string CellTextOf(const std::string& xml, const Tag& t) {
  std::optional<std::u16string> value;
  if (t.name == "sf:ct") value = AttributeOf(xml, t, "sfa:s");
  if (t.name == "sf:cell-text") value = AttributeOf(xml, t, "sfa:string");
  if (t.name == "sf:n") value = AttributeOf(xml, t, "sf:v");
  return value.value_or(u"");
}

struct Expectation {
  std::size_t body_tag = 0;  // first tag the body reader sees
  int paragraph_ends = 0;
  int line_breaks = 0;
  int ghost_on = 0;
  int ghost_off = 0;
  int tabs = 0;
  int cells = 0;  // table cells whose text is an attribute
};

bool IsGhostText(const Tag& t) {
  return t.name == "sf:ghost-text" || t.name == "sf:ghost-text-ref";
}
bool IsLineBreak(const Tag& t) {
  return t.name == "sf:br" || t.name == "sf:lnbr";
}

// From tag k, the index of the first tag after the element it starts.
std::size_t PastElement(const std::vector<Tag>& tags, std::size_t k) {
  int depth = 0;
  for (; k < tags.size(); ++k) {
    if (tags[k].start) ++depth;
    if (tags[k].close) --depth;
    if (depth == 0) return k + 1;
  }
  return k;
}

// What the body reader passes over whole: the template's section
// prototypes, the stylesheet, the print settings, the window layout and a
// reference manager's records.
bool IsPassedOver(const Tag& t) {
  return t.start &&
         (t.name == "sl:section-prototypes" || t.name == "sl:stylesheet" ||
          t.name == "sl:slprint-info" || t.name == "sl:window-configs" ||
          t.name == "sl:citation-collection");
}

// The indexes of the tags the body reader sees from body_tag on.
std::vector<std::size_t> BodyTags(const std::vector<Tag>& tags,
                                  std::size_t body_tag) {
  std::vector<std::size_t> seen;
  for (std::size_t k = body_tag; k < tags.size();) {
    if (IsPassedOver(tags[k])) {
      seen.push_back(k);
      k = PastElement(tags, k);
      continue;
    }
    seen.push_back(k++);
  }
  return seen;
}

// Where the front matter ends, as the children of the root decide it, and
// what the tags after it must give.
Expectation Expect(const std::string& xml, const std::vector<Tag>& tags) {
  Expectation x;
  int depth = 0;
  std::size_t i = 0;
  for (; i < tags.size(); ++i) {
    const Tag& t = tags[i];
    if (t.start && depth == 1) {
      if (t.name == "sf:text-storage" || t.name == "sf:headers" ||
          t.name == "sf:footers") {
        x.body_tag = i + 1;
        break;
      }
      if (t.name == "sf:metadata") {
        int d = 0;
        for (; i < tags.size(); ++i) {
          if (tags[i].start) ++d;
          if (tags[i].close) --d;
          if (d == 0) break;
        }
        x.body_tag = i + 1;
        break;
      }
    }
    if (t.start) ++depth;
    if (t.close) --depth;
  }
  for (std::size_t k : BodyTags(tags, x.body_tag)) {
    const Tag& t = tags[k];
    if (t.name == "sf:p" && t.close) ++x.paragraph_ends;
    if (IsLineBreak(t) && t.start) ++x.line_breaks;
    if (IsGhostText(t) && t.start) ++x.ghost_on;
    if (IsGhostText(t) && t.close) ++x.ghost_off;
    if (t.name == "sf:tab" && t.start) ++x.tabs;
    if (t.start && !CellTextOf(xml, t).empty()) ++x.cells;
  }
  return x;
}

// What the body reader must give for the document, worked out from the XML
// text alone: its character data, a tab for sf:tab, a line for every line
// break, paragraph end and cell with text; what IsPassedOver names and
// line break elements passed over whole.
std::u16string ExpectedBody(const std::string& xml,
                            const std::vector<Tag>& tags,
                            std::size_t body_tag) {
  std::u16string out;
  std::size_t from = tags[body_tag - 1].end;
  for (std::size_t k = body_tag; k < tags.size();) {
    out += Decode(std::string_view(xml).substr(from, tags[k].begin - from));
    const Tag& t = tags[k];
    if (IsPassedOver(t) || (t.start && IsLineBreak(t))) {
      if (IsLineBreak(t)) out += u'\n';
      k = PastElement(tags, k);
      from = tags[k - 1].end;
      continue;
    }
    if (t.start && t.name == "sf:tab") out += u'\t';
    if (t.start) {
      const std::u16string cell = CellTextOf(xml, t);
      if (!cell.empty()) out += cell + u'\n';
    }
    if (t.close && t.name == "sf:p") out += u'\n';
    from = t.end;
    ++k;
  }
  return out;
}

int Count(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<int>(std::count(log.begin(), log.end(), line));
}

// The Pages '09 test documents and the documents people wrote.
std::vector<fs::path> Documents() {
  std::vector<fs::path> docs;
  for (const fs::path& folder : {kPages09, kReal})
    for (const auto& e : fs::directory_iterator(folder))
      docs.push_back(e.path());
  std::sort(docs.begin(), docs.end());
  return docs;
}

TEST(CorpusBodyText, EveryDocumentGivesItsParagraphsBreaksAndGhostText) {
  const auto docs = Documents();
  ASSERT_GE(docs.size(), 10u);
  for (const fs::path& path : docs) {
    SCOPED_TRACE(path.filename().string());
    const std::string xml = DocumentXml(path);
    ASSERT_FALSE(xml.empty());
    const Expectation x = Expect(xml, Tags(xml));
    ASSERT_GT(x.body_tag, 0u);

    Document doc(path);
    ASSERT_EQ(doc.open_result, 0);
    doc.Section();
    doc.host->Clear();
    doc.ReadToEnd();
    const auto log = doc.host->Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "5(2,0)");  // the end, not a failure
    EXPECT_EQ(Count(log, "20(9)"), 0);
    EXPECT_EQ(Count(log, "2(5)"), x.paragraph_ends + x.cells);
    EXPECT_EQ(Count(log, "5(1,0)"), x.line_breaks);
    EXPECT_EQ(Count(log, "129(\"\\u0009\",1,14b00000)"), x.tabs);
    EXPECT_EQ(Count(log, "141(8,15,1,0)"), x.ghost_on);
    EXPECT_EQ(Count(log, "141(8,15,0,0)"), x.ghost_off);
    EXPECT_LE(Count(log, "2(14)"), x.ghost_on + x.ghost_off);
    EXPECT_TRUE(doc.host->AllCallsWellFormed());
    for (const auto& call : doc.host->calls)
      if (call.id == 129) {
        ASSERT_LE(call.args[0], 256);
      }
  }
}

// The body read over the whole document, one call, flattened into lines.
std::u16string ReadBody(const fs::path& path) {
  Document doc(path);
  if (doc.open_result != 0) return u"(not opened)";
  doc.Section();
  doc.host->Clear();
  doc.ReadToEnd();
  return Flatten(doc.host->calls);
}

TEST(CorpusBodyText, EveryDocumentGivesExactlyTheTextOfItsXml) {
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    const std::string xml = DocumentXml(path);
    const std::vector<Tag> tags = Tags(xml);
    const Expectation x = Expect(xml, tags);
    ASSERT_GT(x.body_tag, 0u);
    const std::u16string expected = ExpectedBody(xml, tags, x.body_tag);
    const std::u16string got = ReadBody(path);
    if (got != expected) {
      std::size_t at = 0;
      while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
      ADD_FAILURE() << "first difference at unit " << at << ": got \""
                    << testing::Narrow(got.substr(at, 60)) << "\", expected \""
                    << testing::Narrow(expected.substr(at, 60)) << "\"";
    }
  }
}

// The nearest letters and digits on one side of tag k, across the tags of
// spans and other inline elements but not past a paragraph, a line break
// or a tab: the characters a reader sees next to it.
std::string Neighbour(const std::string& xml, const std::vector<Tag>& tags,
                      std::size_t k, int step) {
  auto separates = [](const Tag& t) {
    return t.name == "sf:p" || IsLineBreak(t) || t.name == "sf:tab";
  };
  for (std::size_t j = k;;) {
    const std::size_t from =
        step < 0 ? (j == 0 ? 0 : tags[j - 1].end) : tags[j].end;
    const std::size_t to =
        step < 0 ? tags[j].begin
                 : (j + 1 < tags.size() ? tags[j + 1].begin : xml.size());
    const std::string data = xml.substr(from, to - from);
    if (!data.empty()) {
      std::string word;
      if (step < 0) {
        std::size_t b = data.size();
        while (b > 0 && isalnum(static_cast<unsigned char>(data[b - 1]))) --b;
        word = data.substr(b);
      } else {
        std::size_t e = 0;
        while (e < data.size() && isalnum(static_cast<unsigned char>(data[e])))
          ++e;
        word = data.substr(0, e);
      }
      return word;
    }
    if (step < 0 ? j == 0 : j + 1 >= tags.size()) return "";
    j = step < 0 ? j - 1 : j + 1;
    if (separates(tags[j])) return "";
  }
}

TEST(CorpusBodyText, NoWordIsGluedAtATabOrALineBreak) {
  int checked = 0;
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    const std::string xml = DocumentXml(path);
    const std::vector<Tag> tags = Tags(xml);
    const Expectation x = Expect(xml, tags);
    const std::u16string body = ReadBody(path);
    for (std::size_t k : BodyTags(tags, x.body_tag)) {
      const Tag& t = tags[k];
      if (!t.start || !(t.name == "sf:tab" || t.name == "sf:lnbr")) continue;
      const std::string sep = t.name == "sf:tab" ? "\t" : "\n";
      const std::string before = Neighbour(xml, tags, k, -1);
      const std::string after =
          Neighbour(xml, tags, t.close ? k : PastElement(tags, k) - 1, +1);
      // Each side on its own: a word, then the separator, or the other way.
      for (const std::string& apart : {before.empty() ? "" : before + sep,
                                       after.empty() ? "" : sep + after}) {
        if (apart.empty()) continue;
        EXPECT_NE(body.find(std::u16string(apart.begin(), apart.end())),
                  std::u16string::npos)
            << t.name << " between \"" << before << "\" and \"" << after
            << "\"";
        ++checked;
      }
    }
  }
  // The real documents hold hundreds of tabs next to words.
  EXPECT_GT(checked, 300);
}

TEST(CorpusBodyText, TestPagesBeginsWithItsTextBoxAndGivesEveryCellALine) {
  const std::u16string body = ReadBody(kPages09 / "testPages.pages");
  std::vector<std::string> lines;
  std::string line;
  for (char16_t u : body) {
    if (u == u'\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += u < 0x80 ? static_cast<char>(u) : '?';
    }
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "A text box with text.");
  const std::vector<std::string> kCells = {
      "Column one", "Column two", "Column three", "Cell one",
      "Cell two",   "Cell three", "Cell four",    "Cell five",
      "Cell six",   "Cell seven", "Cell eight",   "Cell nine"};
  const auto first = std::find(lines.begin(), lines.end(), kCells.front());
  ASSERT_NE(first, lines.end());
  ASSERT_GE(lines.end() - first, static_cast<long>(kCells.size()));
  EXPECT_EQ(std::vector<std::string>(first, first + kCells.size()), kCells);
  // The template's placeholder paragraph is in its prototypes only.
  EXPECT_EQ(testing::Narrow(body).find("Plloaso"), std::string::npos);
}

TEST(CorpusBodyText, TestPagesCarriesItsSpotTexts) {
  Document doc(kPages09 / "testPages.pages");
  ASSERT_EQ(doc.open_result, 0);
  doc.Section();
  doc.host->Clear();
  doc.ReadToEnd();
  const std::string text = testing::Narrow(doc.host->Text());
  EXPECT_NE(text.find("Sample pages document"), std::string::npos);
  EXPECT_NE(text.find("Some plain text to parse."), std::string::npos);
  // The properties are not body text.
  EXPECT_EQ(text.find("Tika user"), std::string::npos);
}

TEST(CorpusBodyText, StoppingEverywhereGivesTheSameCallsAsNeverStopping) {
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    Document straight(path);
    ASSERT_EQ(straight.open_result, 0);
    straight.Section();
    straight.ReadToEnd();

    Document stepped(path);
    stepped.host->StopAtEveryStopPoint();
    stepped.Section();
    const int calls = stepped.ReadToEnd();
    EXPECT_EQ(calls, straight.host->StopPoints() + 1);
    EXPECT_TRUE(stepped.host->Log() == straight.host->Log());
  }
}

// Keeps the block after every call, then restores earlier ones. Every
// block (in the real documents, one in so many) is restored for the
// call that followed it, which must repeat that call exactly (every
// document has thousands of stop points, so this is the "all of them"
// check); a random sample is read from there to the end.
TEST(CorpusBodyText, RestoringAKeptBlockRepeatsWhatFollowedIt) {
  std::mt19937 random(20240607);
  for (const fs::path& path : Documents()) {
    SCOPED_TRACE(path.filename().string());
    Document doc(path);
    ASSERT_EQ(doc.open_result, 0);
    doc.host->StopAtEveryStopPoint();
    doc.Section();
    std::vector<VwSaveData> blocks{doc.Save()};
    std::vector<std::size_t> marks{doc.host->calls.size()};
    while (!doc.Ended()) {
      doc.Read();
      blocks.push_back(doc.Save());
      marks.push_back(doc.host->calls.size());
    }
    const auto full = doc.host->Log();
    const std::size_t last = blocks.size() - 1;

    // In reverse order, so that no restore just continues from where the
    // previous one stopped. Of the documents people wrote, longer ones,
    // every so many blocks (a different offset each document) stand for
    // all.
    const std::size_t stride =
        path.parent_path() == kReal ? last / 3000 + 1 : 1;
    const std::size_t offset = random() % stride;
    for (std::size_t i = last; i-- > 0;) {
      if (i % stride != offset) continue;
      SCOPED_TRACE(i);
      doc.host->Clear();
      VwSetData(&blocks[i], doc.proc);
      doc.Read();
      const std::vector<std::string> expected(full.begin() + marks[i],
                                              full.begin() + marks[i + 1]);
      ASSERT_TRUE(doc.host->Log() == expected);
    }

    std::vector<std::size_t> picks(last);
    for (std::size_t i = 0; i < picks.size(); ++i) picks[i] = i;
    if (picks.size() > 4) {
      std::shuffle(picks.begin(), picks.end(), random);
      picks.resize(4);
    }
    doc.host->stop_answer = [](int) { return 0; };
    for (std::size_t i : picks) {
      SCOPED_TRACE(i);
      doc.host->Clear();
      VwSetData(&blocks[i], doc.proc);
      doc.Read();
      const std::vector<std::string> expected(full.begin() + marks[i],
                                              full.end());
      ASSERT_TRUE(doc.host->Log() == expected);
    }
  }
}

TEST(CorpusProperties, TestPagesGivesTitleCopyrightAndAuthorInOrder) {
  Document doc(kPages09 / "testPages.pages");
  ASSERT_EQ(doc.open_result, 0);
  doc.Section();
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(JoinCalls({SectionAnnouncement(),
                                          NumberedProperty(6, "Apache tika"),
                                          NamedProperty("copyright", "(c)"),
                                          NumberedProperty(4, "Tika user")})));
  EXPECT_EQ(doc.proc->save.front_matter_done, 1);
}

TEST(CorpusProperties, Pages4FileGivesAllItsPropertiesButTheEmptyProject) {
  Document doc(kPages09 / "pages4-file.pages");
  ASSERT_EQ(doc.open_result, 0);
  doc.Section();
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(JoinCalls(
                  {SectionAnnouncement(), NumberedProperty(6, "Metadata test"),
                   NamedProperty("copyright", "(c)"),
                   NumberedProperty(4, "David Tardon"),
                   NumberedProperty(2, "metadata, test"),
                   NumberedProperty(1, "My hovercraft is full of eels.")})));
}

}  // namespace
}  // namespace pages
