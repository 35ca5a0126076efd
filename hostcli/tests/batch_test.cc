/*
 * Checks how input paths are gathered and how a batch of documents runs on several workers. The
 * first two tests build small directory trees and compare the paths that come out, in order. The
 * RunBatch tests queue made-up names and pass a callback that sleeps and writes to its sink
 * without opening a file. The sleeping lets documents finish out of turn, so comparing the joined
 * output with text built in index order shows whether the order was restored.
 */
#include "batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace pages::host {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (fs::temp_directory_path() / "hostcli-batch-XXXXXX").string();
    // mkdtemp rewrites the X's in the buffer it is given, so tmpl holds the real name afterwards;
    // on failure path stays empty.
    path = mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(FindDocuments, SearchesFoldersInNameOrderAndTakesBundlesWhole) {
  TempDir t;
  ASSERT_FALSE(t.path.empty());
  const fs::path root = t.path;
  fs::create_directories(root / "b" / "deeper");
  fs::create_directories(root / "a.pages" / "inner");  // a bundle
  Touch(root / "a.pages" / "index.xml");
  Touch(root / "a.pages" / "inner" /
        "x.pages");  // inside a bundle: not separate
  Touch(root / "b" / "two.pages");
  Touch(root / "b" / "deeper" / "one.pages");
  Touch(root / "b" / "notes.txt");
  Touch(root / "c.pages");
  Touch(root / ".pages");
  fs::create_directory_symlink(root,
                               root / "b" / "loop");  // must not be followed
  const std::vector<std::string> found = FindDocuments(t.path);
  // Files and folders are sorted together by name: deeper comes before two.pages, so its one.pages
  // is listed first.
  const std::vector<std::string> expected = {
      (root / "a.pages").string(),
      (root / "b" / "deeper" / "one.pages").string(),
      (root / "b" / "two.pages").string(), (root / "c.pages").string()};
  EXPECT_EQ(found, expected);
}

TEST(InputList, PathsFoldersAndListsInTheirOrder) {
  TempDir t;
  const fs::path root = t.path;
  fs::create_directories(root / "dir");
  Touch(root / "dir" / "in-dir.pages");
  // The list mixes a CRLF ending, an empty line and a folder: the carriage return must be dropped,
  // the empty line skipped, and the folder replaced by the document in it.
  std::istringstream list("first.pages\r\n\n" + (root / "dir").string() +
                          "\nlast.key\n");
  InputList inputs;
  inputs.AddPath("named.numbers");
  inputs.AddListStream(&list);
  // Neither this file nor named.numbers exists, yet both are expected back: a path given by name
  // is not dropped for being absent.
  inputs.AddPath("missing.pages");
  std::vector<std::string> got;
  for (std::string p; inputs.Next(p);) got.push_back(p);
  EXPECT_EQ(got,
            (std::vector<std::string>{"named.numbers", "first.pages",
                                      (root / "dir" / "in-dir.pages").string(),
                                      "last.key", "missing.pages"}));
  EXPECT_TRUE(HasDocumentSuffix("x/y.pages/"));
  EXPECT_FALSE(HasDocumentSuffix("x/.pages"));
  EXPECT_FALSE(HasDocumentSuffix("y.pages.zip"));
}

// A document of the fake process: its index in several pieces, written with
// pauses so that later documents finish first.
DocumentOutcome FakeDocument(size_t index, OutputSink& sink,
                             std::atomic<int>& in_flight,
                             std::atomic<int>& peak) {
  const int now = ++in_flight;
  // Raises peak to now unless another thread has already stored as much. A failed exchange reloads
  // seen, so with now at 3 and peak at 2 this stores 3, but stops without storing if another
  // thread gets 4 in first.
  for (int seen = peak.load();
       now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  // Seeding with the index gives a document the same requested pauses on every run, each below 2
  // ms.
  std::mt19937 rng(static_cast<unsigned>(index));
  for (int piece = 0; piece < 5; ++piece) {
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    sink.Write("doc " + std::to_string(index) + " piece " +
               std::to_string(piece) + "\n");
  }
  --in_flight;
  DocumentOutcome outcome;
  outcome.ok = index % 7 != 3;
  if (!outcome.ok) outcome.message = "failed " + std::to_string(index);
  return outcome;
}

// Must match the format FakeDocument writes, piece for piece.
std::string Expected(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    for (int piece = 0; piece < 5; ++piece) {
      s +=
          "doc " + std::to_string(i) + " piece " + std::to_string(piece) + "\n";
    }
  }
  return s;
}

TEST(RunBatch, OutputAndMessagesStayInInputOrderWhateverFinishesFirst) {
  for (const int jobs : {1, 4, 8}) {
    SCOPED_TRACE(jobs);
    InputList inputs;
    for (int i = 0; i < 60; ++i)
      inputs.AddPath("doc" + std::to_string(i) + ".pages");
    std::atomic<int> in_flight{0}, peak{0};
    std::vector<size_t> done_order;
    std::vector<std::string> messages;
    StringSink out;
    BatchOptions options;
    options.jobs = jobs;
    const size_t failures = RunBatch(
        inputs,
        [&](size_t index, const std::string&, OutputSink& sink) {
          return FakeDocument(index, sink, in_flight, peak);
        },
        [&](size_t index, const std::string& path,
            const DocumentOutcome& outcome) {
          // These vectors have no lock, so the test relies on RunBatch making these calls one at a
          // time.
          done_order.push_back(index);
          if (!outcome.ok) messages.push_back(path + ": " + outcome.message);
        },
        out, options);
    EXPECT_EQ(out.text, Expected(60));
    ASSERT_EQ(done_order.size(), 60u);
    for (size_t i = 0; i < done_order.size(); ++i) EXPECT_EQ(done_order[i], i);
    EXPECT_EQ(failures, 9u);  // 3, 10, 17, ..., 59
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[0], "doc3.pages: failed 3");
    EXPECT_LE(peak.load(), jobs);
  }
}

TEST(RunBatch, HoldsNoMoreThanAWindowOfDocuments) {
  // Document 0 is slow; the others must not run ahead by more than the window.
  InputList inputs;
  for (int i = 0; i < 40; ++i) inputs.AddPath("d" + std::to_string(i));
  std::atomic<size_t> highest_started{0};
  std::atomic<bool> first_done{false};
  size_t highest_while_first_ran = 0;
  StringSink out;
  BatchOptions options;
  options.jobs = 4;
  options.window = 6;
  RunBatch(
      inputs,
      [&](size_t index, const std::string&, OutputSink& sink) {
        for (size_t seen = highest_started.load();
             index > seen &&
             !highest_started.compare_exchange_weak(seen, index);) {
        }
        if (index == 0) {
          // While document 0 is held here, the other workers can go through 1 to 5 and must then
          // wait, since 6 would be the seventh document in a window of 6. The pause must also be
          // long enough for document 5 to start, because the check below asks for exactly 5.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          highest_while_first_ran = highest_started.load();
          first_done = true;
        }
        sink.Write(std::to_string(index) + "\n");
        return DocumentOutcome{};
      },
      [](size_t, const std::string&, const DocumentOutcome&) {}, out, options);
  EXPECT_EQ(highest_while_first_ran, 5u);  // documents 0..5 at most
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(out.text, expected);
}

TEST(RunBatch,
     WaitingOutputBeyondItsShareGoesToATemporaryFileAndComesBackWhole) {
  InputList inputs;
  for (int i = 0; i < 3; ++i) inputs.AddPath("d" + std::to_string(i));
  StringSink out;
  BatchOptions options;
  options.jobs = 3;
  options.memory_per_document = 100;
  RunBatch(
      inputs,
      [&](size_t index, const std::string&, OutputSink& sink) {
        // Holds back the first output so that documents 1 and 2 have to keep theirs waiting.
        if (index == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // 50 pieces of 37 bytes make 1850 per document, far above the share of 100; the third
        // piece crosses that limit, at 111 bytes.
        for (int k = 0; k < 50; ++k)
          sink.Write(std::string(37, static_cast<char>('a' + index)));
        return DocumentOutcome{};
      },
      [](size_t, const std::string&, const DocumentOutcome&) {}, out, options);
  EXPECT_EQ(out.text, std::string(1850, 'a') + std::string(1850, 'b') +
                          std::string(1850, 'c'));
}

}  // namespace
}  // namespace pages::host
