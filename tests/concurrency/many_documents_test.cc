// Many documents open at once on many threads: each thread reads documents
// through the reference host with its own instance record, all through one
// loaded filter. What every document gives must be what it gives when read
// alone, and (under ThreadSanitizer) no two threads may touch shared state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"

namespace {

using namespace pages::host;

// Everything a document sends, in order, as one string.
class Transcript : public DocumentConsumer {
 public:
  void OnProperty(const Property& p) override {
    text += "[property " + std::to_string(p.id) + " " + p.name + "=" + p.value +
            "]";
  }
  void OnText(std::string_view utf8, bool ghost) override {
    text += ghost ? "{ghost}" : "";
    text += utf8;
  }
  void OnLineBreak(bool ghost) override {
    text += ghost ? "{ghost br}" : "{br}";
  }
  void OnParagraphEnd() override { text += "{p}\n"; }
  std::string text;
};

std::string Read(const FilterLibrary& filter, const std::string& path) {
  Transcript t;
  const ReadResult r = ReadDocument(filter, path, ReadOptions{}, &t, nullptr);
  return (r.ok ? "ok " : "failed: " + r.message + " ") + t.text;
}

std::vector<std::string> CorpusDocuments() {
  std::vector<std::string> paths;
  for (const char* dir : {"pages09", "other"}) {
    for (const auto& e : std::filesystem::directory_iterator(
             std::string(PAGES_CORPUS_DIR) + "/" + dir))
      paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(Concurrency, ManyDocumentsOnManyThreadsGiveWhatEachGivesAlone) {
  std::string error;
  const auto filter = FilterLibrary::Load(PAGES_FILTER_LIBRARY, &error);
  ASSERT_NE(filter, nullptr) << error;
  const std::vector<std::string> documents = CorpusDocuments();
  ASSERT_GE(documents.size(), 10u) << "the shared corpus is missing";

  std::vector<std::string> alone;
  for (const std::string& d : documents) alone.push_back(Read(*filter, d));
  size_t read_ok = 0;
  for (const std::string& a : alone) read_ok += a.rfind("ok ", 0) == 0;
  ASSERT_GE(read_ok, 9u) << "the Pages documents of the corpus should read";

  // Dozens of reads, every document several times, on more threads than
  // cores: at any moment up to kThreads documents are open at once.
  constexpr int kThreads = 12;
  constexpr size_t kRounds = 4;
  const size_t total = documents.size() * kRounds;
  std::vector<std::string> together(total);
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < total;) {
        together[i] = Read(*filter, documents[i % documents.size()]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < total; ++i) {
    SCOPED_TRACE(documents[i % documents.size()]);
    EXPECT_EQ(together[i], alone[i % documents.size()]);
  }
}

}  // namespace
