// skip.cc: passing over a subtree. Inside a skip an element gets a light
// frame (its qualified name for the end tag, its declarations bound on top
// of the skipped element's path) in place of a path, and plain tags are
// taken by one tight loop; everything else goes through Step, which keeps
// every check of reading tag by tag.
#include <cstring>
#include <string_view>

#include "byte_scan.h"
#include "char_class.h"
#include "reader.h"
#include "tag_rules.h"
#include "text_codec.h"
#include "window_scan.h"

namespace pages::xmlreader {

// The service operation: passes over the rest of the element whose start
// tag is given, as read last (an end tag, or an element not open, is left
// alone). Here beside the loops it runs, so that the choice of loop is
// inlined.
int16_t Reader::SkipTag(const TagInfo& tag) {
  StartOnce();
  if (failure_ != 0) return failure_;
  if ((tag.flags & PAGES_TAG_FLAG_END) != 0) return 0;
  const uint32_t target = tag.reader3;
  if (target == 0 || target > depth_) return 0;  // that element is not open
  uint32_t m = node_;
  for (uint32_t d = depth_; d > target; --d) m = nodes_[m].parent;
  if (m != tag.reader0) return 0;
  attrs_live_ = false;
  if (mode_ == Mode::kEndDue) PopElement();
  if (depth_ < target) return 0;  // an empty-element tag: nothing to pass over
  return SkipOpenElement(target);
}

// The element at depth target is open and its start tag passed: the rest
// of it, its end tag included. Out of line: the calls that end above (an
// empty element, an end tag) pay for none of its registers.
__attribute__((noinline)) int16_t Reader::SkipOpenElement(uint32_t target) {
  BeginSkip();
  while (depth_ >= target) {
    if (InContent()) {
      const int16_t s = ContentLoop(nullptr, 0, nullptr);
      if (s != 0) {
        EndSkip();
        return Fail(s);
      }
      continue;
    }
    SkipPlainTags(target);
    if (depth_ < target) break;
    Event ev;
    const int16_t s = Step(&ev, true);
    if (s != 0) {
      EndSkip();
      return Fail(s);
    }
    if (ev == Event::kStartTag && event_empty_) LeaveElement();
    if (node_ != skip_.node && depth_ >= target) RebaseSkip();
  }
  EndSkip();
  attrs_live_ = false;
  return 0;
}

// Binds the declarations in force at node_, under which the frames' go.
// Between operations no frame or name is left (SkipState::Check).
void Reader::BeginSkip() {
  PAGES_DCHECK(skip_.frames.empty() && skip_.names_used == 0);
  RebaseSkip();
}

// Takes node_'s path as the one the skip's names resolve on: at the start,
// and after an element of the path has ended inside the skip (one skipped
// from below it), when no frame is open. Its scope is bound (the same
// declarations): nothing to move while the skips stay in one scope.
void Reader::RebaseSkip() {
  const uint32_t scope = nodes_[node_].scope;
  BindScope(scope);
  skip_.node = node_;
  skip_.base = bindings_.size();
  // The prefixes kept resolve alike on every path of one scope (the same
  // declarations in force): they are kept from one skip to the next while
  // the scope stays.
  if (scope != skip_.prefix_scope) {
    skip_.ForgetPrefixes();
    skip_.prefix_scope = scope;
  }
}

void Reader::ForgetSkipNames(size_t height) {
  while (!skip_.marks.empty() && skip_.marks.back().bindings >= height) {
    const SkipState::Mark& m = skip_.marks.back();
    prefixes_.TruncateTo(m.prefixes);
    uris_.TruncateTo(m.uris);
    prefix_top_.resize(prefixes_.size());
    skip_.marks.pop_back();
  }
}

void Reader::EndSkip() {
  // Nearly always nothing is left bound or interned: the frames that bound
  // declarations have ended.
  if (!NoFrameBinds()) PopBindingsTo(skip_.base);
  if (!skip_.marks.empty()) ForgetSkipNames(skip_.base);
  skip_.frames.clear();
  skip_.names_used = 0;
  depth_ = node_ == kNoNode ? 0 : nodes_[node_].depth;
}

void Reader::PopSkipped() {
  const SkipState::Frame& f = skip_.frames.back();
  if (bindings_.begin() + f.bindings != bindings_.end()) {
    PopBindingsTo(f.bindings);
    ForgetSkipNames(f.bindings);
  }
  skip_.names_used = f.name_off;
  skip_.frames.pop_back();
  --depth_;
  mode_ = Mode::kElement;
}

inline bool Reader::KnownSkipPrefix(const uint8_t* p, size_t n,
                                    uint32_t* uri_id) {
  if (!NoFrameBinds()) return false;
  const SkipState::Prefix* memo =
      skip_.PrefixSlot(reinterpret_cast<const char*>(p), n);
  if (memo == nullptr || memo->length != n || !SameBytes(memo->bytes, p, n))
    return false;
  *uri_id = memo->uri_id;
  return true;
}

int16_t Reader::ResolveSkipped(std::string_view prefix, uint32_t* uri_id) {
  if (KnownSkipPrefix(reinterpret_cast<const uint8_t*>(prefix.data()),
                      prefix.size(), uri_id))
    return 0;
  return ResolveUnknownSkipped(prefix, uri_id);
}

// A prefix that KnownSkipPrefix does not hold: a declaration of a frame,
// when one binds it, else node_'s path.
int16_t Reader::ResolveUnknownSkipped(std::string_view prefix,
                                      uint32_t* uri_id) {
  if (NoFrameBinds()) {
    // No frame declares anything: every prefix of the subtree resolves as
    // on node_'s path, and the few of them are kept for the whole skip.
    SkipState::Prefix* memo = skip_.PrefixSlot(prefix.data(), prefix.size());
    const int16_t s = ResolvePrefix(node_, prefix, uri_id);
    if (s == 0 && memo != nullptr) {
      std::memcpy(memo->bytes, prefix.data(), prefix.size());
      memo->length = static_cast<uint32_t>(prefix.size());
      memo->uri_id = *uri_id;
    }
    return s;
  }
  const uint32_t p = prefixes_.Find(prefix);
  if (p != kNoNode && prefix_top_[p] != kNoNode &&
      prefix_top_[p] >= skip_.base) {
    *uri_id = bindings_[prefix_top_[p]].uri_id;
    return 0;
  }
  return ResolvePrefix(node_, prefix, uri_id);
}

// Whether the n-byte prefix at p (in the window) resolves in the skip; its
// namespace in *uri_id. The skip loop's form of ResolveSkipped.
__attribute__((always_inline)) inline bool Reader::SkipPrefixResolves(
    const uint8_t* p, size_t n, uint32_t* uri_id) {
  return KnownSkipPrefix(p, n, uri_id) ||
         ResolveUnknownSkipped(
             std::string_view(reinterpret_cast<const char*>(p), n), uri_id) ==
             0;
}

namespace {

// One attribute of a plain tag: its namespace and its local name.
struct PlainAttr {
  uint32_t uri_id;
  uint32_t local_off;  // in the window
  uint32_t local_len;
};
constexpr size_t kPlainAttrs = 16;

}  // namespace

// Takes the start and end tags at pos_ while each is whole in the window
// and plain: names with at most one colon, prefixes that resolve, no
// namespace declaration, at most kPlainAttrs attributes and none twice,
// values without '<', references that parse. Stops at the first thing that
// is not such a tag (content, a comment, a tag cut by the window's end,
// damage of any kind) with pos_ at it, or when depth_ falls below target.
// What it takes, Step would have taken the same way; what it leaves, Step
// reads, and reports when it is wrong. Scan: the block scanner of names
// and values (byte_scan.h).
template <typename Scan>
__attribute__((always_inline)) inline void Reader::SkipPlainTagsWith(
    uint32_t target) {
  const uint8_t* w = window_.data();
  const size_t len = len_;  // nothing below moves the window
  const uint32_t max_depth = limits_.max_depth;
  size_t at = pos_;
  PlainAttr attrs[kPlainAttrs];
  // The prefix and colon of the last element name resolved, elem_len bytes
  // (0: none) in the low bytes of elem_head: good while no frame binds and
  // the path stays.
  size_t elem_len = 0;
  uint64_t elem_mask = 0;
  uint64_t elem_head = 0;
  // Only an end tag takes depth_ below target: it is checked there.
  if (depth_ < target) return;
  while (at + 1 < len && w[at] == '<') {
    const uint8_t first = w[at + 1];
    if (first == '/') {
      size_t n = 0;
      const uint8_t* open = OpenName(&n);
      if (at + 2 + n >= len || w[at + 2 + n] != '>' ||
          !SameBytes(w + at + 2, open, n))
        break;
      at += 3 + n;
      if (!skip_.frames.empty()) {
        PopSkipped();
      } else {
        PopElement();
        if (depth_ >= target) RebaseSkip();
        elem_len = 0;  // a prefix may resolve otherwise on the new path
      }
      if (depth_ < target) break;
      continue;
    }
    if (!HasClass(first, kCharNameStart)) break;
    // The element's name.
    const uint8_t* const qname = w + at + 1;
    size_t colon = 0;
    bool second = false;
    size_t j = Scan::NameEndColons(w, at + 1, len, &colon, &second);
    if (j >= len) break;
    const size_t name_len = j - at - 1;
    if (colon != 0) {
      // Nearly always the prefix of the element before: its bytes and colon
      // in one compare.
      uint64_t head = 0;
      if (at + 9 <= len) std::memcpy(&head, qname, 8);
      if (colon != at + elem_len || (head & elem_mask) != elem_head || second ||
          colon + 1 == j || !NoFrameBinds()) {
        const size_t plen = colon - at - 1;
        if (!QNameShaped(name_len, plen, second) || IsXmlnsPrefix(qname, plen))
          break;
        uint32_t uri = 0;
        if (!SkipPrefixResolves(qname, plen, &uri)) break;
        if (at + 9 <= len && plen < 8 && NoFrameBinds()) {
          elem_len = plen + 1;
          elem_mask = ~uint64_t{0} >> (64 - 8 * elem_len);
          elem_head = head & elem_mask;
        }
      }
    }
    size_t end = 0;
    bool empty = false;
    // Most tags of a skip have no attributes: the name ends at "/>" or ">".
    if (w[j] == '/' && w[j + 1] == '>' && j + 1 < len) {
      end = j + 2;
      empty = true;
    } else if (w[j] == '>') {
      end = j + 1;
    }
    // Else the attributes, up to the tag's end, by the rules of every start
    // tag; anything the loop does not take leaves the tag to Step.
    if (end == 0) {
      size_t count = 0;
      const uint8_t* last_prefix = nullptr;
      size_t last_len = 0;
      uint32_t last_uri = 0;
      ScanResult reference = xmlreader::Scan::kDone;  // unused here
      const TagScan scan = ScanAttributes<Scan>(
          w, len, &j,
          [&]() __attribute__((always_inline)) { return count != kPlainAttrs; },
          [&](size_t name, size_t name_end, size_t acolon,
              bool asecond) __attribute__((always_inline)) {
            const size_t alen = name_end - name;
            // A declaration: Step binds it.
            if (IsDeclarationName(w + name, alen)) return false;
            PlainAttr& a = attrs[count];
            a.uri_id = 0;
            a.local_off = static_cast<uint32_t>(name);
            a.local_len = static_cast<uint32_t>(alen);
            if (acolon != 0) {
              const size_t plen = acolon - name;
              if (!QNameShaped(alen, plen, asecond)) return false;
              if (plen == last_len && SameBytes(w + name, last_prefix, plen)) {
                a.uri_id = last_uri;
              } else {
                if (!SkipPrefixResolves(w + name, plen, &a.uri_id))
                  return false;
                last_prefix = w + name;
                last_len = plen;
                last_uri = a.uri_id;
              }
              a.local_off = static_cast<uint32_t>(acolon + 1);
              a.local_len = static_cast<uint32_t>(alen - plen - 1);
            }
            return true;
          },
          [&](size_t, size_t) __attribute__((always_inline)) {
            // Not the same as one before it: by namespace, length, then
            // bytes.
            const PlainAttr& a = attrs[count];
            size_t k = 0;
            while (k < count && (attrs[k].uri_id != a.uri_id ||
                                 attrs[k].local_len != a.local_len ||
                                 !SameBytes(w + attrs[k].local_off,
                                            w + a.local_off, a.local_len)))
              ++k;
            if (k < count) return false;
            ++count;
            return true;
          },
          &end, &empty, &reference);
      if (scan != TagScan::kClosed) break;
    }
    if (end == 0 || depth_ >= max_depth) break;
    at = end;
    if (empty) continue;  // entered and left at once
    PushFrame(qname, name_len);
    ++depth_;
  }
  pos_ = at;
}

// The loop of the reader's scan path, each compiled for its instructions.
__attribute__((always_inline)) inline void Reader::SkipPlainTags(
    uint32_t target) {
#if defined(PAGES_XML_HAVE_SIMD_SCAN)
  if (scan_path_ == ScanPath::kAvx2) return SkipPlainTagsAvx2(target);
  if (scan_path_ == ScanPath::kSsse3) return SkipPlainTagsSsse3(target);
#endif
  SkipPlainTagsWith<ScalarScan>(target);
}

#if defined(PAGES_XML_HAVE_SIMD_SCAN)
__attribute__((target("ssse3"))) void Reader::SkipPlainTagsSsse3(
    uint32_t target) {
  SkipPlainTagsWith<Ssse3Scan>(target);
}

__attribute__((target("avx2"))) void Reader::SkipPlainTagsAvx2(
    uint32_t target) {
  SkipPlainTagsWith<Avx2Scan>(target);
}
#endif

}  // namespace pages::xmlreader
