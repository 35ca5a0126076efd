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
#include <random>
#include <string>
#include <vector>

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
using ::testing::ElementsAreArray;
using testing::JoinCalls;
using testing::NamedProperty;
using testing::NumberedProperty;
using testing::RecordingHost;
using testing::SectionAnnouncement;

const fs::path kPages09 = fs::path(PAGES_CORPUS_DIR) / "pages09";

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

struct Expectation {
  std::size_t body_tag = 0;  // first tag the body reader sees
  int paragraph_ends = 0;
  int line_breaks = 0;
  int ghost_on = 0;
  int ghost_off = 0;
};

// Where the front matter ends, as the children of the root decide it, and
// what the tags after it must give.
Expectation Expect(const std::vector<Tag>& tags) {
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
  for (std::size_t k = x.body_tag; k < tags.size(); ++k) {
    const Tag& t = tags[k];
    if (t.name == "sf:p" && t.close) ++x.paragraph_ends;
    if (t.name == "sf:br" && t.start) ++x.line_breaks;
    if (t.name == "sf:ghost-text" && t.start) ++x.ghost_on;
    if (t.name == "sf:ghost-text" && t.close) ++x.ghost_off;
  }
  return x;
}

// One document opened through the real package objects.
class Document {
 public:
  explicit Document(const fs::path& path) {
    file_ = package::OpenFileHandle(path.c_str());
    proc = VwAllocProc();
    host = std::make_unique<RecordingHost>(proc);
    open_result = VwStreamOpen(file_, 0, 0, 0, proc);
  }
  ~Document() {
    if (open_result == 0) VwStreamClose(file_, proc);
    host.reset();
    VwFreeProc(proc);
    package::CloseFileHandle(file_);
  }
  void Section() { VwStreamSection(file_, proc); }
  void Read() { VwStreamRead(file_, proc); }
  bool Ended() const {
    if (host->calls.empty()) return false;
    const auto& last = host->calls.back();
    return (last.id == 5 && last.args[0] == 2) || last.id == 20;
  }
  int ReadToEnd() {
    int n = 0;
    while (n < 10000000) {
      Read();
      ++n;
      if (Ended()) break;
    }
    return n;
  }
  VwSaveData Save() const {
    VwSaveData b;
    VwGetData(&b, proc);
    return b;
  }

  VwProc* proc = nullptr;
  std::unique_ptr<RecordingHost> host;
  int32_t open_result = -1;

 private:
  HostObject* file_ = nullptr;
};

int Count(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<int>(std::count(log.begin(), log.end(), line));
}

std::vector<fs::path> Documents() {
  std::vector<fs::path> docs;
  for (const auto& e : fs::directory_iterator(kPages09))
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
    const Expectation x = Expect(Tags(xml));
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
    EXPECT_EQ(Count(log, "2(5)"), x.paragraph_ends);
    EXPECT_EQ(Count(log, "5(1,0)"), x.line_breaks);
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
// block is restored for the call that followed it, which must repeat that
// call exactly (every document has thousands of stop points, so this is
// the "all of them" check); a random sample is read from there to the end.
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
    // previous one stopped.
    for (std::size_t i = last; i-- > 0;) {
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
