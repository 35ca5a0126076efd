// reader.cc: the reader's service operations (the step from one token to
// the next that they share is tokenizer.cc's, the skip is skip.cc's). See
// reader.h for the design and the modes.
#include "reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "char_class.h"
#include "text_codec.h"
#include "window_scan.h"

namespace pages::xmlreader {

namespace {

uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

void ClearTag(TagInfo* tag) { *tag = TagInfo{}; }

}  // namespace

Reader::Reader(HostObject* member, const Limits& limits)
    : Tokenizer(member, limits), ElementPaths(limits), limits_(limits) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  nonce_ = SplitMix(reinterpret_cast<uintptr_t>(this) ^
                    SplitMix(static_cast<uint64_t>(now)));
  if (nonce_ == 0) nonce_ = 1;
  if (member_ == nullptr) failure_ = kXmlBadArgument;
}

int16_t Reader::OutOfMemory() {
  mode_ = Mode::kOutOfMemory;
  failure_ = kXmlOutOfMemory;
  attrs_live_ = false;
  return failure_;
}

// Starts reading (SourceWindow::OpenSource). An allocation that throws
// leaves the start's failure unset (and the service marks the reader out of
// memory for good).
void Reader::Start() { start_failure_ = OpenSource(); }

int16_t Reader::Fail(int16_t status) {
  if (status < 0 && failure_ == 0) {
    failure_ = status;
    NoteFailure(status);
  }
  return status < 0 ? failure_ : status;
}

// --- the service operations ----------------------------------------------

// Starts the reader on its first use; a failure of the start becomes the
// sticky failure unless an earlier one is already there.
void Reader::StartOnceSlow() {
  if (mode_ == Mode::kOutOfMemory) return;
  if (!started_) Start();
  if (start_failure_ != 0 && failure_ == 0) failure_ = start_failure_;
}

int16_t Reader::ReadNextTag(TagInfo* tag) {
  if (tag == nullptr) return kXmlBadArgument;
  StartOnce();
  if (failure_ != 0) {
    ClearTag(tag);
    return failure_;
  }
  switch (mode_) {
    case Mode::kEpilog:
      attrs_live_ = false;
      ClearTag(tag);
      // The data ends where the member ends: what follows the root is read
      // (and passed over) to the end, so that a failure there, such as a
      // checksum that the member's last read finds wrong, is the document's.
      while (!eof_) {
        pos_ = len_;
        const ScanResult s = Fill();
        if (s.failed()) return Fail(s.status());
      }
      return kXmlEndOfData;
    case Mode::kContentNext:
      // Nothing of it read: it is still what comes next.
      return kXmlContentNext;
    case Mode::kContent:
    case Mode::kCdata:
      while (InContent()) {  // the rest of the content is passed over
        const int16_t s = ContentLoop(nullptr, 0, nullptr);
        if (s != 0) {
          ClearTag(tag);
          return Fail(s);
        }
      }
      break;
    case Mode::kEndDue: {
      attrs_live_ = false;
      const Node& n = nodes_[node_];
      *tag = TagInfo{node_, n.tag_id, PAGES_TAG_FLAG_END, n.depth};
      PopElement();
      return 0;
    }
    case Mode::kProlog:
    case Mode::kElement:
    case Mode::kOutOfMemory:  // failure_ is set: not reached
      break;
  }
  Event ev;
  const int16_t s = Step(&ev, false);
  if (s != 0) {
    ClearTag(tag);
    return Fail(s);
  }
  if (ev == Event::kContent) return kXmlContentNext;
  const Node& n = nodes_[event_node_];
  *tag = TagInfo{event_node_, n.tag_id,
                 ev == Event::kEndTag ? PAGES_TAG_FLAG_END : 0u, n.depth};
  if (ev == Event::kStartTag && event_empty_) mode_ = Mode::kEndDue;
  return 0;
}

int16_t Reader::ReadContent(uint16_t* buffer, uint32_t capacity,
                            uint32_t* count) {
  if (count == nullptr || buffer == nullptr || capacity == 0) {
    if (count != nullptr) *count = 0;
    return kXmlBadArgument;
  }
  *count = 0;
  StartOnce();
  if (failure_ != 0) return failure_;
  if (!InContent()) return 0;
  const int16_t s = ContentLoop(buffer, capacity, count);
  // Units delivered: the content is no longer unread.
  if (mode_ == Mode::kContentNext && *count != 0) mode_ = Mode::kContent;
  return s;
}

int16_t Reader::GetAttribute(uint32_t ns, const char* local_name,
                             const uint16_t** value, uint32_t* length) {
  if (value == nullptr || length == nullptr || local_name == nullptr)
    return kXmlBadArgument;
  *value = nullptr;
  *length = 0;
  if (failure_ != 0) return failure_;
  if (!attrs_live_) return 0;
  uint32_t uri_id = 0;
  if (ns != 0) {
    auto it = std::find_if(maps_.begin(), maps_.end(),
                           [&](const TagMap& m) { return m.ns == ns; });
    if (it == maps_.end()) return 0;
    uri_id = it->uri_id;
  }
  const size_t want = std::strlen(local_name);
  const uint8_t* tag = TagBytes();
  for (const Attr& a : attrs_) {
    if (a.is_decl) continue;
    if (uri_id == 0 ? a.colon != 0 : a.uri_id != uri_id) continue;
    const uint32_t skip = a.colon != 0 ? a.colon + 1 - a.name_off : 0;
    if (a.name_len - skip != want ||
        !SameBytes(tag + a.name_off + skip, local_name, want))
      continue;
    if (a.value_len > limits_.max_attribute_value) {
      // At the value, when the tag's bytes are still in the window.
      if (!tag_preserved_) fail_at_ = tag_start_ + a.value_off;
      return Fail(kXmlAttributeTooLarge);
    }
    // A value has at most one unit a byte, and its closing zero; the block
    // only grows, so that a value is written into it in place.
    if (value_.size() < size_t{a.value_len} + 1)
      value_.resize(size_t{a.value_len} + 1);
    const size_t units =
        DecodeAttributeUnits(tag + a.value_off, a.value_len, value_.data());
    value_[units] = 0;
    *value = value_.data();
    *length = static_cast<uint32_t>(units + 1);
    return 0;
  }
  return 0;
}

// --- the invariants (checks.h) -------------------------------------------

void Reader::CheckInvariants() const {
  // A reader out of memory answers nothing else again; what the failed call
  // left half done is never looked at.
  if (mode_ == Mode::kOutOfMemory) {
    PAGES_DCHECK(failure_ == kXmlOutOfMemory);
    return;
  }
  PAGES_DCHECK(failure_ <= 0 && start_failure_ <= 0);
  PAGES_DCHECK(mode_ <= kLastRestorableMode);
  CheckWindow();
  CheckTokens();
  // Between operations no skip is under way: its frames, names and marks
  // are let go when it ends, however it ends.
  skip_.Check(/*idle=*/true);
  // The open elements are a path of the trie: node_ is its innermost
  // element, at depth_; no element is open before the root or after it.
  if (mode_ == Mode::kProlog || mode_ == Mode::kEpilog) {
    PAGES_DCHECK(depth_ == 0 && node_ == kNoNode);
  } else {
    PAGES_DCHECK(depth_ >= 1 && depth_ <= limits_.max_depth);
    PAGES_DCHECK(node_ < nodes_.size() && nodes_[node_].depth == depth_);
    const Node& n = nodes_[node_];
    PAGES_DCHECK(depth_ == 1 ? n.parent == kNoNode
                             : n.parent < nodes_.size() &&
                                   nodes_[n.parent].depth == depth_ - 1);
  }
  PAGES_DCHECK(event_node_ == kNoNode || event_node_ < nodes_.size());
  CheckPaths();
}

}  // namespace pages::xmlreader
