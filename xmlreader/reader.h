// reader.h: the streaming pull reader behind the reader service's C
// functions (service.cc).
//
// The reader reads its member stream in fixed-size blocks into one working
// window and tokenizes the window in place. The window grows (in place, by
// realloc, about 1.5 times at a step) only while a single token that must be
// held whole (a tag with its attribute values, the XML or document type
// declaration) does not fit, up to kMaxWindow; past that the read fails with
// kXmlTokenTooLarge. Character content is decoded straight into the caller's
// buffer, chunk by chunk, so text of any length needs no window growth.
// Comments and processing instructions are passed over as they are scanned,
// in bounded memory however long. A run of white space, comments and
// processing instructions between tags may turn out to be content (when
// text follows it, or it has no line break): its start is held in the window
// up to max_held_run bytes; past that it is let go, and when the run does
// turn out to be content the reader seeks back to its start.
//
// The open-element stack is a trie of element paths: each distinct
// (parent path, qualified name, namespace declarations) is one node, made
// once and found again by hash. The current node is the whole stack, so a
// saved position is a node id, a byte offset and the mode (48 bytes), and
// restoring one is a seek: no rescan from the start.
//
// Namespaces: every distinct URI and prefix is interned once, by hash, and
// has a dense id. Prefixes resolve through a binding stack per prefix (the
// innermost declaration on top) that follows the path of the element whose
// names are resolved: moving it from one path to another pops and pushes only
// the declarations of the elements where the two paths differ, so a
// resolution costs one hash look-up however many declarations are in scope.
//
// The pieces, one file each:
//   source_window.cc  start, fill, decode and reposition the window
//   tokenizer.cc      the markup dispatch, the scanners of each token, and
//                     the step from token to token (white space or content)
//   content.cc        content into the caller's buffer, or passed over
//   element_paths.cc  enter an element, resolve prefixes, check attributes,
//                     the tag maps
//   skip.cc           pass over a subtree: light frames in place of paths,
//                     and one tight loop for its plain tags
//   saved_position.cc the saved block's layout, its check value, restore
//   reader.cc         the service operations
//
// Modes (mode_), and what moves the reader between them:
//
// clang-format off
//   kProlog --root start tag--> kElement <------------------------+
//                                |  |  |                          |
//                                |  |  +--"/>" answered--> kEndDue +
//                                |  |                      (its end tag)
//                                |  |
//                                |  +--end tag of the root--> kEpilog
//                                |                      (-101 from then on)
//                                |
//                                | text or CDATA: 101 answered
//                                v
//                          kContentNext --units read--> kContent <--> kCdata
//                                                 ("<![CDATA[" and "]]>")
// clang-format on
//
//   kContentNext --"<![CDATA[" entered--> kCdata (entered counts as read)
//   kContentNext, kContent, kCdata --a tag ends the content--> kElement
//   kEndDue of the root element --its end tag--> kEpilog
//   any mode --an allocation fails--> kOutOfMemory, which nothing leaves
//
// A failure of the document (failure_) sticks in any mode until a position
// is restored; a position saved after it carries it. Restoring a position
// sets any mode from kProlog to kEpilog; kOutOfMemory is never saved as a
// position to come back to, and a reader in it ignores every restore.
#ifndef PAGES_XMLREADER_READER_H
#define PAGES_XMLREADER_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "checks.h"
#include "pages_abi.h"
#include "probe_table.h"
#include "scan_path.h"
#include "scan_result.h"
#include "xml_reader_service.h"
#include "xml_status.h"

namespace pages::xml {

// One read of the member; the window at start; the window's cap.
inline constexpr size_t kBlockSize = 64 * 1024;
inline constexpr size_t kInitialWindow = 256 * 1024;
inline constexpr size_t kMaxWindow = 64u * 1024 * 1024;
// The budgets of the reader's tables, each far above what real documents
// use (a few thousand paths, a dozen namespaces, no document type
// declaration) and each small enough that no document makes its table grow
// past about 16 MiB (the window has its own cap): past one the read fails
// with a status of its own, the text before it kept.
// Element nesting; distinct element paths; bytes of the paths' names and
// keys.
inline constexpr uint32_t kMaxDepth = 10000;
inline constexpr uint32_t kMaxNodes = 1u << 18;
inline constexpr size_t kMaxArena = 8u * 1024 * 1024;
// Distinct namespace URIs, and distinct prefixes, in force at once: those of
// paths, and those declared inside a subtree being passed over, which are
// let go when their element ends.
inline constexpr uint32_t kMaxNames = 1u << 17;
// Bytes of those URIs and prefixes.
inline constexpr size_t kMaxNameBytes = 4u * 1024 * 1024;
// A document type declaration, held whole to be passed over.
inline constexpr size_t kMaxDoctype = 1024 * 1024;
// Attributes on one tag.
inline constexpr uint32_t kMaxAttributes = 1u << 17;
// A run of character data held whole.
inline constexpr size_t kMaxHeldRun = 1024 * 1024;
inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;
inline constexpr size_t kNoHold = ~size_t{0};

// Where the reader stands; see the diagram above. The values are saved in
// positions: they only grow at the end.
enum class Mode : uint8_t {
  kProlog = 0,       // before the root element: no element open
  kElement = 1,      // inside the root, between tokens
  kContentNext = 2,  // 101 answered for content of which nothing is read yet
  kContent = 3,      // inside content, some of it read or passed over
  kCdata = 4,        // inside a CDATA section of that content
  kEndDue = 5,       // an empty-element tag answered: its end tag comes next
  kEpilog = 6,       // the root element has ended
  kOutOfMemory = 7,  // an allocation failed: every call answers kXmlOutOfMemory
};
inline constexpr Mode kLastRestorableMode = Mode::kEpilog;

// What the markup that starts at a '<' is (Reader::MarkupAt).
enum class Markup : uint8_t {
  kMore,      // the window ends before the kind is known; more data may come
  kStartTag,  // '<' and anything else: a start tag (or a broken one)
  kEndTag,    // "</"
  kPi,        // "<?": a processing instruction or the XML declaration
  kComment,   // "<!--"
  kCdata,     // "<![CDATA["
  kDoctype,   // "<!DOCTYPE"
  kBadDecl,   // "<!" and anything else
  kCutShort,  // "<!" and the data ends before the kind is known
};

// How the member's bytes become the window's UTF-8.
enum class Encoding : uint8_t {
  kUtf8 = 0,
  kUtf16Le = 1,
  kUtf16Be = 2,
  kLatin1 = 3
};

// The reader's bounds; tests lower them to reach them with small inputs.
struct Limits {
  uint32_t max_depth = kMaxDepth;
  uint32_t max_nodes = kMaxNodes;
  size_t max_window = kMaxWindow;
  // At most a quarter of max_window is held, whatever this says.
  size_t max_held_run = kMaxHeldRun;
  size_t max_arena = kMaxArena;
  // Each of URIs and prefixes.
  uint32_t max_names = kMaxNames;
  size_t max_name_bytes = kMaxNameBytes;
  size_t max_doctype = kMaxDoctype;
  uint32_t max_attributes = kMaxAttributes;
};

// Bytes that grow in place (realloc): a growing window never lives twice,
// old and new copies at once, as a vector's would.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { std::free(data_); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr, o.size_ = 0;
  }
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // n bytes, the first min(n, size()) kept, the others unset; throws
  // std::bad_alloc when the heap refuses.
  void Resize(size_t n) {
    void* p = std::realloc(data_, n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
    size_ = n;
  }
  void Release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A growing array of records that may be moved as bytes, kept in one heap
// block that grows by realloc: a large block grows by remapping its pages in
// place of copying them, as a vector's would be copied at every doubling.
// Checked: a record index within the size, and pop_back on an empty array,
// stop a checked build (checks.h).
template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>,
                "a PodArray moves its records as bytes (realloc, memset)");

 public:
  PodArray() = default;
  ~PodArray() { std::free(data_); }
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  T& operator[](size_t i) {
    PAGES_DCHECK(i < size_);
    return data_[i];
  }
  const T& operator[](size_t i) const {
    PAGES_DCHECK(i < size_);
    return data_[i];
  }
  size_t size() const { return size_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  // Both throw std::bad_alloc when the heap refuses.
  void push_back(const T& value) {
    if (size_ == capacity_) Grow();
    data_[size_++] = value;
  }
  // A new last record of zero bytes, to be filled in place: a record put
  // together elsewhere field by field and then copied whole would be read
  // back before its stores have left the core.
  T& AppendZeroed() {
    if (size_ == capacity_) Grow();
    std::memset(static_cast<void*>(data_ + size_), 0, sizeof(T));
    return data_[size_++];
  }
  void pop_back() {
    PAGES_DCHECK(size_ != 0);
    --size_;
  }

 private:
  void Grow() {
    // A size whose bytes do not fit a size_t is refused as the heap would
    // refuse it, never wrapped around to a small block.
    if (capacity_ > std::numeric_limits<size_t>::max() / 2 / sizeof(T))
      throw std::bad_alloc();
    const size_t want = capacity_ == 0 ? 256 : capacity_ * 2;
    void* p = std::realloc(data_, want * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = want;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Runs its undo when it goes out of scope, unless Keep() was called first:
// a change of several tables is taken back whole on every way out of the
// function that began it, a failure or an exception.
template <typename Undo>
class Rollback {
 public:
  explicit Rollback(Undo undo) : undo_(std::move(undo)) {}
  ~Rollback() {
    if (!kept_) undo_();
  }
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  void Keep() { kept_ = true; }

 private:
  Undo undo_;
  bool kept_ = false;
};

// The hash of the n bytes at p (p may be null when n is 0), the same for
// the same bytes within one process and unknown outside it.
uint64_t HashKey(const char* p, size_t n);

// Distinct strings, each with a dense id from 0 on, found again by hash.
class StringTable {
 public:
  StringTable() : slots_(64) {}
  // The id of s, or kNoNode when it is not in the table.
  uint32_t Find(std::string_view s) const;
  // The id of s, added when it is new.
  uint32_t Intern(std::string_view s);
  // Intern, but kNoNode in place of adding a string past max_count strings
  // or max_bytes bytes of them.
  uint32_t Intern(std::string_view s, size_t max_count, size_t max_bytes);
  // Forgets the strings of id n on, the ones added last: the table is then
  // what it was when it held n strings.
  void TruncateTo(size_t n);
  std::string_view At(uint32_t id) const {
    return std::string_view(text_).substr(off_[id], len_[id]);
  }
  size_t size() const { return off_.size(); }
  size_t bytes() const { return text_.size(); }

 private:
  std::string text_;
  std::vector<uint32_t> off_;
  std::vector<uint32_t> len_;
  IdTable slots_;
};

class Reader {
 public:
  explicit Reader(HostObject* member, const Limits& limits = Limits());
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // See the matching UTXML functions in abi/xml_reader_service.h.
  [[nodiscard]] int16_t AddTagMap(const char* uri, uint32_t ns,
                                  const TagMapEntry* map, uint32_t count);
  [[nodiscard]] int16_t ReadNextTag(TagInfo* tag);
  [[nodiscard]] int16_t SkipTag(const TagInfo& tag);
  [[nodiscard]] int16_t ReadContent(uint16_t* buffer, uint32_t capacity,
                                    uint32_t* count);
  [[nodiscard]] int16_t GetAttribute(uint32_t ns, const char* local_name,
                                     const uint16_t** value, uint32_t* length);
  [[nodiscard]] int16_t GetState(uint8_t block[PAGES_READER_SAVED_STATE_SIZE]);
  // An allocation failed: from now on every call answers kXmlOutOfMemory,
  // restores included. Answers that status.
  [[nodiscard]] int16_t OutOfMemory();
  [[nodiscard]] int16_t RestoreState(
      const uint8_t block[PAGES_READER_SAVED_STATE_SIZE]);
  // What is known of the failure that stuck last (its status, cause and
  // position); status 0 when the failure in force came otherwise (a
  // restored position's).
  const XmlFailureInfo& FailureInfo() const { return failure_info_; }
  // Stops the process (checks.h) when the reader's state breaks one of its
  // invariants; the service runs it after every operation in the checked
  // builds. Each is written beside the field it binds.
  void CheckInvariants() const;

  // For tests and the dump tool: the mode, the number of element paths
  // interned so far and the window's size.
  Mode CurrentMode() const { return mode_; }
  // The block scanner of the skip (scan_path.h); a path that this processor
  // does not run is refused, and the reader keeps its own.
  ScanPath CurrentScanPath() const { return scan_path_; }
  bool UseScanPath(ScanPath path) {
    if (!ScanPathRuns(path)) return false;
    scan_path_ = path;
    return true;
  }
  size_t PathCount() const { return nodes_.size(); }
  size_t WindowCapacity() const { return window_.size(); }
  // How much of each budget the document has used so far: the largest
  // figures met, for tests.
  struct Usage {
    size_t paths, arena_bytes, uris, prefixes, name_bytes, doctype_bytes,
        attributes;
  };
  Usage BudgetUsage() const {
    return Usage{nodes_.size(),    arena_.size(),    uris_.size(),
                 prefixes_.size(), peak_name_bytes_, peak_doctype_,
                 peak_attributes_};
  }

 private:
  struct Node {
    uint32_t parent;
    uint32_t depth;  // 1 for the root element
    // The interning key in arena_: parent id, qname, declarations.
    uint32_t key_off;
    uint32_t key_len;
    uint32_t qname_off;  // the qualified name in arena_
    uint32_t qname_len;
    uint32_t local_off;  // the local part of the name in arena_
    uint32_t local_len;
    uint32_t decl_begin;  // this element's namespace declarations in decls_
    uint32_t decl_count;
    uint32_t uri_id;      // the element's namespace (0: none)
    uint32_t tag_id;      // the TagId its tag map gives it, else 0
    uint32_t last_child;  // the child entered last: tried first next time
    // The prefix resolved last in this element's scope (kNoNode: none) and
    // its namespace: a path's bindings never change.
    uint32_t memo_prefix;
    uint32_t memo_uri;
    // The nearest element of the path, this one included, that declares
    // namespaces (kNoNode: none does).
    uint32_t scope;
  };
  // A prefix of at most eight bytes resolved in a scope: every element of one
  // scope sees the same declarations, so the answer holds for all of them.
  struct PrefixMemo {
    uint64_t prefix;  // its bytes, zero-padded
    uint32_t scope;
    uint32_t length;  // of the prefix, plus one; 0: an empty entry
    uint32_t uri_id;
  };
  static constexpr size_t kPrefixMemos = 64;
  struct Decl {
    uint32_t prefix_id;  // in prefixes_; 0 is "", the default namespace
    uint32_t uri_id;     // 0 undeclares the default namespace
  };
  // One declaration in force on the bound path (bound_).
  struct Binding {
    uint32_t prefix_id;
    uint32_t prev;  // the binding of the same prefix that it hides, or kNoNode
    uint32_t uri_id;
  };
  struct Attr {
    uint32_t name_off;  // relative to the start of the tag
    uint32_t name_len;
    uint32_t colon;      // offset of ':' in the name, or 0 for none
    uint32_t value_off;  // raw value, relative to the start of the tag
    uint32_t value_len;
    uint32_t uri_id;  // resolved namespace of a prefixed attribute
    bool is_decl;     // xmlns or xmlns:prefix
  };
  struct TagMap {
    uint32_t uri_id;
    uint32_t ns;
    std::vector<std::pair<std::string, uint32_t>> names;  // sorted by name
  };
  enum class Event { kStartTag, kEndTag, kContent };

  // --- source and window (source_window.cc) ---
  // Opens the source; what it finds is kept in start_failure_.
  void Start();
  [[nodiscard]] int16_t OpenSource();
  void StartOnce();
  ScanResult Fill();
  [[nodiscard]] int16_t ReadRaw(uint8_t* into, size_t size, size_t* got);
  size_t DecodeInto(uint8_t* out, size_t room);
  uint64_t FileOffsetAt(size_t index);
  [[nodiscard]] int16_t Reposition(uint64_t file_offset);
  void DropBefore(size_t keep);
  const uint8_t* TagBytes() const;

  // --- tokens (tokenizer.cc; MarkupAt below): each scanner starts at the '<'
  // of its token and answers 0 with *end past it, kPartial, or a failure ---
  Markup MarkupAt(size_t at) const;
  // *name_len: the length of the element name, when the tag is whole.
  ScanResult ParseStartTag(size_t at, size_t* end, bool* empty,
                           size_t* name_len);
  ScanResult ParseEndTag(size_t at, size_t* end);
  ScanResult SkipComment(size_t at, size_t* end);
  ScanResult SkipPi(size_t at, size_t* end);
  // The resumable halves: from inside the body of a comment or processing
  // instruction, 0 with *end past its close, kPartial with *resume (all
  // before it is passed over), or a failure. PiTarget checks the target and
  // gives the start of the body.
  ScanResult ScanComment(size_t from, size_t* end, size_t* resume);
  ScanResult PiTarget(size_t at, size_t* body);
  ScanResult ScanPi(size_t from, size_t* end, size_t* resume);
  // Passes over the comment or processing instruction at pos_, reading on as
  // needed and letting its bytes go as they are scanned; leaves pos_ past it.
  [[nodiscard]] int16_t PassOver(Markup markup);
  ScanResult SkipDoctype(size_t at, size_t* end);
  ScanResult ParseXmlDecl(size_t at, size_t* end);

  // --- stepping (tokenizer.cc) ---
  [[nodiscard]] int16_t Step(Event* event, bool skipping);
  [[nodiscard]] int16_t LookAheadText(bool* is_content);

  // --- content (content.cc) ---
  [[nodiscard]] int16_t ContentLoop(uint16_t* out, uint32_t capacity,
                                    uint32_t* count);

  // --- the operations (reader.cc) ---
  [[nodiscard]] int16_t Fail(int16_t status);
  // --- the failure's details (failure_point.cc) ---
  // Fills failure_info_ for status, the failure that sticks now: the cause
  // at fail_at_ (else at pos_) and its line and column, counted by reading
  // the member again from its start.
  void NoteFailure(int16_t status);
  bool CountLines(uint64_t target, uint64_t* line, uint64_t* column);
  // Leaves the innermost element (with a path); leaving the root ends the
  // document. LeaveElement leaves a skip's frame first, when one is open.
  void PopElement() {
    node_ = nodes_[node_].parent;
    mode_ = --depth_ == 0 ? Mode::kEpilog : Mode::kElement;
  }
  void LeaveElement() {
    if (skip_frames_.empty()) {
      PopElement();
    } else {
      PopSkipped();
    }
  }
  bool InContent() const {
    return mode_ == Mode::kContentNext || mode_ == Mode::kContent ||
           mode_ == Mode::kCdata;
  }

  // --- paths and names (element_paths.cc) ---
  [[nodiscard]] int16_t EnterElement(size_t tag_start, size_t name_len);
  [[nodiscard]] int16_t ResolvePrefix(uint32_t node, std::string_view prefix,
                                      uint32_t* uri_id);
  void BindScope(uint32_t node);
  void Unbind(size_t depth);
  // One declaration bound on top; the bindings popped down to height.
  void PushBinding(uint32_t prefix_id, uint32_t uri_id);
  void PopBindingsTo(size_t height);
  // The ids of a declaration's prefix and URI, interned within the budgets;
  // kXmlTooManyNames past them.
  [[nodiscard]] int16_t InternDeclaration(std::string_view prefix,
                                          std::string_view uri,
                                          uint32_t* prefix_id,
                                          uint32_t* uri_id);
  uint32_t InternUri(std::string_view uri);
  uint32_t LookUpTagId(uint32_t uri_id, std::string_view local) const;
  // node kNoNode: the tag is inside a skipped subtree (EnterSkipped).
  [[nodiscard]] int16_t CheckAttributes(uint32_t node);

  // --- the skip (element_paths.cc): inside a subtree being skipped an
  // element makes no path and gets no TagId; it pushes a light frame with its
  // qualified name, for its end tag, and binds its declarations on top of
  // the bindings of node_, the skipped element's path. Every check of
  // EnterElement is kept, in the same order. ---
  struct SkipFrame {
    uint32_t name_off;  // its qualified name in skip_names_
    uint32_t name_len;
    uint32_t bindings;  // bindings_ before its own declarations
  };
  void BeginSkip();
  void RebaseSkip();
  void SkipPlainTags(uint32_t target);
  template <typename Scan>
  void SkipPlainTagsWith(uint32_t target);
  void SkipPlainTagsSsse3(uint32_t target);
  void SkipPlainTagsAvx2(uint32_t target);
  [[nodiscard]] int16_t EnterSkipped(size_t tag_start, size_t name_len);
  [[nodiscard]] int16_t ResolveSkipped(std::string_view prefix,
                                       uint32_t* uri_id);
  [[nodiscard]] int16_t ResolveUnknownSkipped(std::string_view prefix,
                                              uint32_t* uri_id);
  bool SkipPrefixResolves(const uint8_t* p, size_t n, uint32_t* uri_id);
  // A frame for the element whose qualified name is the n bytes at name (in
  // the window); its declarations, if any, are bound after it. Inline in the
  // skip loop, which the compiler would otherwise leave calling it.
  __attribute__((always_inline)) void PushFrame(const uint8_t* name, size_t n) {
    skip_frames_.push_back(SkipFrame{static_cast<uint32_t>(skip_names_used_),
                                     static_cast<uint32_t>(n),
                                     static_cast<uint32_t>(bindings_.size())});
    PushSkipName(name, n);
  }
  void PopSkipped();
  // The qualified name of the innermost open element, a skip's frame or a
  // path, and its length in *n; null when no element is open.
  const uint8_t* OpenName(size_t* n) const {
    if (!skip_frames_.empty()) {
      *n = skip_frames_.back().name_len;
      return reinterpret_cast<const uint8_t*>(skip_names_.data()) +
             skip_frames_.back().name_off;
    }
    if (node_ == kNoNode) return nullptr;
    *n = nodes_[node_].qname_len;
    return reinterpret_cast<const uint8_t*>(arena_.data()) +
           nodes_[node_].qname_off;
  }
  // Drops every frame left (after a failure) and their bindings.
  void EndSkip();
  std::string_view Arena(uint32_t off, uint32_t len) const {
    return std::string_view(arena_).substr(off, len);
  }

  // --- the member ---
  HostObject* member_;
  Limits limits_;
  ScanPath scan_path_ = DefaultScanPath();
  bool started_ = false;  // Start has run (and allocated the window)
  Encoding encoding_ = Encoding::kUtf8;
  uint64_t data_start_ = 0;  // offset after a byte order mark
  uint64_t identity_ = 0;    // hash of the member's first bytes
  uint64_t nonce_ = 0;       // tells this instance's positions from others'

  // --- window: window_[0, len_) holds the data from base_file_ on ---
  ByteBuffer window_;  // one byte more than the capacity, for a zero sentinel
  size_t len_ = 0;
  size_t pos_ = 0;
  bool eof_ = false;
  // The start of a run that may be content: Fill keeps it (LookAheadText).
  size_t hold_ = kNoHold;
  uint64_t base_file_ = 0;
  size_t mark_index_ = 0;     // for transcoded input: a window index ...
  uint64_t mark_file_ = 0;    // ... and its member offset
  std::vector<uint8_t> raw_;  // transcoded input: bytes read, not yet decoded
  size_t raw_pos_ = 0;
  size_t raw_len_ = 0;
  bool raw_eof_ = false;

  // --- parser state (what a saved position holds) ---
  uint32_t node_ = kNoNode;  // innermost open element
  uint32_t depth_ = 0;
  Mode mode_ = Mode::kProlog;
  int16_t failure_ = 0;
  int16_t start_failure_ = 0;  // what Start found: sticks across restores
  // Where a scanner found its failure, when that is not pos_ (kNoHold: at
  // pos_), and what it found there (kXmlCause...); cleared at each step.
  size_t fail_at_ = kNoHold;
  uint16_t fail_cause_ = kXmlCauseNone;
  XmlFailureInfo failure_info_{};
  uint32_t event_node_ = kNoNode;  // the element of the tag Step read last
  bool event_empty_ = false;       // that tag was an empty-element tag

  // --- the tag read last ---
  std::vector<Attr> attrs_;
  size_t tag_start_ = 0;  // window index of its '<'
  size_t tag_len_ = 0;
  bool attrs_live_ = false;
  // Its bytes are in tag_store_ from tag_store_off_ on: a copy of a small
  // tag, or the old window that holds a large one.
  bool tag_preserved_ = false;
  ByteBuffer tag_store_;
  size_t tag_store_off_ = 0;
  std::vector<uint16_t> value_;  // the value that GetAttribute answered last

  // --- paths, names, tag maps ---
  PodArray<Node> nodes_;
  std::vector<Decl> decls_;
  std::string arena_;
  // The paths by hash (PathHash, or their key's): node id + 1.
  IdTable slots_;
  StringTable uris_;      // 0: no namespace, 1: the prefix xml's
  StringTable prefixes_;  // 0: "", the default namespace
  // The binding stacks: prefix_top_[prefix id] is the innermost binding of
  // that prefix in bindings_ (kNoNode: none); they hold the declarations of
  // the elements of bound_, the path (root first) they were last moved to;
  // bound_height_[d] is the size of bindings_ before bound_[d]'s own.
  std::vector<Binding> bindings_;
  std::vector<uint32_t> prefix_top_;
  std::vector<uint32_t> bound_;
  std::vector<uint32_t> bound_height_;
  std::vector<uint32_t> path_;  // scratch for BindScope
  std::vector<TagMap> maps_;
  // Every (namespace, local name) of the tag maps, the first map that names
  // it winning: open addressing over tag_ids_, the names in tag_names_.
  struct TagIdSlot {
    uint32_t uri_id;  // 0: an empty slot
    uint32_t tag_id;
    uint32_t name_off;
    uint32_t name_len;
  };
  struct NoUriIsEmpty {
    static bool Is(const TagIdSlot& s) { return s.uri_id == 0; }
  };
  ProbeTable<TagIdSlot, NoUriIsEmpty> tag_ids_;
  size_t tag_id_count_ = 0;
  std::string tag_names_;
  void AddTagId(uint32_t uri_id, std::string_view local, uint32_t tag_id);
  PrefixMemo prefix_memo_[kPrefixMemos] = {};
  // By the hash of a qualified name: the path made last with that name and
  // no declarations of its own (kNoNode: none), whose namespace and TagId a
  // new path of the same name in the same scope shares.
  static constexpr unsigned kNameMemoBits = 8;
  uint32_t name_memo_[1u << kNameMemoBits];
  std::string key_;              // scratch for one interning key
  std::vector<uint32_t> order_;  // scratch for the duplicate-attribute check
  // Prefixes resolved during the skip while no frame declares one (length
  // 0: an empty entry).
  struct SkipPrefix {
    char bytes[8];
    uint32_t length;
    uint32_t uri_id;
  };
  static constexpr size_t kSkipPrefixes = 8;
  SkipPrefix skip_prefixes_[kSkipPrefixes] = {};
  // The entry a prefix of one to eight bytes is kept in, else null.
  SkipPrefix* SkipPrefixSlot(const char* p, size_t n) {
    if (n == 0 || n > sizeof skip_prefixes_[0].bytes) return nullptr;
    return &skip_prefixes_[(n ^ static_cast<uint8_t>(p[0]) ^
                            static_cast<uint8_t>(p[n - 1])) &
                           (kSkipPrefixes - 1)];
  }
  // The namespace of a prefix kept for the skip, when it is kept and no
  // frame declares anything (ResolveSkipped answers the rest).
  bool KnownSkipPrefix(const uint8_t* p, size_t n, uint32_t* uri_id);
  // No frame of the skip has bound a declaration (a compare of the ends,
  // without the division of a size).
  bool NoFrameBinds() const {
    return bindings_.begin() + static_cast<std::ptrdiff_t>(skip_base_) ==
           bindings_.end();
  }
  std::vector<SkipFrame> skip_frames_;  // innermost last; empty but in a skip
  // The frames' names, skip_names_used_ bytes of it; kept 16 bytes longer
  // than that, for names copied 16 bytes at a time.
  std::string skip_names_;
  size_t skip_names_used_ = 0;
  // Adds the n bytes at p (of the window) to skip_names_; throws
  // std::bad_alloc when the heap refuses.
  __attribute__((always_inline)) void PushSkipName(const uint8_t* p, size_t n) {
    if (skip_names_used_ + n + 16 > skip_names_.size()) GrowSkipNames(n);
    char* to = skip_names_.data() + skip_names_used_;
    if (p + ((n + 15) & ~size_t{15}) <= window_.data() + window_.size()) {
      // Whole 16-byte loads, the last one reading on into the window.
      for (size_t i = 0; i < n; i += 16) std::memcpy(to + i, p + i, 16);
    } else {
      std::memcpy(to, p, n);
    }
    skip_names_used_ += n;
  }
  void GrowSkipNames(size_t n);
  uint32_t skip_node_ = kNoNode;  // node_ that skip_base_ was taken on
  size_t skip_base_ = 0;          // bindings_ from here on are the skip frames'
  // The prefixes and URIs that the declarations of a skip's frames intern
  // are theirs alone: no path holds them, and they are let go when the
  // frame that declared them ends. One mark for each frame that declares:
  // the sizes of bindings_ and of the two tables before its declarations.
  struct SkipMark {
    size_t bindings;
    uint32_t prefixes;
    uint32_t uris;
  };
  std::vector<SkipMark> skip_marks_;
  // Lets go of the names of the marks whose bindings start at or above
  // height, innermost first.
  void ForgetSkipNames(size_t height);
  // The largest figures met, for BudgetUsage.
  size_t peak_name_bytes_ = 0;
  size_t peak_doctype_ = 0;
  size_t peak_attributes_ = 0;
};

// The one dispatch on what follows a '<': Step, LookAheadText, ContentLoop
// and SkipDoctype all ask it. Precondition: w[at] == '<', at < len_.
// Reads at most the nine bytes from at; kMore only while more may come.
inline Markup Reader::MarkupAt(size_t at) const {
  const uint8_t* w = window_.data();
  const size_t avail = len_ - at;
  // A cut tag: its scanner says so.
  if (avail < 2) return eof_ ? Markup::kStartTag : Markup::kMore;
  const uint8_t c = w[at + 1];
  if (c == '/') return Markup::kEndTag;
  if (c == '?') return Markup::kPi;
  if (c != '!') return Markup::kStartTag;
  if (avail >= 4 && w[at + 2] == '-' && w[at + 3] == '-')
    return Markup::kComment;
  if (avail < 9) return eof_ ? Markup::kCutShort : Markup::kMore;
  if (std::memcmp(w + at, "<![CDATA[", 9) == 0) return Markup::kCdata;
  if (std::memcmp(w + at, "<!DOCTYPE", 9) == 0) return Markup::kDoctype;
  return Markup::kBadDecl;
}

}  // namespace pages::xml

#endif  // PAGES_XMLREADER_READER_H
