// xmlreader_fuzzer.cc: drives the reader service through its C functions as
// the filter does, over raw bytes, with the reads, skips, content reads,
// attribute lookups, saves and restores in between chosen by the input.
//
// Input: one byte of read size (0: whole reads, else at most that many bytes
// per read of the member), 32 operation bytes, then the document.
//
// Besides the sanitizers, it checks what the service promises:
//   - a content read never answers more units than asked for, and never ends
//     a chunk on a high surrogate;
//   - an attribute value ends in a zero unit that its length counts;
//   - a restored position gives the same next tag (status, TagId, flags and
//     the reader's own words) as the reader gave after that position was
//     saved, so a host that goes back really gets the same document;
//   - a position block changed by a byte never makes the reader misbehave.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "memory_stream.h"
#include "xml_reader_service.h"

namespace {

using pages::xml::testing::MemoryStream;

constexpr size_t kHeader = 33;
constexpr size_t kMaxInput = 1 << 20;
constexpr int kTagBudget = 40000;  // ReadNextTag calls per input

const TagMapEntry kSf[] = {{101, "array"},  {102, "authors"},  {104, "br"},     {106, "comment"},
                           {109, "ghost-text"}, {114, "metadata"}, {115, "p"},  {118, "string"},
                           {120, "text-storage"}, {121, "title"}};
const TagMapEntry kSl[] = {{501, "document"}, {504, "publication-info"}};
const TagMapEntry kSfa[] = {{1001, "string"}};
const uint32_t kNamespaces[] = {0, 100, 300, 500};
const char* const kAttributeNames[] = {"string", "ID", "version", "val", "style", "number",
                                       "type", "x"};

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "reader promise broken: %s\n", what);
  std::abort();
}

struct Outcome {
  bool known = false;
  int16_t status = 0;
  TagInfo tag{};
  bool operator==(const Outcome& o) const {
    return status == o.status && tag.reader0 == o.tag.reader0 && tag.tag_id == o.tag.tag_id &&
           tag.flags == o.tag.flags && tag.reader3 == o.tag.reader3;
  }
};

struct Slot {
  bool saved = false;
  VwSaveData block{};
  Outcome next;        // the first tag read after the save
  bool awaiting = false;  // that tag is still to come
};

class Driver {
 public:
  Driver(void* state) : state_(state) {}

  void Run(const uint8_t* ops, size_t count) {
    for (int round = 0; round < 4 && budget_ > 0; ++round) {
      for (size_t i = 0; i < count && budget_ > 0; ++i) Op(ops[i]);
    }
    // Drain to the end so that every input reaches the end of its data.
    ReadTags(kTagBudget);
  }

 private:
  void Op(uint8_t byte) {
    const uint8_t arg = byte >> 3;
    switch (byte & 7) {
      case 0: ReadTags((arg + 1) * 8); break;
      case 1: ReadContent(arg + 1); break;
      case 2: Skip(); break;
      case 3: Attribute(arg); break;
      case 4: Save(arg & 3); break;
      case 5: Restore(arg & 3); break;
      case 6: RestoreChanged(arg & 3, arg >> 2); break;
      default: ReadTags(kTagBudget); break;
    }
  }

  // The position may move: no slot may expect the tag that comes next.
  void Moved() {
    for (Slot& s : slots_) s.awaiting = false;
  }

  int16_t NextTag() {
    --budget_;
    TagInfo tag{};
    uint32_t second = 7;
    const int16_t status = UTXMLReadNextTag(state_, &tag, &second);
    if (second != 0) Violation("the second output is not written");
    Outcome got{true, status, status == 0 ? tag : TagInfo{}};
    if (status == kXmlContentNext) got.tag = tag;  // the tag read before it
    for (Slot& s : slots_) {
      if (!s.awaiting) continue;
      s.next = got;
      s.awaiting = false;
    }
    if (expect_.known) {
      if (!(expect_ == got)) Violation("a restored position gives another next tag");
      expect_.known = false;
    }
    if (status == 0) last_ = tag;
    in_content_ = status == kXmlContentNext;
    return status;
  }

  void ReadTags(int n) {
    for (int i = 0; i < n && budget_ > 0; ++i) {
      const int16_t status = NextTag();
      if (status == kXmlContentNext) {
        ReadContent(256);
        continue;
      }
      if (status != 0) return;
    }
  }

  void ReadContent(uint32_t capacity) {
    uint16_t buffer[257];
    buffer[capacity] = 0xBEEF;
    for (int rounds = 0; rounds < 100000; ++rounds) {
      uint32_t count = 0;
      const int16_t status = UTXMLReadContent(state_, 1, buffer, capacity, &count);
      if (count > capacity) Violation("more content units than asked for");
      if (buffer[capacity] != 0xBEEF) Violation("content written past the capacity");
      if (status != 0 || count == 0) return;
      if (buffer[count - 1] >= 0xD800 && buffer[count - 1] <= 0xDBFF)
        Violation("a chunk ends on a high surrogate");
    }
  }

  void Skip() {
    Moved();
    expect_.known = false;
    UTXMLSkipTag(state_, last_);
  }

  void Attribute(uint8_t arg) {
    const uint16_t* value = reinterpret_cast<const uint16_t*>(&value_sentinel_);
    uint32_t length = 99;
    const int16_t status = UTXMLGetAttribute(state_, kNamespaces[arg & 3],
                                             kAttributeNames[(arg >> 2) & 7], &value, &length);
    if (value == nullptr) {
      if (length != 0) Violation("an absent attribute with a length");
      return;
    }
    if (status != 0) Violation("a value together with a failure");
    if (length == 0 || value[length - 1] != 0) Violation("a value without its closing zero");
    for (uint32_t i = 0; i + 1 < length; ++i) {
      if (value[i] == 0) Violation("a zero unit inside a value");
    }
  }

  void Save(int slot) {
    Slot& s = slots_[slot];
    if (UTXMLGetStateInfo(state_, &s.block) != 0) Violation("a live reader refuses its position");
    s.saved = true;
    s.awaiting = true;
    s.next.known = false;
  }

  void Restore(int slot) {
    Moved();
    Slot& s = slots_[slot];
    VwSaveData block{};
    if (s.saved) block = s.block;
    UTXMLRestoreStateInfo(state_, &block);
    // The position is the same one, so what comes next is known once it has
    // been seen after the save. An all-zero block is the start: nothing known.
    expect_ = s.saved ? s.next : Outcome{};
  }

  void RestoreChanged(int slot, uint8_t which) {
    Moved();
    expect_.known = false;
    VwSaveData block = slots_[slot].block;
    block.reader_state[(which * 13) % PAGES_READER_SAVED_STATE_SIZE] ^= 0x5a;
    UTXMLRestoreStateInfo(state_, &block);
  }

  void* state_;
  int budget_ = kTagBudget;
  Slot slots_[4];
  Outcome expect_;
  TagInfo last_{};
  bool in_content_ = false;
  uint16_t value_sentinel_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader || size > kMaxInput) return 0;
  MemoryStream member(std::string_view(reinterpret_cast<const char*>(data + kHeader), size - kHeader),
                      data[0]);
  alignas(16) uint8_t state[PAGES_READER_STATE_SIZE];
  std::memset(state, 0xCD, sizeof state);  // the filter hands the block uninitialised
  if (UTXMLInit(state, member.host()) != 0) return 0;
  if (UTXMLAddTagMap(state, "http://developer.apple.com/namespaces/sf", 300, 300, kSf,
                     sizeof kSf / sizeof kSf[0]) != 0 ||
      UTXMLAddTagMap(state, "http://developer.apple.com/namespaces/sl", 500, 500, kSl,
                     sizeof kSl / sizeof kSl[0]) != 0 ||
      UTXMLAddTagMap(state, "http://developer.apple.com/namespaces/sfa", 100, 100, kSfa, 1) != 0) {
    Violation("a tag map is refused");
  }
  Driver(state).Run(data + 1, kHeader - 1);
  UTXMLDeInit(state);
  return 0;
}
