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
#include "tag_maps.h"
#include "xml_reader_service.h"

namespace {

std::string g_document;

void ReadDocument(benchmark::State& state) {
  const uint32_t capacity = static_cast<uint32_t>(state.range(0));
  std::vector<uint16_t> buffer(capacity);
  uint64_t tags = 0, units = 0;
  for (auto _ : state) {
    pages::testing::MemoryStream stream(g_document);
    alignas(8) unsigned char reader[PAGES_READER_STATE_SIZE];
    UTXMLInit(reader, stream.host());
    for (const pages::TagMap& map : pages::kTagMaps)
      UTXMLAddTagMap(reader, map.uri, map.ns, map.ns, map.entries, map.count);
    TagInfo tag{};
    uint32_t second = 0;
    int16_t status;
    while ((status = UTXMLReadNextTag(reader, &tag, &second)) == 0 ||
           status == kXmlContentNext) {
      if (status == kXmlContentNext) {
        uint32_t count = 0;
        while (UTXMLReadContent(reader, 1, buffer.data(), capacity, &count) ==
                   0 &&
               count != 0)
          units += count;
      } else {
        ++tags;
      }
    }
    if (status != kXmlEndOfData)
      state.SkipWithError("the document did not read to its end");
    UTXMLDeInit(reader);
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
    pages::testing::MemoryStream stream(g_document);
    alignas(8) unsigned char reader[PAGES_READER_STATE_SIZE];
    UTXMLInit(reader, stream.host());
    for (const pages::TagMap& map : pages::kTagMaps)
      UTXMLAddTagMap(reader, map.uri, map.ns, map.ns, map.entries, map.count);
    TagInfo tag{};
    uint32_t second = 0;
    int16_t status;
    bool root = true;
    while ((status = UTXMLReadNextTag(reader, &tag, &second)) == 0 ||
           status == kXmlContentNext) {
      if (status == 0 && (tag.flags & PAGES_TAG_FLAG_END) == 0) {
        if (root) {
          root = false;
        } else if (UTXMLSkipTag(reader, tag) == 0) {
          ++skips;
        }
      }
    }
    if (status != kXmlEndOfData)
      state.SkipWithError("the document did not read to its end");
    UTXMLDeInit(reader);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_document.size()));
  state.counters["skips"] =
      static_cast<double>(skips) / static_cast<double>(state.iterations());
}

BENCHMARK(SkipChildren)->Unit(benchmark::kMillisecond);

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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
