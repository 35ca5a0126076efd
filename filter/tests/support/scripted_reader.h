// scripted_reader.h: a stand-in for the XML reader service, linked into the
// unit tests in place of the real one. It replays a flat list of tokens
// (start tags, end tags, character content, bare statuses) with the
// service's contract, and can be told to fail at chosen points: a read, a
// content chunk, a skip, an attribute lookup, a tag map. It records every
// call it gets. The position it saves is the token index and the place in
// the content, so save and restore behave as with a real document.
//
// One scripted reader at a time is active on a thread (the one most
// recently constructed); UTXMLInit binds it to the filter's state block.
#ifndef PAGES_FILTER_TESTS_SUPPORT_SCRIPTED_READER_H
#define PAGES_FILTER_TESTS_SUPPORT_SCRIPTED_READER_H

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pages_abi.h"

namespace pages::testing {

// An attribute of a start tag, by namespace number and local name.
struct XmlAttribute {
  uint32_t ns = 0;
  std::string name;
  std::u16string value;
};

struct XmlToken {
  enum Kind { kStart, kEnd, kText, kStatus } kind = kStart;
  uint32_t tag_id = 0;
  // kStart, kEnd: what UTXMLReadNextTag answers with the tag filled in.
  int16_t read_status = 0;
  // kStart: what a skip of this element answers; non-zero leaves the
  // position where it was.
  int16_t skip_status = 0;
  // kStart: the sfa:string attribute, its lookup status, and a length to
  // report instead of the true one.
  std::optional<std::u16string> sfa_string;
  int16_t attribute_status = 0;
  std::optional<uint32_t> attribute_length;
  // kStart: any other attributes; the status and length above apply to
  // them too.
  std::vector<XmlAttribute> attributes;
  // kText: the content; after fail_after_chunks chunks UTXMLReadContent
  // answers content_status.
  std::u16string text;
  int fail_after_chunks = -1;
  int16_t content_status = 0;
  // kText: a count to report instead of the true one (a faulty reader).
  std::optional<uint32_t> reported_count;
  // kStatus: what UTXMLReadNextTag answers; the tag is left as it was.
  int16_t status = 0;
};

// Token builders.
XmlToken Start(uint32_t tag_id);
XmlToken End(uint32_t tag_id);
// The token lists one after the other.
std::vector<XmlToken> JoinTokens(
    std::initializer_list<std::vector<XmlToken>> parts);
// A start tag of tag_id, the tokens inside, its end tag.
std::vector<XmlToken> Element(uint32_t tag_id, std::vector<XmlToken> inside);
XmlToken Text(std::u16string text);
XmlToken Status(int16_t status);
// A start tag of tag_id with one attribute.
XmlToken StartWith(uint32_t tag_id, uint32_t ns, std::string name,
                   std::u16string value);
// An sf:string start with its sfa:string value.
XmlToken StringStart(std::u16string value);
// Start and end of an element with nothing inside.
std::vector<XmlToken> Empty(uint32_t tag_id);
// An sf:string element with its value, start and end.
std::vector<XmlToken> StringElement(std::u16string value);

class ScriptedReader {
 public:
  // After this many calls every read answers kRunawayStatus; after twice
  // as many the test run ends (abort) with a message.
  static constexpr std::size_t kRunawayCalls = 200000;
  static constexpr int16_t kRunawayStatus = -199;
  // UTXMLSkipTag answers this when the TagInfo it is given is not, word for
  // word, the one that the last tag read filled in.
  static constexpr int16_t kForeignTagStatus = -198;

  ScriptedReader();
  explicit ScriptedReader(std::vector<XmlToken> tokens);
  ~ScriptedReader();
  ScriptedReader(const ScriptedReader&) = delete;
  ScriptedReader& operator=(const ScriptedReader&) = delete;

  // Appends tokens; a vector is appended whole.
  ScriptedReader& Add(XmlToken token);
  ScriptedReader& Add(const std::vector<XmlToken>& tokens);

  std::vector<XmlToken> tokens;
  // UTXMLInit answers this (default 0); the reader is bound to the state
  // either way, as a real reader keeps its failure there.
  int16_t init_status = 0;
  // UTXMLAddTagMap answers this for the namespace number (default 0).
  std::map<uint32_t, int16_t> tag_map_status;
  // Largest chunk UTXMLReadContent hands out (before the caller's limit).
  uint32_t chunk_size = 1u << 30;

  struct RegisteredMap {
    std::string uri;
    uint32_t ns = 0;
    uint32_t ns_again = 0;
    std::vector<std::pair<uint32_t, std::string>> entries;
    uint32_t count = 0;
  };
  std::vector<RegisteredMap> maps;
  // One line per call: Init, AddTagMap 300, Restore, Next, Content 1/256,
  // Skip 104, Attribute 100 string, GetState, DeInit.
  std::vector<std::string> calls;
  void* bound_state = nullptr;
  HostObject* member = nullptr;

  // The index of the next token: a test can see where reading stands.
  std::size_t position() const { return index_; }

  // Calls from the service functions.
  static ScriptedReader* Active();
  int16_t Init(void* state, HostObject* stream);
  int16_t DeInit();
  int16_t AddTagMap(const char* uri, uint32_t ns, uint32_t ns_again,
                    const TagMapEntry* map, uint32_t count);
  int16_t ReadNextTag(TagInfo* tag);
  int16_t SkipTag(const TagInfo& tag);
  int16_t ReadContent(uint32_t mode, uint16_t* buffer, uint32_t capacity,
                      uint32_t* count);
  int16_t GetAttribute(uint32_t ns, const char* name, const uint16_t** value,
                       uint32_t* length);
  void GetState(VwSaveData* block) const;
  void RestoreState(const VwSaveData* block);

 private:
  std::size_t index_ = 0;       // next token
  std::size_t content_ = 0;     // kText token being read + 1, or 0
  std::size_t offset_ = 0;      // units of it handed out
  uint32_t chunks_ = 0;         // chunks of it handed out
  std::size_t last_start_ = 0;  // last start tag read + 1, or 0
  TagInfo last_tag_{};          // as the last tag read filled it in
  std::u16string attribute_;    // storage of the value handed out
  bool Runaway() const;

  ScriptedReader* previous_;
};

}  // namespace pages::testing

#endif
