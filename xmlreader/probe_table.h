// probe_table.h: the one open-addressing table of the reader, under every
// hash look-up of its own (paths, URIs and prefixes, TagIds).
//
// Invariants: the slots are a power of two in number; Empty::Is tells an
// empty one; an entry sits at the first empty slot found by probing
// linearly from its hash when it was placed, and nothing is deleted except
// from the end (the entries placed last, last first), so a probe from an
// entry's hash meets it before any empty slot. The owner keeps the table at
// most half full (it grows it with a new table and Place, in the order it
// chooses: placing in the entries' own order keeps a removal from the end
// exact), so every probe ends.
#ifndef PAGES_XMLREADER_PROBE_TABLE_H
#define PAGES_XMLREADER_PROBE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks.h"

namespace pages::xmlreader {

// Empty::Is(const Slot&): whether a slot holds no entry. Slot{} is empty.
template <typename Slot, typename Empty>
class ProbeTable {
 public:
  ProbeTable() = default;
  // n empty slots, n a power of two.
  explicit ProbeTable(size_t n) : slots_(n, Slot{}) {
    PAGES_DCHECK(n != 0 && (n & (n - 1)) == 0);
  }
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }

  // The first slot from hash's on that is empty or whose entry matches
  // (match(const Slot&) is true): where the entry is, or where it goes.
  template <typename Match>
  __attribute__((always_inline)) size_t Probe(uint64_t hash,
                                              Match&& match) const {
    const size_t mask = slots_.size() - 1;
    size_t slot = hash & mask;
    while (!Empty::Is(slots_[slot]) && !match(slots_[slot]))
      slot = (slot + 1) & mask;
    return slot;
  }
  bool IsEmpty(size_t slot) const { return Empty::Is(slots_[slot]); }
  Slot& operator[](size_t slot) { return slots_[slot]; }
  const Slot& operator[](size_t slot) const { return slots_[slot]; }
  // Puts value in the first empty slot from hash's on.
  void Place(uint64_t hash, const Slot& value) {
    slots_[Probe(hash, [](const Slot&) { return false; })] = value;
  }
  void swap(ProbeTable& other) { slots_.swap(other.slots_); }

 private:
  std::vector<Slot> slots_;
};

// The slots of the tables of ids: id + 1, 0 empty.
struct ZeroIsEmpty {
  static bool Is(uint32_t slot) { return slot == 0; }
};
using IdTable = ProbeTable<uint32_t, ZeroIsEmpty>;

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_PROBE_TABLE_H
