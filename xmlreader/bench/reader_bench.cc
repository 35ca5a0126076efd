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
// ReadStylesheet reads the stylesheet as the labels of list paragraphs do:
// each top-level style's start tag, three attributes, its position and a
// skip; then each paragraph style again from its position, its
// property-map one child at a time, a start tag and a skip each.
// ReadParagraphStyles reads as ReadDocument/256 does and asks each
// paragraph for its style, as the walk in reading order does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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
  // The whole document, tag by tag, its content read in pieces of capacity
  // units and each tag handed to on_tag; answers the content's units.
  template <typename OnTag>
  uint64_t ReadAll(uint16_t* buffer, uint32_t capacity, benchmark::State& bench,
                   OnTag&& on_tag) {
    uint64_t units = 0;
    TagInfo tag{};
    int16_t status;
    while (Next(&tag, &status, bench)) {
      if (status == kXmlContentNext) {
        units += Content(buffer, capacity);
      } else {
        on_tag(tag);
      }
    }
    return units;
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
    units += reader.ReadAll(buffer.data(), capacity, state,
                            [&](const TagInfo&) { ++tags; });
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

// The document read as ReadDocument/256 reads it, and each paragraph's
// start tag asked for its style, as the walk in reading order asks: the cost
// of the one attribute a paragraph is asked for (ReadDocument/256 reads the
// same without asking). The call is out of line, for a profiler to count it
// alone (callgrind --toggle-collect='*AskStyle*').
__attribute__((noinline)) bool AskStyle(void* state) {
  const uint16_t* value = nullptr;
  uint32_t length = 0;
  return UTXMLGetAttribute(state, pages::kNamespaceSf, "style", &value,
                           &length) == 0 &&
         value != nullptr;
}

void ReadParagraphStyles(benchmark::State& state) {
  std::vector<uint16_t> buffer(256);
  uint64_t paragraphs = 0, styles = 0, units = 0;
  for (auto _ : state) {
    DocumentReader reader;
    units += reader.ReadAll(buffer.data(), 256, state, [&](const TagInfo& tag) {
      if (tag.tag_id == pages::kTagSfP &&
          (tag.flags & PAGES_TAG_FLAG_END) == 0) {
        ++paragraphs;
        styles += AskStyle(reader.state());
      }
    });
    benchmark::DoNotOptimize(units);
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_document.size()));
  state.counters["paragraphs"] = static_cast<double>(paragraphs) / n;
  state.counters["styles"] = static_cast<double>(styles) / n;
}

BENCHMARK(ReadParagraphStyles)->Unit(benchmark::kMillisecond);

// What one pass over the stylesheet did.
struct SheetCounts {
  uint64_t styles = 0;      // top-level styles read and passed over
  uint64_t attributes = 0;  // attributes found among those asked for
  uint64_t properties = 0;  // property-map children read and passed over
};

// Where in the stylesheet a call is made: each site's calls go through
// their own copies of NextChild and SkipChild, for a profiler to tell apart
// (each counts its calls in a counter of its own, so that the compiler
// keeps them apart too).
enum Site { kGroupSite, kStyleSite, kStyleChildSite, kPropertySite };
template <Site>
volatile uint64_t g_site_calls = 0;

// The next child of the element just entered; false at its end tag or on a
// failure. Content among the children is read and dropped.
template <Site kSite>
__attribute__((noinline)) bool NextChild(void* state, TagInfo* tag,
                                         uint16_t* buffer) {
  g_site_calls<kSite> = g_site_calls<kSite> + 1;
  for (;;) {
    uint32_t second = 0;
    const int16_t s = UTXMLReadNextTag(state, tag, &second);
    if (s == kXmlContentNext) {
      uint32_t count = 0;
      while (UTXMLReadContent(state, 1, buffer, 256, &count) == 0 &&
             count != 0) {
      }
      continue;
    }
    return s == 0 && (tag->flags & PAGES_TAG_FLAG_END) == 0;
  }
}

template <Site kSite>
__attribute__((noinline)) bool SkipChild(void* state, const TagInfo& tag) {
  g_site_calls<kSite> = g_site_calls<kSite> + 1;
  return UTXMLSkipTag(state, tag) == 0;
}

// One pass over the stylesheet from its saved start (the reader just past
// its start tag), in the calls the labels of list paragraphs make. Out of
// line, so that a profiler can count only it (callgrind --toggle-collect).
__attribute__((noinline)) bool ReadSheetOnce(void* state,
                                             const VwSaveData& sheet,
                                             std::vector<VwSaveData>* later,
                                             SheetCounts* counts) {
  uint16_t buffer[256];
  later->clear();
  if (UTXMLRestoreStateInfo(state, &sheet) != 0) return false;
  TagInfo group{};
  while (NextChild<kGroupSite>(state, &group, buffer)) {
    if (group.tag_id != pages::kTagSfStyles &&
        group.tag_id != pages::kTagSfAnonStyles) {
      if (!SkipChild<kGroupSite>(state, group)) return false;
      continue;
    }
    TagInfo style{};
    while (NextChild<kStyleSite>(state, &style, buffer)) {
      static constexpr struct {
        uint32_t ns;
        const char* name;
      } kAsked[] = {{pages::kNamespaceSfa, "ID"},
                    {pages::kNamespaceSf, "ident"},
                    {pages::kNamespaceSf, "parent-ident"}};
      for (const auto& a : kAsked) {
        const uint16_t* value = nullptr;
        uint32_t length = 0;
        if (UTXMLGetAttribute(state, a.ns, a.name, &value, &length) == 0 &&
            value != nullptr)
          ++counts->attributes;
      }
      VwSaveData at{};
      if (UTXMLGetStateInfo(state, &at) != 0) return false;
      if (style.tag_id == pages::kTagSfParagraphstyle) later->push_back(at);
      if (!SkipChild<kStyleSite>(state, style)) return false;
      ++counts->styles;
    }
  }
  for (const VwSaveData& at : *later) {
    if (UTXMLRestoreStateInfo(state, &at) != 0) return false;
    TagInfo child{};
    while (NextChild<kStyleChildSite>(state, &child, buffer)) {
      if (child.tag_id != pages::kTagSfPropertyMap) {
        if (!SkipChild<kStyleChildSite>(state, child)) return false;
        continue;
      }
      TagInfo property{};
      while (NextChild<kPropertySite>(state, &property, buffer)) {
        if (!SkipChild<kPropertySite>(state, property)) return false;
        ++counts->properties;
      }
      break;
    }
  }
  return true;
}

void ReadStylesheet(benchmark::State& state) {
  DocumentReader reader;
  // Down to the stylesheet: the root's start tag, then its children passed
  // over up to the stylesheet's start tag.
  TagInfo tag{};
  int16_t status;
  bool found = false;
  bool root = true;
  while (!found && reader.Next(&tag, &status, state)) {
    if (status != 0 || (tag.flags & PAGES_TAG_FLAG_END) != 0) continue;
    if (tag.tag_id == pages::kTagSlStylesheet) {
      found = true;
    } else if (root) {
      root = false;
    } else {
      (void)UTXMLSkipTag(reader.state(), tag);
    }
  }
  VwSaveData sheet{};
  if (!found || UTXMLGetStateInfo(reader.state(), &sheet) != 0) {
    state.SkipWithError("no stylesheet found");
    return;
  }
  std::vector<VwSaveData> later;
  SheetCounts counts;
  for (auto _ : state) {
    if (!ReadSheetOnce(reader.state(), sheet, &later, &counts)) {
      state.SkipWithError("the stylesheet did not read to its end");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["styles"] = static_cast<double>(counts.styles) / n;
  state.counters["attributes"] = static_cast<double>(counts.attributes) / n;
  state.counters["properties"] = static_cast<double>(counts.properties) / n;
}

BENCHMARK(ReadStylesheet)->Unit(benchmark::kMicrosecond);
// The same, a fixed number of passes: for a profiler, whose counts of two
// builds then compare (--benchmark_filter=ReadStylesheet/iterations).
BENCHMARK(ReadStylesheet)->Iterations(20)->Unit(benchmark::kMicrosecond);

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
