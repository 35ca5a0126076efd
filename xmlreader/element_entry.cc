// element_entry.cc: entering an element at its start tag: find or make the
// node of its path, resolve its names, check its attributes and
// declarations; the same checks for a tag inside a skipped subtree; and the
// tag maps that the service registers.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "reader.h"
#include "tag_rules.h"
#include "text_codec.h"
#include "window_scan.h"

namespace pages::xmlreader {

namespace {

constexpr char kXmlNamespaceUri[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlnsNamespaceUri[] = "http://www.w3.org/2000/xmlns/";

// The hash a path without namespace declarations is found by: its parent and
// its qualified name, so that a start tag without any (nearly all of them) is
// looked up without building its key. A path with declarations is found by
// the hash of its whole key: siblings that differ only in their declarations
// must not share one chain.
uint64_t PathHash(uint32_t parent, const char* qname, size_t n) {
  return HashKey(qname, n) ^ (uint64_t{parent} * 0x9E3779B97F4A7C15ull);
}

// Whether the namespace declaration name="uri" (name xmlns or xmlns:prefix)
// may not be made.
bool BadDeclaration(std::string_view name, std::string_view decl_prefix,
                    std::string_view uri) {
  return (name.size() > 5 &&
          (decl_prefix.empty() ||
           decl_prefix.find(':') != std::string_view::npos)) ||
         decl_prefix == "xmlns" ||
         (decl_prefix == "xml") != (uri == kXmlNamespaceUri) ||
         uri == kXmlnsNamespaceUri || (!decl_prefix.empty() && uri.empty());
}

}  // namespace

// Enters the element of the start tag just parsed at tag_start_: finds or
// makes the node of its path, checks its names and attributes.
int16_t Reader::EnterElement(size_t tag_start, size_t name_len) {
  if (depth_ >= limits_.max_depth) return kXmlTooDeep;
  const uint8_t* tag = window_.data() + tag_start;
  const std::string_view qname(reinterpret_cast<const char*>(tag + 1),
                               name_len);
  // Siblings mostly repeat the path entered before, or the one that came
  // after it the last time: both are tried without hashing. A path of this
  // name without declarations (its key no longer than the parent's id and
  // the name) under node_ is the one the look-up below would find.
  const bool has_decls = start_decls_ != 0;
  if (node_ != kNoNode && nodes_[node_].last_child != kNoNode && !has_decls) {
    const uint32_t last = nodes_[node_].last_child;
    auto is_it = [&](uint32_t id) {
      const Node& c = nodes_[id];
      return c.key_len == 4 + name_len &&
             SameBytes(arena_.data() + c.qname_off, qname.data(), name_len);
    };
    uint32_t id = last;
    if (!is_it(id)) {
      id = nodes_[last].next_sibling;
      if (id != kNoNode && !is_it(id)) id = kNoNode;
    }
    if (id != kNoNode) {
      if (!attrs_.empty()) {
        const int16_t s = CheckAttributes(id);
        if (s != 0) return s;
      }
      nodes_[node_].last_child = id;
      node_ = id;
      ++depth_;
      return 0;
    }
  }
  const uint32_t parent = node_;
  key_.clear();
  if (has_decls) {
    key_.append(reinterpret_cast<const char*>(&parent), sizeof parent);
    key_.append(qname);
    for (const Attr& a : attrs_) {
      if (!a.is_decl) continue;
      key_.push_back('\0');
      key_.append(reinterpret_cast<const char*>(tag + a.name_off), a.name_len);
      key_.push_back('\0');
      key_.append(reinterpret_cast<const char*>(tag + a.value_off),
                  a.value_len);
    }
  }
  const uint64_t name_hash =
      has_decls ? 0 : HashKey(qname.data(), qname.size());
  const uint64_t h =
      has_decls ? HashKey(key_.data(), key_.size())
                : name_hash ^ (uint64_t{parent} * 0x9E3779B97F4A7C15ull);
  const size_t slot = slots_.Probe(h, [&](uint32_t e) {
    const Node& n = nodes_[e - 1];
    if (n.parent != parent || n.qname_len != name_len) return false;
    return has_decls
               ? n.key_len == key_.size() &&
                     std::memcmp(arena_.data() + n.key_off, key_.data(),
                                 key_.size()) == 0
               : n.decl_count == 0 && SameBytes(arena_.data() + n.qname_off,
                                                qname.data(), name_len);
  });
  uint32_t found = slots_.IsEmpty(slot) ? kNoNode : slots_[slot] - 1;
  if (found == kNoNode) {
    // A new path: check its names once, here.
    const size_t colon = qname.find(':');
    const bool another = colon != std::string_view::npos &&
                         qname.find(':', colon + 1) != std::string_view::npos;
    if (!QNameShaped(qname.size(), colon, another)) return kXmlBadMarkup;
    const std::string_view prefix = colon == std::string_view::npos
                                        ? std::string_view()
                                        : qname.substr(0, colon);
    if (IsXmlnsPrefix(prefix.data(), prefix.size())) return kXmlBadMarkup;
    // The key of a path without declarations goes straight to the arena.
    const size_t key_len =
        has_decls ? key_.size() : sizeof parent + qname.size();
    if (nodes_.size() >= limits_.max_nodes ||
        arena_.size() + key_len + 256 > limits_.max_arena)
      return kXmlTooManyPaths;
    const uint32_t id = static_cast<uint32_t>(nodes_.size());
    Node& n = nodes_.AppendZeroed();  // nodes_ grows nowhere else below
    n.last_child = kNoNode;
    n.next_sibling = kNoNode;
    n.memo_prefix = kNoNode;
    n.parent = parent;
    n.depth = depth_ + 1;
    n.key_off = static_cast<uint32_t>(arena_.size());
    n.key_len = static_cast<uint32_t>(key_len);
    n.qname_off = n.key_off + 4;
    n.qname_len = static_cast<uint32_t>(name_len);
    n.local_off =
        n.qname_off +
        static_cast<uint32_t>(colon == std::string_view::npos ? 0 : colon + 1);
    n.local_len = n.qname_len - (n.local_off - n.qname_off);
    // Until the path is whole, every way out takes back the node, its bytes
    // and its declarations.
    Rollback undo(
        [this, arena_before = arena_.size(), decls_before = decls_.size()] {
          nodes_.pop_back();
          arena_.resize(arena_before);
          decls_.resize(decls_before);
        });
    if (has_decls) {
      arena_.append(key_);
    } else {
      arena_.append(reinterpret_cast<const char*>(&parent), sizeof parent);
      arena_.append(qname);
    }
    n.decl_begin = static_cast<uint32_t>(decls_.size());
    std::string uri;
    for (const Attr& a : attrs_) {
      if (!a.is_decl) continue;
      const std::string_view name(
          reinterpret_cast<const char*>(tag + a.name_off), a.name_len);
      const std::string_view decl_prefix =
          name.size() > 5 ? name.substr(6) : std::string_view();
      uri.clear();
      DecodeAttributeValue(tag + a.value_off, a.value_len,
                           [&](uint32_t cp) { AppendUtf8(uri, cp); });
      if (BadDeclaration(name, decl_prefix, uri)) return kXmlBadMarkup;
      Decl d{};
      if (InternDeclaration(decl_prefix, uri, &d.prefix_id, &d.uri_id) != 0)
        return kXmlTooManyNames;
      decls_.push_back(d);
    }
    n.decl_count = static_cast<uint32_t>(decls_.size() - n.decl_begin);
    n.scope = n.decl_count != 0   ? id
              : parent == kNoNode ? kNoNode
                                  : nodes_[parent].scope;
    // A name met before in the same scope (the same declarations in force)
    // has the same namespace and TagId: a path of a name repeated under
    // other parents is resolved once.
    uint32_t* const name_memo =
        has_decls ? nullptr : &name_memo_[name_hash >> (64 - kNameMemoBits)];
    bool resolved = false;
    if (name_memo != nullptr && *name_memo != kNoNode) {
      const Node& o = nodes_[*name_memo];
      if (o.scope == n.scope && o.qname_len == name_len &&
          SameBytes(arena_.data() + o.qname_off, qname.data(), name_len)) {
        n.uri_id = o.uri_id;
        n.tag_id = o.tag_id;
        resolved = true;
      }
    }
    if (!resolved) {
      uint32_t uri_id = 0;
      const int16_t s = ResolvePrefix(id, prefix, &uri_id);
      if (s != 0) {
        if (!bound_.empty() && bound_.back() == id) Unbind(bound_.size() - 1);
        // Its id will be another element's: no memo may name it as a scope.
        std::fill(std::begin(prefix_memo_), std::end(prefix_memo_),
                  PrefixMemo{});
        return s;
      }
      nodes_[id].uri_id = uri_id;
      nodes_[id].tag_id = LookUpTagId(
          uri_id, Arena(nodes_[id].local_off, nodes_[id].local_len));
      if (name_memo != nullptr) *name_memo = id;
    }
    undo.Keep();
    slots_[slot] = id + 1;
    found = id;
    if (nodes_.size() * 2 > slots_.size()) {
      IdTable bigger(slots_.size() * 2);
      for (uint32_t k = 0; k < nodes_.size(); ++k) {
        const Node& e = nodes_[k];
        bigger.Place(
            e.decl_count != 0
                ? HashKey(arena_.data() + e.key_off, e.key_len)
                : PathHash(e.parent, arena_.data() + e.qname_off, e.qname_len),
            k + 1);
      }
      slots_.swap(bigger);
    }
  }
  if (!attrs_.empty()) {
    const int16_t s = CheckAttributes(found);
    if (s != 0) return s;
  }
  if (node_ != kNoNode) {
    const uint32_t last = nodes_[node_].last_child;
    if (last != kNoNode && last != found) nodes_[last].next_sibling = found;
    nodes_[node_].last_child = found;
  }
  node_ = found;
  ++depth_;
  return 0;
}

// The checks of EnterElement, in its order, for the start tag just parsed
// inside a skipped subtree; the element gets a frame in place of a path.
int16_t Reader::EnterSkipped(size_t tag_start, size_t name_len) {
  if (depth_ >= limits_.max_depth) return kXmlTooDeep;
  const uint8_t* tag = window_.data() + tag_start;
  const std::string_view qname(reinterpret_cast<const char*>(tag + 1),
                               name_len);
  const size_t colon = qname.find(':');
  const bool has_colon = colon != std::string_view::npos;
  const bool another =
      has_colon && qname.find(':', colon + 1) != std::string_view::npos;
  if (!QNameShaped(qname.size(), colon, another)) return kXmlBadMarkup;
  const std::string_view prefix =
      has_colon ? qname.substr(0, colon) : std::string_view();
  if (IsXmlnsPrefix(prefix.data(), prefix.size())) return kXmlBadMarkup;
  // The frame goes on first: a failure below leaves it for EndSkip.
  PushFrame(tag + 1, name_len);
  bool marked = false;
  for (const Attr& a : attrs_) {
    if (!a.is_decl) continue;
    if (!marked) {
      skip_.marks.push_back(SkipState::Mark{
          bindings_.size(), static_cast<uint32_t>(prefixes_.size()),
          static_cast<uint32_t>(uris_.size())});
      marked = true;
    }
    const std::string_view name(reinterpret_cast<const char*>(tag + a.name_off),
                                a.name_len);
    const std::string_view decl_prefix =
        name.size() > 5 ? name.substr(6) : std::string_view();
    key_.clear();
    DecodeAttributeValue(tag + a.value_off, a.value_len,
                         [&](uint32_t cp) { AppendUtf8(key_, cp); });
    if (BadDeclaration(name, decl_prefix, key_)) return kXmlBadMarkup;
    uint32_t prefix_id = 0;
    uint32_t uri_id = 0;
    const int16_t s = InternDeclaration(decl_prefix, key_, &prefix_id, &uri_id);
    if (s != 0) return s;
    PushBinding(prefix_id, uri_id);
  }
  if (!prefix.empty()) {
    uint32_t uri_id = 0;
    const int16_t s = ResolveSkipped(prefix, &uri_id);
    if (s != 0) return s;
  }
  const int16_t s = CheckAttributes(kNoNode);
  if (s != 0) return s;
  ++depth_;
  return 0;
}

// Resolves the prefix of every attribute of the tag just parsed and rejects
// an attribute that appears twice (also under two prefixes of one URI).
int16_t Reader::CheckAttributes(uint32_t node) {
  const uint8_t* tag = window_.data() + tag_start_;
  // The attributes of one tag mostly share one prefix, and all of them are
  // resolved in the same scope: the prefix resolved last is tried first.
  const uint8_t* last_prefix = nullptr;
  size_t last_len = 0;
  uint32_t last_uri = 0;
  for (Attr& a : attrs_) {
    a.uri_id = 0;
    if (a.is_decl || a.colon == 0) continue;
    const size_t plen = a.colon - a.name_off;
    if (!QNameShaped(a.name_len, plen, a.second_colon)) return kXmlBadMarkup;
    if (plen == last_len && SameBytes(tag + a.name_off, last_prefix, plen)) {
      a.uri_id = last_uri;
      continue;
    }
    // Nearly always the prefix memo knows it: looked up by the prefix's
    // bytes in one load, when eight bytes from it are in the window.
    if (node == kNoNode || plen > 8 || tag_start_ + a.name_off + 8 > len_ ||
        !MemoizedPrefix(node, LoadPrefix(tag + a.name_off, plen), plen,
                        &a.uri_id)) {
      const std::string_view prefix(
          reinterpret_cast<const char*>(tag + a.name_off), plen);
      const int16_t s = node == kNoNode
                            ? ResolveSkipped(prefix, &a.uri_id)
                            : ResolvePrefix(node, prefix, &a.uri_id);
      if (s != 0) return s;
    }
    last_prefix = tag + a.name_off;
    last_len = plen;
    last_uri = a.uri_id;
  }
  const size_t n = attrs_.size();
  if (n < 2) return 0;
  auto key = [&](const Attr& a) {
    const uint32_t group = a.is_decl ? 0xFFFFFFFFu : a.uri_id;
    const uint32_t skip =
        (!a.is_decl && a.colon != 0) ? a.colon + 1 - a.name_off : 0;
    return std::make_pair(
        group,
        std::string_view(reinterpret_cast<const char*>(tag + a.name_off + skip),
                         a.name_len - skip));
  };
  if (n <= 4) {
    // A few attributes: each pair by its namespace and length first, the
    // bytes only when both match.
    for (size_t i = 0; i < n; ++i) {
      const auto ki = key(attrs_[i]);
      for (size_t k = i + 1; k < n; ++k) {
        const auto kk = key(attrs_[k]);
        if (ki.first == kk.first && ki.second.size() == kk.second.size() &&
            SameBytes(ki.second.data(), kk.second.data(), ki.second.size()))
          return kXmlDuplicateAttribute;
      }
    }
    return 0;
  }
  if (n <= 16) {
    // Pairs are compared by a hash of each attribute's key first: a tag with
    // attributes whose names are alike costs no comparison of their bytes.
    uint64_t hashes[16];
    for (size_t i = 0; i < n; ++i) {
      const auto k = key(attrs_[i]);
      hashes[i] = HashKey(k.second.data(), k.second.size()) ^ k.first;
    }
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = i + 1; k < n; ++k) {
        if (hashes[i] == hashes[k] && key(attrs_[i]) == key(attrs_[k]))
          return kXmlDuplicateAttribute;
      }
    }
    return 0;
  }
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
  std::sort(order_.begin(), order_.end(), [&](uint32_t x, uint32_t y) {
    return key(attrs_[x]) < key(attrs_[y]);
  });
  for (size_t i = 1; i < n; ++i) {
    if (key(attrs_[order_[i - 1]]) == key(attrs_[order_[i]]))
      return kXmlDuplicateAttribute;
  }
  return 0;
}

int16_t Reader::AddTagMap(const char* uri, uint32_t ns, const TagMapEntry* map,
                          uint32_t count) {
  if (mode_ == Mode::kOutOfMemory) return failure_;
  if (uri == nullptr || (map == nullptr && count != 0) || ns == 0)
    return kXmlBadArgument;
  const uint32_t uri_id = InternUri(uri);
  // Every name is checked before any is added: a map refused adds nothing.
  for (uint32_t i = 0; i < count; ++i)
    if (map[i].local_name == nullptr) return kXmlBadArgument;
  // In the map's own order: the first entry of a name wins, as it wins over
  // the same name in a later map, so the order of the other names changes
  // nothing (a map needs no sorting, whatever its order).
  if (uri_id != 0) ReserveTagIds(count);
  for (uint32_t i = 0; i < count; ++i)
    AddTagId(uri_id, map[i].local_name, map[i].tag_id);
  if (maps_.empty()) maps_.reserve(4);  // a document registers three
  maps_.push_back(TagMap{uri_id, ns});
  // Paths met before this map was added learn their TagIds now.
  for (Node& n : nodes_)
    n.tag_id = LookUpTagId(n.uri_id, Arena(n.local_off, n.local_len));
  return 0;
}

}  // namespace pages::xmlreader
