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
// The pieces, each class in its own header, and what each file holds:
//   reader_limits.h   the fixed sizes and the budgets (Limits)
//   containers.h      ByteBuffer, PodArray, Rollback
//   string_table.h/cc interning of URIs and prefixes (StringTable)
//   source_window.h/cc  SourceWindow: the member stream and the window over
//                     it: start, fill, transcode, reposition, the tag kept
//   tag_rules.h       the rules of names in a start tag, which the tag-by-tag
//                     path and the skip's loop share
//   tokenizer.h/cc    Tokenizer: the markup dispatch and the scanner of each
//                     kind of token; and the Reader's step from token to
//                     token (white space or content), beside the scanners
//                     it inlines
//   element_paths.h/cc  ElementPaths: the trie of element paths, the
//                     namespace bindings on it, the TagIds of the tag maps
//   reader.h          Reader: the modes, the open elements, the operations
//   content.cc        content into the caller's buffer, or passed over
//   element_entry.cc  enter an element (its path, names and attributes), a
//                     skipped subtree's element, the tag maps registered
//   skip_state.h      SkipState: a skip's frames, their names and marks,
//                     and the prefixes it keeps
//   skip.cc           pass over a subtree (SkipTag): light frames in place of
//                     paths, and one tight loop for its plain tags
//   saved_position.cc the saved block's layout, its check value, restore
//   failure_point.cc  a failure's cause, line and column
//   reader.cc         the service operations and the reader's invariants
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
//
// The Reader itself holds the mode, the open element (node_, depth_), the
// sticky failure and its details, the value GetAttribute answered last and
// the frames of a skip under way. Its invariants (CheckInvariants, which
// also runs each base class's own):
//   - a reader out of memory stays so and answers kXmlOutOfMemory;
//   - before the root and after it no element is open (depth_ 0, node_
//     kNoNode); inside it node_ is a path of depth_ levels, within
//     max_depth, whose parent is one level up;
//   - between operations no skip is under way: no frames, names or marks
//     (SkipState::Check, with the skip state's own).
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
#include "containers.h"
#include "element_paths.h"
#include "pages_abi.h"
#include "probe_table.h"
#include "reader_limits.h"
#include "scan_path.h"
#include "scan_result.h"
#include "skip_state.h"
#include "string_table.h"
#include "tokenizer.h"
#include "xml_reader_service.h"
#include "xml_status.h"

namespace pages::xmlreader {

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

class Reader : private Tokenizer, private ElementPaths {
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
  using Tokenizer::WindowCapacity;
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
  enum class Event { kStartTag, kEndTag, kContent };

  // --- the start (reader.cc) ---
  // Opens the source; what it finds is kept in start_failure_.
  void Start();
  // Inline: once started without a failure, a compare of two fields.
  void StartOnce() {
    if (!started_ || start_failure_ != 0) StartOnceSlow();
  }
  void StartOnceSlow();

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
    if (skip_.frames.empty()) {
      PopElement();
    } else {
      PopSkipped();
    }
  }
  bool InContent() const {
    return mode_ == Mode::kContentNext || mode_ == Mode::kContent ||
           mode_ == Mode::kCdata;
  }

  // --- entering an element (element_entry.cc) ---
  [[nodiscard]] int16_t EnterElement(size_t tag_start, size_t name_len);
  // node kNoNode: the tag is inside a skipped subtree (EnterSkipped).
  [[nodiscard]] int16_t CheckAttributes(uint32_t node);

  // --- the skip (skip.cc, element_entry.cc): inside a subtree being skipped an
  // element makes no path and gets no TagId; it pushes a light frame with its
  // qualified name, for its end tag, and binds its declarations on top of
  // the bindings of node_, the skipped element's path. Every check of
  // EnterElement is kept, in the same order. ---
  [[nodiscard]] int16_t SkipOpenElement(uint32_t target);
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
    skip_.frames.push_back(SkipState::Frame{
        static_cast<uint32_t>(skip_.names_used), static_cast<uint32_t>(n),
        static_cast<uint32_t>(bindings_.size())});
    skip_.PushName(name, n, window_.data() + window_.size());
  }
  void PopSkipped();
  // The qualified name of the innermost open element, a skip's frame or a
  // path, and its length in *n; null when no element is open.
  const uint8_t* OpenName(size_t* n) const {
    if (!skip_.frames.empty()) {
      *n = skip_.frames.back().name_len;
      return reinterpret_cast<const uint8_t*>(skip_.names.data()) +
             skip_.frames.back().name_off;
    }
    if (node_ == kNoNode) return nullptr;
    *n = nodes_[node_].qname_len;
    return reinterpret_cast<const uint8_t*>(arena_.data()) +
           nodes_[node_].qname_off;
  }
  // Drops every frame left (after a failure) and their bindings.
  void EndSkip();

  Limits limits_;
  uint64_t nonce_ = 0;  // tells this instance's positions from others'
  // The check value's chain over the nonce and the identity (CheckHead),
  // and the identity it was taken for.
  uint64_t CheckHead(const uint8_t* block);
  bool check_head_ready_ = false;
  uint64_t check_head_identity_ = 0;
  uint64_t check_head_ = 0;
  ScanPath scan_path_ = DefaultScanPath();

  // --- parser state (what a saved position holds) ---
  uint32_t node_ = kNoNode;  // innermost open element
  uint32_t depth_ = 0;
  Mode mode_ = Mode::kProlog;
  int16_t failure_ = 0;
  int16_t start_failure_ = 0;  // what Start found: sticks across restores
  XmlFailureInfo failure_info_{};
  uint32_t event_node_ = kNoNode;  // the element of the tag Step read last
  bool event_empty_ = false;       // that tag was an empty-element tag

  // --- the tag read last ---
  std::vector<uint16_t> value_;  // the value that GetAttribute answered last

  std::vector<uint32_t> order_;  // scratch for the duplicate-attribute check
  // The namespace of a prefix kept for the skip, when it is kept and no
  // frame declares anything (ResolveSkipped answers the rest).
  bool KnownSkipPrefix(const uint8_t* p, size_t n, uint32_t* uri_id);
  // No frame of the skip has bound a declaration (a compare of the ends,
  // without the division of a size).
  bool NoFrameBinds() const {
    return bindings_.begin() + static_cast<std::ptrdiff_t>(skip_.base) ==
           bindings_.end();
  }
  SkipState skip_;  // the skip under way; empty between operations
  // Lets go of the names of the marks whose bindings start at or above
  // height, innermost first.
  void ForgetSkipNames(size_t height);
  // The largest figures met, for BudgetUsage.
  size_t peak_name_bytes_ = 0;
};

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_READER_H
