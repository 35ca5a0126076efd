// scan_path_test.cc: the skip gives the same outcome on every scan path.
// Each document is read with skips on the scalar path and on each path
// this processor runs, and every answer (statuses, tags, content, what is
// known of a failure) must be the same: the real documents of the corpus,
// the documents kept in testdata/, and generated ones that put each byte
// that a scan stops at, or must not stop at, at every place of the first
// blocks of a name, a prefix and a value, read in pieces of several sizes
// so that the window ends everywhere.
#include "scan_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "reader.h"
#include "tag_maps.h"
#include "xml_reader_service.h"

namespace pages::xmlreader {
namespace {

using pages::testing::MemoryStream;

void Put(std::string* log, uint64_t v) {
  log->append(std::to_string(v));
  log->push_back(' ');
}

// Reads xml to its end or its failure on one path, skipping every start tag
// at skip_depth: one line of numbers for everything the reader answered.
std::string Transcript(const std::string& xml, ScanPath path, uint32_t max_read,
                       uint32_t skip_depth) {
  MemoryStream stream(xml, max_read);
  Reader r(stream.host());
  if (!r.UseScanPath(path)) return "path not run";
  for (const pages::TagMap& map : pages::kTagMaps)
    if (r.AddTagMap(map.uri, map.ns, map.entries, map.count) != 0)
      return "no tag map";
  std::string log;
  auto failure = [&log, &r] {
    const XmlFailureInfo& f = r.FailureInfo();
    log += "failure ";
    Put(&log, static_cast<uint16_t>(f.status));
    Put(&log, f.cause);
    Put(&log, f.code_point);
    Put(&log, f.line);
    Put(&log, f.column);
    Put(&log, f.limit);
    log += f.name;
  };
  TagInfo tag{};
  uint16_t buffer[61];
  for (size_t step = 0; step < 4000000; ++step) {
    const int16_t st = r.ReadNextTag(&tag);
    Put(&log, static_cast<uint16_t>(st));
    if (st == kXmlContentNext) {
      uint32_t count = 0;
      int16_t c;
      uint64_t h = 0;
      while ((c = r.ReadContent(buffer, 61, &count)) == 0 && count != 0)
        for (uint32_t i = 0; i < count; ++i) h = h * 31 + buffer[i];
      Put(&log, h);
      Put(&log, static_cast<uint16_t>(c));
      if (c < 0 && c != kXmlBufferTooSmall) {
        failure();
        return log;
      }
      continue;
    }
    if (st != 0) {
      if (st != kXmlEndOfData) failure();
      return log;
    }
    Put(&log, tag.reader0);
    Put(&log, tag.tag_id);
    Put(&log, tag.flags);
    Put(&log, tag.reader3);
    if ((tag.flags & PAGES_TAG_FLAG_END) == 0 && tag.reader3 == skip_depth) {
      const int16_t s = r.SkipTag(tag);
      log += "skip ";
      Put(&log, static_cast<uint16_t>(s));
      if (s != 0) {
        failure();
        return log;
      }
    }
    log.push_back('\n');
  }
  return log + "did not end";
}

// Where two transcripts first differ, with some of each there.
std::string Difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t from = i < 60 ? 0 : i - 60;
  return "at " + std::to_string(i) + ": ..." + a.substr(from, 120) +
         "\n  against ..." + b.substr(from, 120);
}

// The paths besides the scalar one that this processor runs.
std::vector<ScanPath> OtherPaths() {
  std::vector<ScanPath> paths;
  for (ScanPath p : kScanPaths)
    if (p != ScanPath::kScalar && ScanPathRuns(p)) paths.push_back(p);
  return paths;
}

// Every path reads xml as the scalar one does, at each read size and skip
// depth; the number of differences, each reported.
int CountDifferences(const std::string& name, const std::string& xml,
                     std::initializer_list<uint32_t> read_sizes,
                     std::initializer_list<uint32_t> depths) {
  int differences = 0;
  for (const uint32_t max_read : read_sizes) {
    for (const uint32_t depth : depths) {
      const std::string want =
          Transcript(xml, ScanPath::kScalar, max_read, depth);
      for (const ScanPath path : OtherPaths()) {
        const std::string got = Transcript(xml, path, max_read, depth);
        if (got == want) continue;
        ++differences;
        ADD_FAILURE() << name << ", path " << ScanPathName(path)
                      << ", reads of " << max_read << ", skips at depth "
                      << depth << ": " << Difference(got, want);
      }
    }
  }
  return differences;
}

std::string Command(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::string Quoted(const std::filesystem::path& path) {
  std::string q = "'";
  for (char c : path.string())
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The document member of a package: a zip file or a folder bundle.
std::string PackageXml(const std::filesystem::path& package) {
  namespace fs = std::filesystem;
  if (fs::is_directory(package)) {
    for (const char* name : {"index.xml", "index.apxl"})
      if (fs::exists(package / name)) return FileBytes(package / name);
    for (const char* name : {"index.xml.gz", "index.apxl.gz"})
      if (fs::exists(package / name))
        return Command("gzip -dc " + Quoted(package / name) + " 2>/dev/null");
    return "";
  }
  std::string xml =
      Command("unzip -p " + Quoted(package) + " index.xml 2>/dev/null");
  if (xml.empty())
    xml = Command("unzip -p " + Quoted(package) + " index.apxl 2>/dev/null");
  return xml;
}

TEST(ScanPaths, CorpusDocumentsReadTheSameOnEveryPath) {
  if (OtherPaths().empty()) GTEST_SKIP() << "only the scalar path runs here";
  namespace fs = std::filesystem;
  int documents = 0, differences = 0;
  for (const char* folder : {"pages09", "real", "other"}) {
    const fs::path dir = fs::path(PAGES_CORPUS_DIR) / folder;
    if (!fs::is_directory(dir)) continue;
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(dir))
      packages.push_back(entry.path());
    std::sort(packages.begin(), packages.end());
    for (const fs::path& package : packages) {
      const std::string xml = PackageXml(package);
      if (xml.empty()) continue;
      ++documents;
      differences += CountDifferences(package.filename().string(), xml,
                                      {0, 4093}, {2, 3, 5});
    }
  }
  EXPECT_GE(documents, 20) << "the corpus is not where it should be";
  EXPECT_EQ(differences, 0);
}

TEST(ScanPaths, KeptTestDocumentsReadTheSameOnEveryPath) {
  if (OtherPaths().empty()) GTEST_SKIP() << "only the scalar path runs here";
  namespace fs = std::filesystem;
  int documents = 0, differences = 0;
  const fs::path dir = fs::path(PAGES_TESTDATA_DIR);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    std::vector<std::string> docs = {FileBytes(path)};
    // A fuzz input of the reader: its document after the 9 bytes of script.
    if (path.parent_path().filename() == "xmlreader" && docs[0].size() > 9)
      docs.push_back(docs[0].substr(9));
    if (path.extension() == ".zip") docs.push_back(PackageXml(path));
    for (const std::string& xml : docs) {
      ++documents;
      differences +=
          CountDifferences(path.filename().string(), xml, {0, 1, 7}, {1, 2, 3});
    }
  }
  EXPECT_GE(documents, 10);
  EXPECT_EQ(differences, 0);
}

// A byte of interest at every place of the first blocks of a scan. Each
// case stands in the second <s> of the root, which is skipped; the first
// <s> and what follows hold plain tags around it, so that a scan which
// took too much or too little runs on into them differently.
TEST(ScanPaths, EveryByteAtEveryPlaceOfABlockReadsTheSame) {
  if (OtherPaths().empty()) GTEST_SKIP() << "only the scalar path runs here";
  const char* const kBytes[] = {":",        "-",
                                ".",        "_",
                                "0",        "9",
                                "A",        "Z",
                                "a",        "z",
                                "@",        "[",
                                "`",        "{",
                                "/",        "\x7f",
                                ">",        "=",
                                " ",        "\t",
                                "\n",       "\r",
                                "\"",       "'",
                                "<",        "&",
                                "&amp;",    "&#x41;",
                                "&x;",      "&#0;",
                                "]",        "\x01",
                                "\xc3\xa9", "\xe2\x80\x8b",
                                "\xff",     "\x80"};
  // Where the byte goes, around the run of k filler bytes before it.
  struct Context {
    const char* before;
    char filler;
    const char* after;
  };
  const Context kContexts[] = {
      {"<p:", 'n', "m/>"},                       // an element name, prefixed
      {"<", 'n', "m>t</n>"},                     // a name without a prefix
      {"<", 'p', ":e/>"},                        // a prefix
      {"<p:e ", 'a', "b=\"1\"/>"},               // an attribute name
      {"<p:e q:", 'a', "b='1' c=\"2\"/>"},       // a prefixed one
      {"<p:e a=\"", 'v', "w\"/>"},               // a value in double quotes
      {"<p:e x=\"1\" a='", 'v', "w' b='\"'/>"},  // in single quotes
  };
  const std::string head =
      "<?xml version=\"1.0\"?>\n"
      "<sl:document xmlns:sl=\"http://developer.apple.com/namespaces/sl\" "
      "xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">"
      "<s><p:a b=\"c\"/><p:d/></s><s>";
  const std::string tail =
      "<p:z q:y=\"x\"/></s><s><p:a/><p:b c='d'>text</p:b></s></sl:document>";
  int documents = 0, differences = 0;
  for (const Context& c : kContexts) {
    for (const char* byte : kBytes) {
      for (size_t k = 0; k <= 70; ++k) {
        const std::string xml =
            head + c.before + std::string(k, c.filler) + byte + c.after + tail;
        ++documents;
        const std::string name = std::string(c.before) + "+" +
                                 std::to_string(k) + " byte " +
                                 std::to_string(static_cast<uint8_t>(byte[0]));
        // Reads of 13 bytes put the window's end at each place of the case
        // as k grows; reads of one byte, at every place, for some k.
        differences += k % 8 == 0 ? CountDifferences(name, xml, {0, 1, 13}, {2})
                                  : CountDifferences(name, xml, {0, 13}, {2});
        if (differences > 20) FAIL() << "too many differences";
      }
    }
  }
  EXPECT_EQ(documents, 7 * 36 * 71);
  EXPECT_EQ(differences, 0);
}

TEST(ScanPaths, AServiceBlockTakesAPathThatRuns) {
  pages::testing::MemoryStream stream("<a/>");
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  ASSERT_EQ(UTXMLInit(state, stream.host()), 0);
  EXPECT_TRUE(UseScanPathOf(state, ScanPath::kScalar));
  for (ScanPath p : kScanPaths)
    EXPECT_EQ(UseScanPathOf(state, p), ScanPathRuns(p)) << ScanPathName(p);
  EXPECT_FALSE(UseScanPathOf(nullptr, ScanPath::kScalar));
  UTXMLDeInit(state);
  // A block that is no longer a reader's.
  EXPECT_FALSE(UseScanPathOf(state, ScanPath::kScalar));
}

}  // namespace
}  // namespace pages::xmlreader
