// element_paths.cc: the trie of element paths and the names in it
// (element_paths.h): interning, the binding stacks, prefix resolution and
// the TagIds of the tag maps.
#include "element_paths.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "checks.h"
#include "text_codec.h"
#include "window_scan.h"
#include "xml_status.h"

namespace pages::xmlreader {

namespace {

constexpr char kXmlNamespaceUri[] = "http://www.w3.org/XML/1998/namespace";

}  // namespace

ElementPaths::ElementPaths(const Limits& limits)
    : max_nodes_(limits.max_nodes),
      max_arena_(limits.max_arena),
      max_names_(limits.max_names),
      max_name_bytes_(limits.max_name_bytes),
      uris_(kUriTextBytes) {
  uris_.Intern("");                // 0: no namespace
  uris_.Intern(kXmlNamespaceUri);  // 1: the prefix xml
  prefixes_.Intern("");            // 0: the default namespace
  prefix_top_.push_back(kNoNode);
  // Small: a table of a few paths is set up for every document, however
  // small; it doubles as paths come (EnterElement).
  slots_ = IdTable(kInitialPathSlots);
  std::fill(std::begin(name_memo_), std::end(name_memo_), kNoNode);
}

uint32_t ElementPaths::InternUri(std::string_view uri) {
  return uris_.Intern(uri);
}

int16_t ElementPaths::InternDeclaration(std::string_view prefix,
                                        std::string_view uri,
                                        uint32_t* prefix_id, uint32_t* uri_id) {
  const size_t room = max_name_bytes_;
  *prefix_id = prefixes_.Intern(
      prefix, max_names_, room > uris_.bytes() ? room - uris_.bytes() : 0);
  if (*prefix_id == kNoNode) return kXmlTooManyNames;
  if (prefix_top_.size() < prefixes_.size())
    prefix_top_.resize(prefixes_.size(), kNoNode);
  *uri_id = uris_.Intern(
      uri, max_names_, room > prefixes_.bytes() ? room - prefixes_.bytes() : 0);
  if (*uri_id == kNoNode) return kXmlTooManyNames;
  peak_name_bytes_ =
      std::max(peak_name_bytes_, prefixes_.bytes() + uris_.bytes());
  return 0;
}

namespace {
uint64_t TagIdHash(uint32_t uri_id, std::string_view local) {
  return HashKey(local.data(), local.size()) ^
         (uint64_t{uri_id} * 0x9E3779B97F4A7C15ull);
}
}  // namespace

uint32_t ElementPaths::LookUpTagId(uint32_t uri_id,
                                   std::string_view local) const {
  if (uri_id == 0 || tag_ids_.empty()) return 0;
  const size_t slot =
      tag_ids_.Probe(TagIdHash(uri_id, local), [&](const TagIdSlot& e) {
        return e.uri_id == uri_id && e.name_len == local.size() &&
               SameBytes(tag_names_.data() + e.name_off, local.data(),
                         local.size());
      });
  return tag_ids_.IsEmpty(slot) ? 0 : tag_ids_[slot].tag_id;
}

// Grows the table, when it must, to a size that keeps it at most half full
// with more names added: a map's names are placed once, not again at each
// doubling on the way.
void ElementPaths::ReserveTagIds(size_t more) {
  const size_t want = tag_id_count_ + more;
  if (want * 2 <= tag_ids_.size()) return;
  size_t n = std::max<size_t>(64, tag_ids_.size() * 2);
  while (want * 2 > n) n *= 2;
  ProbeTable<TagIdSlot, NoUriIsEmpty> bigger(n);
  for (size_t k = 0; k < tag_ids_.size(); ++k) {
    const TagIdSlot& e = tag_ids_[k];
    if (e.uri_id == 0) continue;
    bigger.Place(
        TagIdHash(e.uri_id,
                  std::string_view(tag_names_).substr(e.name_off, e.name_len)),
        e);
  }
  tag_ids_.swap(bigger);
}

// Adds the name unless a map added before (or earlier in this one) has it.
void ElementPaths::AddTagId(uint32_t uri_id, std::string_view local,
                            uint32_t tag_id) {
  if (uri_id == 0) return;  // no element without a namespace gets a TagId
  if ((tag_id_count_ + 1) * 2 > tag_ids_.size()) ReserveTagIds(1);
  const size_t slot =
      tag_ids_.Probe(TagIdHash(uri_id, local), [&](const TagIdSlot& e) {
        return e.uri_id == uri_id && e.name_len == local.size() &&
               SameBytes(tag_names_.data() + e.name_off, local.data(),
                         local.size());
      });
  if (!tag_ids_.IsEmpty(slot)) return;
  tag_ids_[slot] =
      TagIdSlot{uri_id, tag_id, static_cast<uint32_t>(tag_names_.size()),
                static_cast<uint32_t>(local.size())};
  tag_names_.append(local);
  ++tag_id_count_;
}

// Moves the binding stacks to the path of node: pops the declarations of
// the bound elements that are not on it, pushes those of its elements that
// are not bound yet. Costs the elements and declarations where the two paths
// differ: nothing when node is bound already.
void ElementPaths::MoveBindings(uint32_t node) {
  path_.clear();
  uint32_t m = node;
  while (m != kNoNode) {
    const uint32_t d = nodes_[m].depth;
    if (d <= bound_.size() && bound_[d - 1] == m)
      break;  // bound, and so is its whole path
    path_.push_back(m);
    m = nodes_[m].parent;
  }
  Unbind(m == kNoNode ? 0 : nodes_[m].depth);
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    const Node& n = nodes_[*it];
    bound_.push_back(*it);
    bound_height_.push_back(static_cast<uint32_t>(bindings_.size()));
    for (uint32_t k = 0; k < n.decl_count; ++k) {
      const Decl& d = decls_[n.decl_begin + k];
      PushBinding(d.prefix_id, d.uri_id);
    }
  }
}

void ElementPaths::PushBinding(uint32_t prefix_id, uint32_t uri_id) {
  bindings_.push_back(Binding{prefix_id, prefix_top_[prefix_id], uri_id});
  prefix_top_[prefix_id] = static_cast<uint32_t>(bindings_.size() - 1);
}

void ElementPaths::PopBindingsTo(size_t height) {
  while (bindings_.size() > height) {
    const Binding& b = bindings_.back();
    prefix_top_[b.prefix_id] = b.prev;
    bindings_.pop_back();
  }
}

// Pops the bound elements deeper than depth, and their declarations.
void ElementPaths::Unbind(size_t depth) {
  if (bound_.size() <= depth) return;
  PopBindingsTo(bound_height_[depth]);
  bound_.resize(depth);
  bound_height_.resize(depth);
}

int16_t ElementPaths::ResolvePrefix(uint32_t node, std::string_view prefix,
                                    uint32_t* uri_id) {
  // The memo never holds "xml": that prefix is answered below, before any
  // memo is written.
  PrefixMemo* memo = nullptr;
  uint64_t packed = 0;
  if (prefix.size() <= sizeof packed) {
    for (size_t i = 0; i < prefix.size(); ++i)
      packed |= uint64_t{static_cast<uint8_t>(prefix[i])} << (8 * i);
    const uint32_t scope = nodes_[node].scope;
    memo = &prefix_memo_[MemoSlot(packed, scope)];
    if (memo->length == prefix.size() + 1 && memo->prefix == packed &&
        memo->scope == scope) {
      *uri_id = memo->uri_id;
      return 0;
    }
  }
  if (prefix == "xml") {
    *uri_id = 1;
    return 0;
  }
  Node& n = nodes_[node];
  if (n.memo_prefix != kNoNode && prefixes_.At(n.memo_prefix) == prefix) {
    *uri_id = n.memo_uri;
    return 0;
  }
  const uint32_t p = prefixes_.Find(prefix);
  if (p != kNoNode) {
    BindScope(n.scope);
    const uint32_t b = prefix_top_[p];
    if (b != kNoNode) {
      *uri_id = bindings_[b].uri_id;
      nodes_[node].memo_prefix = p;
      nodes_[node].memo_uri = *uri_id;
      if (memo != nullptr)
        *memo = PrefixMemo{packed, nodes_[node].scope,
                           static_cast<uint32_t>(prefix.size() + 1), *uri_id};
      return 0;
    }
  }
  if (prefix.empty()) {
    *uri_id = 0;
    return 0;
  }
  return kXmlUndeclaredPrefix;
}

void ElementPaths::CheckPaths() const {
  // The tables that exist from the constructor on: "" and the prefix xml's
  // URI, the default namespace's prefix, one binding stack per prefix.
  PAGES_DCHECK(uris_.size() >= 2 && prefixes_.size() >= 1);
  // The budgets bound the tables.
  PAGES_DCHECK(nodes_.size() <= max_nodes_);
  PAGES_DCHECK(arena_.size() <= max_arena_);
  // The binding stacks: one top per prefix; a binding hides only an
  // earlier one of its own prefix, and its prefix's top is it or above it;
  // the bound path's heights grow with depth, never above the bindings.
  // The checks cost a bounded amount per operation (a document may hold
  // tens of thousands of declarations): the stacks are checked through
  // their innermost kCheckedTail entries.
  constexpr size_t kCheckedTail = 64;
  PAGES_DCHECK(prefix_top_.size() == prefixes_.size());
  for (size_t i = bindings_.size();
       i-- > 0 && i + kCheckedTail >= bindings_.size();) {
    const Binding& b = bindings_[i];
    PAGES_DCHECK(b.prefix_id < prefix_top_.size());
    PAGES_DCHECK(b.prev == kNoNode ||
                 (b.prev < i && bindings_[b.prev].prefix_id == b.prefix_id));
    const uint32_t top = prefix_top_[b.prefix_id];
    PAGES_DCHECK(top != kNoNode && top >= i && top < bindings_.size() &&
                 bindings_[top].prefix_id == b.prefix_id);
  }
  PAGES_DCHECK(bound_.size() == bound_height_.size());
  PAGES_DCHECK(bound_height_.empty() ||
               bound_height_.back() <= bindings_.size());
  for (size_t d = bound_height_.size();
       d-- > 1 && d + kCheckedTail >= bound_height_.size();)
    PAGES_DCHECK(bound_height_[d - 1] <= bound_height_[d]);
  // A path's hints name a child of it and a sibling of it: checked on the
  // paths made last, a bounded number of them.
  for (size_t i = nodes_.size();
       i-- > 0 && i + kCheckedTail >= nodes_.size();) {
    const Node& n = nodes_[i];
    PAGES_DCHECK(n.last_child == kNoNode || (n.last_child < nodes_.size() &&
                                             nodes_[n.last_child].parent == i));
    PAGES_DCHECK(n.next_sibling == kNoNode ||
                 (n.next_sibling < nodes_.size() &&
                  nodes_[n.next_sibling].parent == n.parent));
  }
  // The open-addressing tables keep an empty slot, so that a probe ends.
  PAGES_DCHECK(nodes_.size() < slots_.size());
  PAGES_DCHECK(tag_ids_.empty() || tag_id_count_ < tag_ids_.size());
}

}  // namespace pages::xmlreader
