// reader_replay: drives the reader service over XML files with a varied
// sequence of calls (tags, skips, attributes, content in chunks of several
// sizes, positions saved and restored), chosen by a seed, and prints every
// call and its result, one a line. Two builds of the service given the
// same files and seed print the same lines exactly when they behave alike:
// run it under both and compare the output.
//
//   reader_replay [-s SEED] [-n MAX_CALLS] FILE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_stream.h"
#include "pages_abi.h"
#include "tag_maps.h"
#include "xml_reader_service.h"

namespace {

using pages::xmlreader::tools::FileStream;
using pages::xmlreader::tools::OpenFileStream;

// A small fixed generator: the same seed gives the same calls everywhere.
struct Random {
  uint64_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 16);
  }
  bool OneIn(uint32_t n) { return Next() % n == 0; }
};

uint64_t Hash(const uint16_t* u, uint32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ u[i]) * 1099511628211ull;
  return h;
}

// The attributes asked for: (namespace number, local name).
struct Ask {
  uint32_t ns;
  const char* local;
};
constexpr Ask kAsks[] = {{100, "string"}, {300, "ID"},     {300, "IDREF"},
                         {300, "style"},  {0, "version"},  {300, "name"},
                         {100, "number"}, {0, "xmlns"},    {500, "kind"},
                         {999, "string"}, {300, "string"}, {0, "junk"}};

void Replay(const char* path, uint64_t seed, uint32_t max_calls) {
  std::printf("file %s\n", path);
  FileStream stream = OpenFileStream(path);
  if (stream.file == nullptr) {
    std::printf("cannot open\n");
    return;
  }
  Random rng{seed * 0x9E3779B97F4A7C15ull + 1};
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  std::printf("init %d\n", UTXMLInit(state, &stream.object));
  for (const pages::TagMap& map : pages::kTagMaps) {
    std::printf("map %d\n", UTXMLAddTagMap(state, map.uri, map.ns, map.ns,
                                           map.entries, map.count));
  }
  std::vector<VwSaveData> saved;
  TagInfo tag{};
  int failures = 0;
  for (uint32_t call = 0; call < max_calls && failures < 3; ++call) {
    if (rng.OneIn(25)) {
      VwSaveData block{};
      std::printf("save %d\n", UTXMLGetStateInfo(state, &block));
      saved.push_back(block);
    }
    if (!saved.empty() && rng.OneIn(60)) {
      const size_t i = rng.Next() % saved.size();
      std::printf("restore %zu %d\n", i,
                  UTXMLRestoreStateInfo(state, &saved[i]));
    }
    uint32_t second = 0;
    const int16_t st = UTXMLReadNextTag(state, &tag, &second);
    std::printf("tag %d %u %u %u %u\n", st, tag.reader0, tag.tag_id, tag.flags,
                tag.reader3);
    if (st == kXmlContentNext) {
      static const uint32_t kSizes[] = {1, 2, 3, 7, 64, 256};
      const uint32_t capacity = kSizes[rng.Next() % 6];
      // Sometimes the content is left unread, or read only in part.
      const uint32_t chunks = rng.OneIn(5) ? rng.Next() % 3 : 1u << 30;
      uint16_t buffer[256];
      for (uint32_t c = 0; c < chunks; ++c) {
        uint32_t count = 0;
        const int16_t r = UTXMLReadContent(state, 1, buffer, capacity, &count);
        std::printf("content %u %d %u %016llx\n", capacity, r, count,
                    static_cast<unsigned long long>(Hash(buffer, count)));
        if (r != 0 || count == 0) break;
      }
      continue;
    }
    if (st < 0) {
      ++failures;
      if (st == kXmlEndOfData) break;
      continue;
    }
    if (st != 0) continue;
    const int asks = static_cast<int>(rng.Next() % 3);
    for (int a = 0; a < asks; ++a) {
      const Ask& ask = kAsks[rng.Next() % (sizeof kAsks / sizeof kAsks[0])];
      const uint16_t* value = nullptr;
      uint32_t length = 0;
      const int16_t r =
          UTXMLGetAttribute(state, ask.ns, ask.local, &value, &length);
      std::printf(
          "attribute %u %s %d %u %016llx\n", ask.ns, ask.local, r, length,
          static_cast<unsigned long long>(value ? Hash(value, length) : 0));
    }
    if (rng.OneIn(6)) std::printf("skip %d\n", UTXMLSkipTag(state, tag));
  }
  XmlFailureInfo info{};
  const int16_t last = UTXMLTakeLastFailureInfo(&info);
  std::printf("failure %d %u %u %llu %llu %llu %s\n", last, info.cause,
              info.code_point, static_cast<unsigned long long>(info.line),
              static_cast<unsigned long long>(info.column),
              static_cast<unsigned long long>(info.limit), info.name);
  UTXMLDeInit(state);
  std::fclose(stream.file);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  uint32_t max_calls = 1u << 20;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-s") == 0) {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "-n") == 0) {
      max_calls = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: reader_replay [-s SEED] [-n MAX] FILE...\n");
    return 2;
  }
  for (; i < argc; ++i)
    Replay(argv[i], seed + static_cast<uint64_t>(i), max_calls);
  return 0;
}
