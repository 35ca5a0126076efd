// service.cc: the exported UTXML functions. Each checks the caller's state
// block, forwards to the Reader it points to, and turns any exception into a
// status: nothing but a status crosses this boundary. The failure answered
// last on each thread is kept for UTXMLTakeLastFailure.
#include <cstring>
#include <new>

#include "reader.h"
#include "scan_path.h"
#include "xml_reader_service.h"

namespace {

using pages::xmlreader::Reader;

// The head of the caller's 520-byte block. The rest stays unused.
struct StateHead {
  uint32_t magic;
  uint32_t check;
  Reader* reader;
};
static_assert(sizeof(StateHead) <= PAGES_READER_STATE_SIZE,
              "state head fits the block");

// The block belongs to a live reader.
constexpr uint32_t kStateMagic = 0x4C4D5855;

uint32_t StateCheck(const void* state, const Reader* reader) {
  uint64_t v = reinterpret_cast<uintptr_t>(state) * 0x9E3779B97F4A7C15ull ^
               reinterpret_cast<uintptr_t>(reader);
  v ^= v >> 29;
  return static_cast<uint32_t>(v ^ (v >> 32) ^ 0xA5A5A5A5u);
}

// The reader of a block that UTXMLInit prepared, or null for a null block or
// one that is not (or no longer) a reader's.
Reader* ReaderOf(void* state) {
  if (state == nullptr) return nullptr;
  StateHead head;
  std::memcpy(&head, state, sizeof head);
  if (head.magic != kStateMagic || head.reader == nullptr ||
      head.check != StateCheck(state, head.reader))
    return nullptr;
  return head.reader;
}

// The failure a reader answered last on this thread (0: none since the last
// UTXMLInit here). Statuses that end no reading are not failures: the end of
// the data, and a content buffer too small for the next character.
thread_local int16_t t_last_failure = 0;
// What the reader knew of it: its cause and place (status 0: nothing).
thread_local XmlFailureInfo t_last_info{};

// Out of line: the calls that answer no failure pass by with one compare.
__attribute__((noinline)) void NoteLastFailure(int16_t status,
                                               const Reader& reader) {
  if (status != kXmlEndOfData && status != kXmlBufferTooSmall) {
    t_last_failure = status;
    const XmlFailureInfo& info = reader.FailureInfo();
    t_last_info = info.status == status ? info : XmlFailureInfo{};
  }
}

inline int16_t Noted(int16_t status, const Reader& reader) {
  if (status < 0) [[unlikely]]
    NoteLastFailure(status, reader);
  return status;
}

template <typename Body>
int16_t Guarded(void* state, Body&& body) {
  Reader* reader = ReaderOf(state);
  if (reader == nullptr) return kXmlNullState;
  int16_t status;
  try {
    status = body(*reader);
  } catch (...) {
    // Only std::bad_alloc can come out of the reader. Whatever the call had
    // half done is not to be trusted: the reader stays out of memory.
    status = reader->OutOfMemory();
  }
  if constexpr (pages::xmlreader::kChecked) reader->CheckInvariants();
  return Noted(status, *reader);
}

}  // namespace

extern "C" {

int16_t UTXMLInit(void* state, HostObject* member) {
  t_last_failure = 0;
  t_last_info = XmlFailureInfo{};
  if (state == nullptr) return kXmlNullState;
  StateHead head{};
  std::memcpy(state, &head, sizeof head);
  Reader* reader = nullptr;
  try {
    reader = new Reader(member);
  } catch (...) {
    // The block stays cleared: every later call answers kXmlNullState.
    return kXmlOutOfMemory;
  }
  head.magic = kStateMagic;
  head.reader = reader;
  head.check = StateCheck(state, reader);
  std::memcpy(state, &head, sizeof head);
  return member == nullptr ? int16_t{kXmlBadArgument} : int16_t{kXmlOk};
}

int16_t UTXMLDeInit(void* state) {
  Reader* reader = ReaderOf(state);
  if (reader == nullptr) return kXmlNullState;
  delete reader;
  const StateHead head{};
  std::memcpy(state, &head, sizeof head);
  return kXmlOk;
}

int16_t UTXMLAddTagMap(void* state, const char* uri, uint32_t ns,
                       uint32_t ns_again, const TagMapEntry* map,
                       uint32_t count) {
  (void)ns_again;  // the same number again; the first one counts
  return Guarded(state,
                 [&](Reader& r) { return r.AddTagMap(uri, ns, map, count); });
}

int16_t UTXMLReadNextTag(void* state, TagInfo* tag, uint32_t* second) {
  if (second != nullptr) *second = 0;
  return Guarded(state, [&](Reader& r) { return r.ReadNextTag(tag); });
}

int16_t UTXMLSkipTag(void* state, TagInfo tag) {
  return Guarded(state, [&](Reader& r) { return r.SkipTag(tag); });
}

int16_t UTXMLReadContent(void* state, uint32_t mode, uint16_t* buffer,
                         uint32_t capacity, uint32_t* count) {
  (void)mode;  // 1 is the only mode: 16-bit units
  if (count != nullptr) *count = 0;
  return Guarded(
      state, [&](Reader& r) { return r.ReadContent(buffer, capacity, count); });
}

int16_t UTXMLGetAttribute(void* state, uint32_t ns, const char* local_name,
                          const uint16_t** value, uint32_t* length) {
  if (value != nullptr) *value = nullptr;
  if (length != nullptr) *length = 0;
  return Guarded(state, [&](Reader& r) {
    return r.GetAttribute(ns, local_name, value, length);
  });
}

int16_t UTXMLGetStateInfo(void* state, VwSaveData* block) {
  if (block == nullptr)
    return ReaderOf(state) == nullptr ? kXmlNullState : kXmlBadArgument;
  return Guarded(state,
                 [&](Reader& r) { return r.GetState(block->reader_state); });
}

int16_t UTXMLRestoreStateInfo(void* state, const VwSaveData* block) {
  if (block == nullptr)
    return ReaderOf(state) == nullptr ? kXmlNullState : kXmlBadArgument;
  return Guarded(
      state, [&](Reader& r) { return r.RestoreState(block->reader_state); });
}

int16_t UTXMLTakeLastFailure(void) {
  const int16_t s = t_last_failure;
  t_last_failure = 0;
  t_last_info = XmlFailureInfo{};
  return s;
}

int16_t UTXMLTakeLastFailureInfo(XmlFailureInfo* info) {
  const int16_t s = t_last_failure;
  if (info != nullptr) {
    *info = t_last_info;
    info->status = s;
  }
  t_last_failure = 0;
  t_last_info = XmlFailureInfo{};
  return s;
}

}  // extern "C"

namespace pages::xmlreader {

bool UseScanPathOf(void* state, ScanPath path) {
  Reader* reader = ReaderOf(state);
  return reader != nullptr && reader->UseScanPath(path);
}

}  // namespace pages::xmlreader
