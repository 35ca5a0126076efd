// xmlreader_fuzzer.cc: drives the reader service as its callers do over raw
// bytes. The first bytes choose the read size of the member stream and a
// script of operations (read a tag, read content with a small or large
// buffer, skip, look up an attribute, save, restore a saved position or a
// made-up one); the rest is the document. Every input is read twice: once
// with the script, once straight through.
//
// A skip ends as reading the element tag by tag does, and what follows is
// the same, on every scan path of the skip that the processor runs; the
// scripted reading takes the path that the first byte names.
//
// A position put back gives the same next tag (status, TagId, flags and the
// reader's own words) as the reader gave after saving it, when no content
// was read in between: a host that goes back gets the same document again. A
// failure, once answered, is answered by every later call until a position is
// put back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "memory_stream.h"
#include "scan_path.h"
#include "tag_maps.h"
#include "xml_reader_service.h"

namespace {

struct Session {
  pages::testing::MemoryStream stream;
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  Session(std::string_view doc, uint32_t max_read,
          pages::xmlreader::ScanPath path = pages::xmlreader::ScanPath::kScalar)
      : stream(doc, max_read) {
    UTXMLInit(state, stream.host());
    // A path that this processor lacks leaves the reader on its own.
    pages::xmlreader::UseScanPathOf(state, path);
    for (const pages::TagMap& map : pages::kTagMaps)
      UTXMLAddTagMap(state, map.uri, map.ns, map.ns, map.entries, map.count);
  }
  ~Session() { UTXMLDeInit(state); }
};

// A broken promise: tell which, then stop as a crash.
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr,
               "xmlreader_fuzzer.cc:%d: a promise of the reader is broken\n",
               line);
  __builtin_trap();
}
#define Check(ok) CheckAt((ok), __LINE__)

// What ReadNextTag answered: its status and, for 0, the tag (a 101 leaves
// the caller's TagInfo as it was).
struct Next {
  int16_t status = 0;
  TagInfo tag{};
  bool operator==(const Next& o) const {
    return status == o.status && tag.reader0 == o.tag.reader0 &&
           tag.tag_id == o.tag.tag_id && tag.flags == o.tag.flags &&
           tag.reader3 == o.tag.reader3;
  }
};

// Passes over content that a 101 announced: 0, or the failure in it.
int16_t PassContent(unsigned char* state) {
  uint16_t buffer[64];
  uint32_t count = 0;
  int16_t c;
  while ((c = UTXMLReadContent(state, 1, buffer, 64, &count)) == 0 &&
         count != 0) {
  }
  return c;
}

// Reads to the n-th start tag, passes over its element (by one skip, or tag
// by tag to its end tag), then reads on: the outcome of passing over and
// the status, TagId, flags and depth of every event after it, as one
// number. A skip makes no element paths, so the reader's first word may
// differ. has_tag: the document has an n-th start tag.
uint64_t PassOver(std::string_view doc, uint32_t max_read, uint32_t n,
                  bool skip, pages::xmlreader::ScanPath path, bool* has_tag) {
  Session s(doc, max_read, path);
  TagInfo tag{};
  uint32_t second = 0;
  *has_tag = false;
  for (uint32_t seen = 0;;) {
    const int16_t st = UTXMLReadNextTag(s.state, &tag, &second);
    if (st == kXmlContentNext && PassContent(s.state) == 0) continue;
    if (st != 0) return 0;
    if ((tag.flags & PAGES_TAG_FLAG_END) == 0 && seen++ == n) break;
  }
  *has_tag = true;
  int16_t status = 0;
  if (skip) {
    status = UTXMLSkipTag(s.state, tag);
  } else {
    TagInfo t{};
    for (;;) {
      status = UTXMLReadNextTag(s.state, &t, &second);
      if (status == kXmlContentNext) {
        status = PassContent(s.state);
        if (status != 0) break;
        continue;
      }
      if (status != 0) break;
      if ((t.flags & PAGES_TAG_FLAG_END) != 0 && t.reader3 == tag.reader3)
        break;
    }
  }
  uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint16_t>(status);
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
  for (size_t step = 0; step < 1000000; ++step) {
    int16_t st = UTXMLReadNextTag(s.state, &tag, &second);
    if (st == kXmlContentNext) st = PassContent(s.state);
    mix(static_cast<uint16_t>(st));
    if (st != 0) break;
    mix(tag.tag_id);
    mix(tag.flags);
    mix(tag.reader3);
  }
  return h;
}

// A saved position and the first tag read after it, once that is known.
struct Saved {
  VwSaveData block{};
  bool next_known = false;
  Next next;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > 256 * 1024) return 0;
  const uint32_t max_read = data[0] % 8;
  const uint8_t* script = data + 1;
  const size_t script_len = 8;
  const std::string_view doc(reinterpret_cast<const char*>(data + 9), size - 9);

  Session s(doc, max_read, pages::xmlreader::kScanPaths[(data[0] >> 3) % 3]);
  std::vector<Saved> saved;
  // The saved position whose next tag is still to come, and the one put
  // back whose next tag is to be compared; -1 for none.
  int awaiting = -1;
  int expecting = -1;
  TagInfo tag{};
  uint32_t second = 0;
  uint16_t buffer[256];
  int16_t status = 0;
  // The failure answered last and still standing; 0 for none.
  int16_t failure = 0;
  auto answered = [&failure](int16_t got) {
    if (failure != 0) Check(got == failure);
    if (got < 0 && got != kXmlEndOfData && got != kXmlBufferTooSmall)
      failure = got;
  };
  for (size_t step = 0; step < 20000; ++step) {
    const uint8_t op =
        script[step % script_len] ^ static_cast<uint8_t>(step >> 3);
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        status = UTXMLReadNextTag(s.state, &tag, &second);
        answered(status);
        Next next{status, status == 0 ? tag : TagInfo{}};
        if (awaiting >= 0) {
          saved[awaiting].next = next;
          saved[awaiting].next_known = true;
          awaiting = -1;
        }
        if (expecting >= 0 && !(saved[expecting].next == next)) {
          const Next& want = saved[expecting].next;
          std::fprintf(
              stderr,
              "after restore: want %d %u/%u/%x/%u, got %d %u/%u/%x/%u\n",
              want.status, want.tag.reader0, want.tag.tag_id, want.tag.flags,
              want.tag.reader3, next.status, next.tag.reader0, next.tag.tag_id,
              next.tag.flags, next.tag.reader3);
        }
        if (expecting >= 0) Check(saved[expecting].next == next);
        expecting = -1;
        break;
      }
      case 3: {
        uint32_t count = 0;
        const uint32_t capacity = (op & 0x80) ? 256 : 1 + (op >> 4) % 4;
        status = UTXMLReadContent(s.state, 1, buffer, capacity, &count);
        answered(status);
        // Content read since a save or a restore is no longer next there:
        // the next tag after it is not the one the position gives.
        awaiting = expecting = -1;
        Check(count <= capacity);
        if (count != 0)
          Check(!(buffer[count - 1] >= 0xD800 && buffer[count - 1] <= 0xDBFF));
        break;
      }
      case 4:
        status = UTXMLSkipTag(s.state, tag);
        answered(status);
        awaiting = expecting = -1;
        break;
      case 5: {
        const uint16_t* value = nullptr;
        uint32_t length = 0;
        const int16_t a =
            UTXMLGetAttribute(s.state, (op & 0x10) ? 100 : 0,
                              (op & 0x20) ? "string" : "ID", &value, &length);
        if (failure != 0) Check(a == failure);
        if (a == 0 && value != nullptr) {
          Check(length >= 1 && value[length - 1] == 0);
        } else {
          Check(value == nullptr);
        }
        break;
      }
      case 6: {
        VwSaveData block{};
        UTXMLGetStateInfo(s.state, &block);
        if (saved.size() < 64) {
          Saved entry;
          entry.block = block;
          saved.push_back(entry);
          awaiting = static_cast<int>(saved.size()) - 1;
        }
        break;
      }
      case 7: {
        VwSaveData block{};
        awaiting = expecting = -1;
        if (!saved.empty() && (op & 0x40) == 0) {
          const size_t which = (op >> 3) % saved.size();
          block = saved[which].block;
          if (saved[which].next_known) expecting = static_cast<int>(which);
        } else if (!saved.empty()) {
          block = saved[0].block;
          block.reader_state[(op >> 2) % PAGES_READER_SAVED_STATE_SIZE] ^= op;
        }
        // Putting a position back ends the failure, or answers one.
        failure = 0;
        answered(UTXMLRestoreStateInfo(s.state, &block));
        break;
      }
    }
    if (status < 0 && step > 200) break;
  }

  // A skip ends as reading its element tag by tag does, and leaves the
  // reader where that does.
  {
    const uint32_t n = script[0] % 32;
    bool by_tag_has = false;
    const uint64_t by_tag =
        PassOver(doc, max_read, n, false, pages::xmlreader::ScanPath::kScalar,
                 &by_tag_has);
    for (const pages::xmlreader::ScanPath path : pages::xmlreader::kScanPaths) {
      if (!pages::xmlreader::ScanPathRuns(path)) continue;
      bool skip_has = false;
      const uint64_t skipped =
          PassOver(doc, max_read, n, true, path, &skip_has);
      Check(by_tag_has == skip_has);
      if (by_tag_has) Check(by_tag == skipped);
    }
  }

  // Straight through: a well-behaved caller always gets to an end.
  Session t(doc, 0);
  for (size_t step = 0; step < 1000000; ++step) {
    status = UTXMLReadNextTag(t.state, &tag, &second);
    if (status == kXmlContentNext) {
      uint32_t count = 0;
      while (UTXMLReadContent(t.state, 1, buffer, 256, &count) == 0 &&
             count != 0) {
      }
      continue;
    }
    if (status != 0) break;
  }
  Check(status != 0);
  return 0;
}
