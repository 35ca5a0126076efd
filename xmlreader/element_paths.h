// element_paths.h: the open-element stack as a trie of element paths, with
// the namespaces in scope on them and the tag maps that give elements their
// TagIds. Each distinct (parent path, qualified name, namespace
// declarations) is one node, made once and found again by hash; a node id
// stands for the whole stack of open elements. Every distinct namespace URI
// and prefix is interned once (uris_, prefixes_). Prefixes resolve through
// one binding stack per prefix that follows the path whose names are
// resolved (BindScope): moving it from one path to another pops and pushes
// only the declarations of the elements where the two paths differ.
//
// Invariants (CheckPaths):
//   - uris_ holds "" (0) and the prefix xml's URI (1), prefixes_ holds ""
//     (0), and there is one binding stack top per prefix;
//   - a node's parent is a node one level less deep (kNoNode for a root);
//     its last child is a child of it, its next sibling a sibling;
//   - the paths are within max_nodes_ and their names within max_arena_;
//   - a binding hides only an earlier one of its own prefix, and its
//     prefix's top is it or one above it; the bound path's heights grow
//     with depth and stay within the bindings;
//   - the open-addressing tables keep an empty slot, so that a probe ends.
#ifndef PAGES_XMLREADER_ELEMENT_PATHS_H
#define PAGES_XMLREADER_ELEMENT_PATHS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers.h"
#include "probe_table.h"
#include "reader_limits.h"
#include "string_table.h"

namespace pages::xmlreader {

class ElementPaths {
 public:
  explicit ElementPaths(const Limits& limits);
  ElementPaths(const ElementPaths&) = delete;
  ElementPaths& operator=(const ElementPaths&) = delete;

 protected:
  void CheckPaths() const;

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
    // The sibling entered after this element the last time one was (kNoNode:
    // none yet): tried second, as siblings mostly come in one order.
    uint32_t next_sibling;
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
  // A map registered: its namespace and the number that names it.
  struct TagMap {
    uint32_t uri_id;
    uint32_t ns;
  };

  // The namespace of prefix in the scope of node: 0 with *uri_id, or
  // kXmlUndeclaredPrefix.
  [[nodiscard]] int16_t ResolvePrefix(uint32_t node, std::string_view prefix,
                                      uint32_t* uri_id);
  // ResolvePrefix's memo alone, for a prefix of one to eight bytes given
  // zero-padded (LoadPrefix): true with *uri_id when it holds the answer.
  bool MemoizedPrefix(uint32_t node, uint64_t packed, size_t n,
                      uint32_t* uri_id) const {
    const uint32_t scope = nodes_[node].scope;
    const PrefixMemo& m = prefix_memo_[MemoSlot(packed, scope)];
    if (m.length != n + 1 || m.prefix != packed || m.scope != scope)
      return false;
    *uri_id = m.uri_id;
    return true;
  }
  // The n bytes at p (one to eight) zero-padded, from one load of the eight
  // bytes there.
  static uint64_t LoadPrefix(const uint8_t* p, size_t n) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v & (~uint64_t{0} >> (64 - 8 * n));
  }
  static size_t MemoSlot(uint64_t packed, uint32_t scope) {
    return ((packed ^ scope) * 0x9E3779B97F4A7C15ull) >> 58;
  }
  // Moves the binding stacks to node's path (kNoNode: no element). Callers
  // give a scope (Node::scope): every element of one scope has the same
  // declarations in force, so moving among them costs nothing.
  void BindScope(uint32_t node) {
    if (node == kNoNode ? bound_.empty()
                        : !bound_.empty() && bound_.back() == node)
      return;
    MoveBindings(node);
  }
  void MoveBindings(uint32_t node);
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
  // Room for more names in the TagIds' table, grown once for a whole map.
  void ReserveTagIds(size_t more);
  // Adds the name unless a map added before (or earlier in this one) has it.
  void AddTagId(uint32_t uri_id, std::string_view local, uint32_t tag_id);
  std::string_view Arena(uint32_t off, uint32_t len) const {
    return std::string_view(arena_).substr(off, len);
  }

  uint32_t max_nodes_;
  size_t max_arena_;
  uint32_t max_names_;
  size_t max_name_bytes_;
  PodArray<Node> nodes_;
  std::vector<Decl> decls_;
  std::string arena_;
  // The paths by hash (PathHash, or their key's): node id + 1. It starts
  // with room for the paths of a small document.
  static constexpr size_t kInitialPathSlots = 256;
  IdTable slots_;
  // Room from the start for the URIs of a usual document (its three or four
  // namespaces and the prefix xml's).
  static constexpr size_t kUriTextBytes = 256;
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
  PrefixMemo prefix_memo_[kPrefixMemos] = {};
  // By the hash of a qualified name: the path made last with that name and
  // no declarations of its own (kNoNode: none), whose namespace and TagId a
  // new path of the same name in the same scope shares.
  static constexpr unsigned kNameMemoBits = 8;
  uint32_t name_memo_[1u << kNameMemoBits];
  std::string key_;  // scratch for one interning key
  // The largest figure met, for the reader's budget usage.
  size_t peak_name_bytes_ = 0;
};

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_ELEMENT_PATHS_H
