// The nine service functions over the active ScriptedReader.
#include "support/scripted_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/events.h"
#include "xml_reader_service.h"

namespace pages::testing {
namespace {

// Each reader keeps the pointer it found here and puts it back on destruction, so readers on a
// thread nest like a stack.
thread_local ScriptedReader* active_reader = nullptr;

// The state block the filter hands in must be the one UTXMLInit bound.
ScriptedReader* ReaderOf(void* state) {
  ScriptedReader* reader = ScriptedReader::Active();
  // The service functions turn the null answer into kXmlNullState, and such a call leaves no line
  // in the reader's log.
  if (state == nullptr || reader == nullptr || reader->bound_state != state)
    return nullptr;
  return reader;
}

// The reading position as copied byte for byte into the save block, so it must stay plain data.
// The last tag is not part of it: after a restore, a skip is still compared with whatever
// last_tag_ held before.
struct SavedPosition {
  uint64_t index, content, offset, last_start;
  uint32_t chunks;
};
static_assert(sizeof(SavedPosition) <= PAGES_READER_SAVED_STATE_SIZE);

}  // namespace

XmlToken Start(uint32_t tag_id) {
  XmlToken t;
  t.kind = XmlToken::kStart;
  t.tag_id = tag_id;
  return t;
}
XmlToken End(uint32_t tag_id) {
  XmlToken t;
  t.kind = XmlToken::kEnd;
  t.tag_id = tag_id;
  return t;
}
XmlToken Text(std::u16string text) {
  XmlToken t;
  t.kind = XmlToken::kText;
  t.text = std::move(text);
  return t;
}
XmlToken Status(int16_t status) {
  XmlToken t;
  t.kind = XmlToken::kStatus;
  t.status = status;
  return t;
}
XmlToken StartWith(uint32_t tag_id, uint32_t ns, std::string name,
                   std::u16string value) {
  XmlToken t = Start(tag_id);
  t.attributes.push_back(XmlAttribute{ns, std::move(name), std::move(value)});
  return t;
}
// The value goes into sfa_string and not into attributes; GetAttribute finds it under namespace
// 100 and the name "string".
XmlToken StringStart(std::u16string value) {
  XmlToken t = Start(118);
  t.sfa_string = std::move(value);
  return t;
}
std::vector<XmlToken> Empty(uint32_t tag_id) {
  return {Start(tag_id), End(tag_id)};
}
std::vector<XmlToken> StringElement(std::u16string value) {
  return {StringStart(std::move(value)), End(118)};
}

// previous_ takes the old pointer before the body replaces it.
ScriptedReader::ScriptedReader() : previous_(active_reader) {
  active_reader = this;
}
ScriptedReader::ScriptedReader(std::vector<XmlToken> list) : ScriptedReader() {
  tokens = std::move(list);
}
// Readers must go in reverse order of construction. If an outer one went first, the inner one
// would later put back a pointer to a destroyed reader.
ScriptedReader::~ScriptedReader() { active_reader = previous_; }

ScriptedReader& ScriptedReader::Add(XmlToken token) {
  tokens.push_back(std::move(token));
  return *this;
}
ScriptedReader& ScriptedReader::Add(const std::vector<XmlToken>& list) {
  tokens.insert(tokens.end(), list.begin(), list.end());
  return *this;
}

ScriptedReader* ScriptedReader::Active() { return active_reader; }

// Measures the whole call log, not reads alone. Next, Skip and Content log themselves before
// asking, so the first one refused is the one that makes the log longer than 200000 lines, and the
// run ends once it is longer than 400000.
bool ScriptedReader::Runaway() const {
  if (calls.size() <= kRunawayCalls) return false;
  // A filter that goes on reading after the failure status as well would
  // hang the suite: end the run with a message instead.
  if (calls.size() > 2 * kRunawayCalls) {
    std::fprintf(stderr,
                 "scripted reader: %zu calls, the filter does not stop "
                 "reading on a failing status\n",
                 calls.size());
    std::abort();
  }
  return true;
}

int16_t ScriptedReader::Init(void* state, HostObject* stream) {
  calls.push_back("Init");
  Events().push_back("reader init");
  bound_state = state;
  member = stream;
  // Rewinds to the first token but keeps the tokens, the call log and the registered maps, so a
  // second Init replays the same script and adds to the same log.
  index_ = content_ = offset_ = last_start_ = 0;
  last_tag_ = TagInfo{};
  chunks_ = 0;
  return init_status;
}

// bound_state is left as it is, so calls made after this one still reach the reader and show up in
// its log.
int16_t ScriptedReader::DeInit() {
  calls.push_back("DeInit");
  Events().push_back("reader deinit");
  return 0;
}

int16_t ScriptedReader::AddTagMap(const char* uri, uint32_t ns,
                                  uint32_t ns_again, const TagMapEntry* map,
                                  uint32_t count) {
  calls.push_back("AddTagMap " + std::to_string(ns));
  // The map is recorded whatever status is answered. Its strings are copies, so a test can look at
  // them after the filter's own tables are gone.
  RegisteredMap m;
  m.uri = uri;
  m.ns = ns;
  m.ns_again = ns_again;
  m.count = count;
  for (uint32_t i = 0; i < count; ++i)
    m.entries.emplace_back(map[i].tag_id, map[i].local_name);
  maps.push_back(std::move(m));
  // Looks up with find, because operator[] would add an entry for each namespace asked about.
  auto it = tag_map_status.find(ns);
  return it == tag_map_status.end() ? int16_t{0} : it->second;
}

// For the script start, text, end with default statuses the answers are 0, 101, 0 and then -101 on
// every further read. If the text is not read, 101 comes again and index_ stays put.
int16_t ScriptedReader::ReadNextTag(TagInfo* tag) {
  calls.push_back("Next");
  // A filter that keeps reading without moving would hang the test: far
  // beyond any script, every read fails instead.
  if (Runaway()) return kRunawayStatus;
  // Content announced and not read at all stays next; content read in part
  // is passed over.
  if (content_ != 0 && chunks_ == 0) return 101;
  content_ = 0;
  if (index_ >= tokens.size()) return -101;
  // The index moves on before the status is known, so a tag with a failing read_status is used up
  // and the next read gets the token after it.
  const std::size_t at = index_++;
  const XmlToken& t = tokens[at];
  switch (t.kind) {
    case XmlToken::kStart:
    case XmlToken::kEnd:
      tag->reader0 = static_cast<uint32_t>(at);
      tag->tag_id = t.tag_id;
      tag->flags = t.kind == XmlToken::kEnd ? PAGES_TAG_FLAG_END : 0;
      // Both words of the reader's own differ from token to token, so a
      // skip given anything but the TagInfo as read is noticed.
      tag->reader3 = ~static_cast<uint32_t>(at);
      // Copied once all the words are filled in, since SkipTag compares the whole struct. Text and
      // status tokens leave it alone, so a tag can still be skipped after its content was
      // announced.
      last_tag_ = *tag;
      // End tags do not change it, so an attribute lookup after an end tag still searches the last
      // start tag read. One is added so that 0 can mean none.
      if (t.kind == XmlToken::kStart) last_start_ = at + 1;
      return t.read_status;
    case XmlToken::kText:
      content_ = at + 1;
      offset_ = 0;
      chunks_ = 0;
      return 101;
    case XmlToken::kStatus:
      return t.status;
  }
  // Reached only with a kind outside the enum.
  return -1;
}

int16_t ScriptedReader::SkipTag(const TagInfo& tag) {
  calls.push_back("Skip " + std::to_string(tag.tag_id));
  if (Runaway()) return kRunawayStatus;
  // Pending content is dropped even when the tag is then refused; index_ already stands behind it.
  content_ = 0;
  if (std::memcmp(&tag, &last_tag_, sizeof tag) != 0) return kForeignTagStatus;
  // After an end tag the element is already over, so nothing moves.
  if ((tag.flags & PAGES_TAG_FLAG_END) != 0) return 0;
  if (last_start_ != 0 && tokens[last_start_ - 1].skip_status != 0)
    return tokens[last_start_ - 1].skip_status;
  // Passes over the rest of the element whose start tag was read last.
  int depth = 1;
  // Depth begins at 1 for the start tag already read. With start 2, end 2, end 1 still ahead it
  // goes 2, 1, 0 and index_ stops behind end 1. Tag ids are not compared, and an element without
  // an end tag is skipped to the end of the script with status 0.
  while (index_ < tokens.size() && depth > 0) {
    const XmlToken& t = tokens[index_++];
    if (t.kind == XmlToken::kStart) ++depth;
    if (t.kind == XmlToken::kEnd) --depth;
  }
  return 0;
}

int16_t ScriptedReader::ReadContent(uint32_t mode, uint16_t* buffer,
                                    uint32_t capacity, uint32_t* count) {
  calls.push_back("Content " + std::to_string(mode) + "/" +
                  std::to_string(capacity));
  if (Runaway()) return kRunawayStatus;
  if (content_ == 0) return -120;  // no content pending
  const XmlToken& t = tokens[content_ - 1];
  // Tested before anything is handed out: a value of 2 gives two chunks and then the status, 0
  // fails the first call, and -1 switches it off. No position changes, so a repeated call fails
  // the same way.
  if (t.fail_after_chunks >= 0 &&
      chunks_ == static_cast<uint32_t>(t.fail_after_chunks))
    return t.content_status;
  const std::size_t left = t.text.size() - offset_;
  // "Hello" with a chunk_size of 2 and a larger capacity comes as 2, 2, 1 and then 0 units. The
  // empty chunk is what ends the content; another call after it answers -120.
  const std::size_t n = std::min<std::size_t>(
      {left, capacity, static_cast<std::size_t>(chunk_size)});
  std::memcpy(buffer, t.text.data() + offset_, n * sizeof(uint16_t));
  offset_ += n;
  ++chunks_;
  *count = static_cast<uint32_t>(n);
  // Only the reported number is changed; offset_ has moved by the true one. The closing 0 is
  // reported as it is, so a caller's loop can still end.
  if (n != 0 && t.reported_count) *count = *t.reported_count;
  // A capacity of 0 ends the content here as well, even with units left.
  if (n == 0) content_ = 0;
  return 0;
}

int16_t ScriptedReader::GetAttribute(uint32_t ns, const char* name,
                                     const uint16_t** value, uint32_t* length) {
  calls.push_back("Attribute " + std::to_string(ns) + " " + name);
  // An attribute that is not found, here or below, also answers 0, with value and length
  // untouched; the caller must set them beforehand to tell the difference.
  if (last_start_ == 0) return 0;
  const XmlToken& t = tokens[last_start_ - 1];
  if (t.attribute_status != 0) return t.attribute_status;
  const std::u16string* found = nullptr;
  if (ns == 100 && std::strcmp(name, "string") == 0 && t.sfa_string)
    found = &*t.sfa_string;
  // The first match wins, and sfa_string goes before any listed attribute of the same name.
  for (const XmlAttribute& a : t.attributes)
    if (found == nullptr && a.ns == ns && a.name == name) found = &a.value;
  if (found == nullptr) return 0;
  // The pointer handed out is into this copy, so it holds only until the next lookup that finds
  // something. The length counts the closing zero: "abc" gives 4, unless the token sets its own.
  attribute_ = *found;
  *value = reinterpret_cast<const uint16_t*>(attribute_.c_str());
  *length = t.attribute_length ? *t.attribute_length
                               : static_cast<uint32_t>(attribute_.size() + 1);
  return 0;
}

void ScriptedReader::GetState(VwSaveData* block) const {
  // The values must follow the field order of SavedPosition; two swapped indexes would compile
  // without a word.
  const SavedPosition saved{index_, content_, offset_, last_start_, chunks_};
  std::memcpy(block->reader_state, &saved, sizeof saved);
}

// The block holds positions and no tokens, so it makes sense only for a reader with the same
// script.
void ScriptedReader::RestoreState(const VwSaveData* block) {
  SavedPosition saved;
  std::memcpy(&saved, block->reader_state, sizeof saved);
  index_ = saved.index;
  content_ = saved.content;
  offset_ = saved.offset;
  last_start_ = saved.last_start;
  chunks_ = saved.chunks;
}

std::vector<XmlToken> JoinTokens(
    std::initializer_list<std::vector<XmlToken>> parts) {
  std::vector<XmlToken> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<XmlToken> Element(uint32_t tag_id, std::vector<XmlToken> inside) {
  return JoinTokens({{Start(tag_id)}, inside, {End(tag_id)}});
}

}  // namespace pages::testing

using pages::testing::ReaderOf;

extern "C" {

int16_t UTXMLInit(void* state, HostObject* member) {
  // Asks for the active reader and not ReaderOf, as the state is bound only by this call.
  auto* reader = pages::testing::ScriptedReader::Active();
  if (state == nullptr || reader == nullptr) return kXmlNullState;
  return reader->Init(state, member);
}

int16_t UTXMLDeInit(void* state) {
  auto* reader = ReaderOf(state);
  return reader ? reader->DeInit() : int16_t{kXmlNullState};
}

int16_t UTXMLAddTagMap(void* state, const char* uri, uint32_t ns,
                       uint32_t ns_again, const TagMapEntry* map,
                       uint32_t count) {
  auto* reader = ReaderOf(state);
  return reader ? reader->AddTagMap(uri, ns, ns_again, map, count)
                : int16_t{kXmlNullState};
}

int16_t UTXMLReadNextTag(void* state, TagInfo* tag, uint32_t* second) {
  auto* reader = ReaderOf(state);
  if (reader == nullptr) return kXmlNullState;
  *second = 0;
  return reader->ReadNextTag(tag);
}

int16_t UTXMLSkipTag(void* state, TagInfo tag) {
  auto* reader = ReaderOf(state);
  return reader ? reader->SkipTag(tag) : int16_t{kXmlNullState};
}

int16_t UTXMLReadContent(void* state, uint32_t mode, uint16_t* buffer,
                         uint32_t capacity, uint32_t* count) {
  auto* reader = ReaderOf(state);
  return reader ? reader->ReadContent(mode, buffer, capacity, count)
                : int16_t{kXmlNullState};
}

int16_t UTXMLGetAttribute(void* state, uint32_t ns, const char* local_name,
                          const uint16_t** value, uint32_t* length) {
  auto* reader = ReaderOf(state);
  return reader ? reader->GetAttribute(ns, local_name, value, length)
                : int16_t{kXmlNullState};
}

int16_t UTXMLGetStateInfo(void* state, VwSaveData* block) {
  auto* reader = ReaderOf(state);
  if (reader == nullptr) return kXmlNullState;
  // Logged here because GetState is const and cannot add to the log.
  reader->calls.push_back("GetState");
  reader->GetState(block);
  return 0;
}

int16_t UTXMLRestoreStateInfo(void* state, const VwSaveData* block) {
  auto* reader = ReaderOf(state);
  if (reader == nullptr) return kXmlNullState;
  reader->calls.push_back("Restore");
  // Must come after UTXMLInit, which would set the position back to the first token.
  reader->RestoreState(block);
  return 0;
}

}  // extern "C"
