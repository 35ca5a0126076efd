// reader_bench.cc: reads a whole XML document tag by tag and chunk by chunk
// through the reader service, from memory, and reports bytes per second.
//
//   xmlreader_bench FILE.xml [google benchmark flags]
//
// The file is loaded before timing starts; each iteration reads it from the
// start with a fresh reader, as the filter does (content in chunks of the
// capacity given as the benchmark's argument). SkipChildren passes over each
// element of the root whole instead: the speed of the skip, which is most of
// what the filter does with a real document's styles and layouts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "memory_stream.h"
#include "scan_path.h"
#include "tag_maps.h"
#include "xml_reader_service.h"

namespace {

std::string g_document;

// A fresh reader over the document, with the filter's tag maps.
class DocumentReader {
 public:
  DocumentReader() : stream_(g_document) {
    UTXMLInit(state_, stream_.host());
    for (const pages::TagMap& map : pages::kTagMaps)
      UTXMLAddTagMap(state_, map.uri, map.ns, map.ns, map.entries, map.count);
  }
  ~DocumentReader() { UTXMLDeInit(state_); }
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;
  void* state() { return state_; }
  // The content that comes next, read to its end in pieces of capacity
  // units; answers the units read.
  uint64_t Content(uint16_t* buffer, uint32_t capacity) {
    uint64_t units = 0;
    uint32_t count = 0;
    while (UTXMLReadContent(state_, 1, buffer, capacity, &count) == 0 &&
           count != 0)
      units += count;
    return units;
  }
  // The next tag or content; false at the end, or at a failure, which is
  // reported to the benchmark.
  bool Next(TagInfo* tag, int16_t* status, benchmark::State& bench) {
    uint32_t second = 0;
    *status = UTXMLReadNextTag(state_, tag, &second);
    if (*status == 0 || *status == kXmlContentNext) return true;
    if (*status != kXmlEndOfData)
      bench.SkipWithError("the document did not read to its end");
    return false;
  }

 private:
  pages::testing::MemoryStream stream_;
  alignas(8) unsigned char state_[PAGES_READER_STATE_SIZE];
};

void ReadDocument(benchmark::State& state) {
  const uint32_t capacity = static_cast<uint32_t>(state.range(0));
  std::vector<uint16_t> buffer(capacity);
  uint64_t tags = 0, units = 0;
  for (auto _ : state) {
    DocumentReader reader;
    TagInfo tag{};
    int16_t status;
    while (reader.Next(&tag, &status, state)) {
      if (status == kXmlContentNext) {
        units += reader.Content(buffer.data(), capacity);
      } else {
        ++tags;
      }
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_document.size()));
  state.counters["tags"] =
      static_cast<double>(tags) / static_cast<double>(state.iterations());
}

BENCHMARK(ReadDocument)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

// The root's start tag, then each element in it passed over whole, as the
// filter passes over a document's styles and layouts: the skip's speed.
void SkipChildren(benchmark::State& state) {
  uint64_t skips = 0;
  for (auto _ : state) {
    DocumentReader reader;
    TagInfo tag{};
    int16_t status;
    bool root = true;
    while (reader.Next(&tag, &status, state)) {
      if (status == 0 && (tag.flags & PAGES_TAG_FLAG_END) == 0) {
        if (root) {
          root = false;
        } else if (UTXMLSkipTag(reader.state(), tag) == 0) {
          ++skips;
        }
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_document.size()));
  state.counters["skips"] =
      static_cast<double>(skips) / static_cast<double>(state.iterations());
}

BENCHMARK(SkipChildren)->Unit(benchmark::kMillisecond);

// Tag by tag down to the depth given as the argument, and each element
// below it passed over whole once its start tag is read: as the filter reads
// a style's properties, one small element (a ReadNextTag, then a SkipTag)
// after another. The cost of the two calls on a small element.
void ReadThenSkip(benchmark::State& state) {
  const uint32_t depth = static_cast<uint32_t>(state.range(0));
  uint16_t buffer[4096];
  uint64_t skips = 0;
  for (auto _ : state) {
    DocumentReader reader;
    TagInfo tag{};
    int16_t status;
    while (reader.Next(&tag, &status, state)) {
      if (status == kXmlContentNext) {
        // Content stays next until it is read.
        (void)reader.Content(buffer, 4096);
      } else if ((tag.flags & PAGES_TAG_FLAG_END) == 0 && tag.reader3 > depth &&
                 UTXMLSkipTag(reader.state(), tag) == 0) {
        ++skips;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_document.size()));
  state.counters["skips"] =
      static_cast<double>(skips) / static_cast<double>(state.iterations());
}

BENCHMARK(ReadThenSkip)->Arg(4)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr << "usage: xmlreader_bench FILE.xml [benchmark flags]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  g_document = data.str();
  if (g_document.empty()) {
    std::cerr << argv[1] << ": nothing to read\n";
    return 2;
  }
  argv[1] = argv[0];
  ++argv;
  --argc;
  benchmark::Initialize(&argc, argv);
  // The skip's block scanner (PAGES_XML_SCAN chooses another).
  benchmark::AddCustomContext(
      "scan path",
      pages::xmlreader::ScanPathName(pages::xmlreader::DefaultScanPath()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
