// The index of places that reading order keeps: arrays and one key table,
// all from the process heap, grown by doubling up to fixed caps.
#include "stream/reading_index.h"

#include <algorithm>
#include <cstring>

#include "frame/process_heap.h"

namespace pages {
namespace {

// Keeps the arrays of the reading index and one open-addressed hash table that finds things in
// them by 64-bit key. Places, text claims and plain values share that table, each stored as its
// number plus one, so that a value of 0 marks a free slot. Adding goes through GrowArray or
// ReserveSlot first, and either may move its block, so pointers into the places or slots last only
// until the next addition. FixFloatOrder runs once its places are known, and its result then
// stands.
inline constexpr uint32_t kFirstCapacity = 16;
// Text keys live in the same table as place keys, told apart by this.
inline constexpr uint64_t kTextSalt = 0x9e3779b97f4a7c15ull;

// The mask works as a remainder only because slot_count is a power of two: 64 at first, then
// doubled. The shifts bring the key's high bits down into the few that the mask keeps.
uint32_t SlotOf(uint64_t key, uint32_t slot_count) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdull;
  key ^= key >> 33;
  return static_cast<uint32_t>(key) & (slot_count - 1);
}

// Answers the key's slot, or the free one where it belongs. The loop ends only because ReserveSlot
// leaves at least half of the slots free. A slot is free by its value, not its key, so a key of 0
// works like the others.
KeySlot* Probe(KeySlot* slots, uint32_t slot_count, uint64_t key) {
  uint32_t i = SlotOf(key, slot_count);
  while (slots[i].value != 0 && slots[i].key != key)
    i = (i + 1) & (slot_count - 1);
  return &slots[i];
}

// Room for one more key: the table stays at most half full.
bool ReserveSlot(ReadingIndex& index) {
  // With 64 slots the 32nd key still fits (32 * 2 = 64); the 33rd makes 66 and doubles the table.
  if ((index.slot_used + 1) * 2 <= index.slot_count) return true;
  const uint32_t want = index.slot_count == 0 ? 64 : index.slot_count * 2;
  auto* fresh = static_cast<KeySlot*>(
      ProcessHeapAlloc(static_cast<std::size_t>(want) * sizeof(KeySlot)));
  if (fresh == nullptr) return false;
  std::memset(fresh, 0, static_cast<std::size_t>(want) * sizeof(KeySlot));
  for (uint32_t i = 0; i < index.slot_count; ++i) {
    // Keys have to be placed anew, since the wider mask changes their slots. Callers therefore
    // probe only after ReserveSlot.
    if (index.slots[i].value != 0)
      *Probe(fresh, want, index.slots[i].key) = index.slots[i];
  }
  ProcessHeapFree(index.slots);
  index.slots = fresh;
  index.slot_count = want;
  return true;
}

uint32_t Lookup(const ReadingIndex& index, uint64_t key) {
  // Before the first key there is no table to probe.
  if (index.slot_count == 0) return 0;
  return Probe(index.slots, index.slot_count, key)->value;
}

}  // namespace

// Grows *array of *capacity elements of size bytes to hold one more;
// answers false when the cap or the heap says no. The old block is kept on
// failure.
bool GrowArray(void** array, uint32_t* capacity, uint32_t count,
               std::size_t size, uint32_t cap) {
  if (count < *capacity) return true;
  if (*capacity >= cap) return false;
  uint32_t want = *capacity == 0 ? kFirstCapacity : *capacity * 2;
  // The last step may be shorter than a doubling: a cap of 40 gives 16, 32, 40.
  if (want > cap) want = cap;
  void* fresh = ProcessHeapAlloc(static_cast<std::size_t>(want) * size);
  if (fresh == nullptr) return false;
  if (*array != nullptr) {
    std::memcpy(fresh, *array, static_cast<std::size_t>(count) * size);
    ProcessHeapFree(*array);
  }
  *array = fresh;
  *capacity = want;
  return true;
}

bool CreateReadingIndex(ReadingIndex** index) {
  auto* fresh =
      static_cast<ReadingIndex*>(ProcessHeapAlloc(sizeof(ReadingIndex)));
  if (fresh == nullptr) return false;
  std::memset(fresh, 0, sizeof(ReadingIndex));
  *index = fresh;
  return true;
}

void DestroyReadingIndex(ReadingIndex* index) {
  if (index == nullptr) return;
  ProcessHeapFree(index->places);
  ProcessHeapFree(index->slots);
  ProcessHeapFree(index->marks);
  ProcessHeapFree(index->float_order);
  ReleaseCellFormats(index->formats);
  ReleaseListLabels(index->labels);
  ReleasePageMasters(index->masters);
  ProcessHeapFree(index->grid_bits);
  ProcessHeapFree(index);
}

Place* FindPlace(ReadingIndex& index, uint64_t key) {
  const uint32_t value = Lookup(index, key);
  return value == 0 ? nullptr : &index.places[value - 1];
}

Place* AddPlace(ReadingIndex& index, uint64_t key, PlaceKind kind) {
  void* places = index.places;
  if (!GrowArray(&places, &index.capacity, index.count, sizeof(Place),
                 kMaxPlaces))
    return nullptr;
  // Stored before anything else can fail, because GrowArray may already have freed the old block.
  index.places = static_cast<Place*>(places);
  if (!ReserveSlot(index)) return nullptr;
  Place& place = index.places[index.count];
  std::memset(&place, 0, sizeof place);
  place.key = key;
  place.kind = kind;
  KeySlot* slot = Probe(index.slots, index.slot_count, key);
  // A second place under the same key is still appended, but FindPlace goes on answering the
  // first.
  if (slot->value == 0) {
    slot->key = key;
    slot->value = index.count + 1;
    ++index.slot_used;
  }
  ++index.count;
  return &place;
}

bool ClaimTextKey(ReadingIndex& index, uint64_t text_key, uint32_t place) {
  const uint64_t key = text_key ^ kTextSalt;
  const uint32_t value = Lookup(index, key);
  // The first place to claim a text keeps it; asking again for the same place succeeds, and
  // another place gets false.
  if (value != 0) return value == place + 1;
  if (!ReserveSlot(index)) return false;
  KeySlot* slot = Probe(index.slots, index.slot_count, key);
  slot->key = key;
  slot->value = place + 1;
  ++index.slot_used;
  return true;
}

bool IsFirstOfText(ReadingIndex& index, uint64_t text_key, uint32_t place) {
  return Lookup(index, text_key ^ kTextSalt) == place + 1;
}

// Answers the stored number, one more than the value given to KeepValue: 5 comes back as 6, and 0
// means the key is not there.
uint32_t FindValue(const ReadingIndex& index, uint64_t key) {
  return Lookup(index, key);
}

bool KeepValue(ReadingIndex& index, uint64_t key, uint32_t value) {
  // UINT32_MAX would wrap to 0 when one is added and look like a free slot. At the cap even a key
  // already kept gets false.
  if (index.values >= kMaxValues || value == UINT32_MAX) return false;
  if (!ReserveSlot(index)) return false;
  KeySlot* slot = Probe(index.slots, index.slot_count, key);
  // The first value stands; keeping the key again changes nothing and counts as success.
  if (slot->value != 0) return true;
  slot->key = key;
  slot->value = value + 1;
  ++index.slot_used;
  ++index.values;
  return true;
}

bool AddGridBits(ReadingIndex& index, uint32_t count) {
  // Subtracting on the right keeps a large count from overflowing the sum.
  if (count > kMaxGridBits - index.grid_bit_count) return false;
  const uint32_t bits = index.grid_bit_count + count;
  // Rounds up to whole bytes: 600 bits take 75 bytes, so a first block grows from 64 to 128.
  const uint32_t bytes = (bits + 7) / 8;
  if (bytes > index.grid_byte_capacity) {
    uint32_t want =
        index.grid_byte_capacity == 0 ? 64 : index.grid_byte_capacity;
    while (want < bytes) want *= 2;
    auto* fresh = static_cast<uint8_t*>(ProcessHeapAlloc(want));
    if (fresh == nullptr) return false;
    std::memset(fresh, 0, want);
    if (index.grid_bits != nullptr) {
      std::memcpy(fresh, index.grid_bits, index.grid_byte_capacity);
      ProcessHeapFree(index.grid_bits);
    }
    index.grid_bits = fresh;
    index.grid_byte_capacity = want;
  }
  index.grid_bit_count = bits;
  return true;
}

bool AddMark(ReadingIndex& index, const uint16_t* units, uint32_t count) {
  void* marks = index.marks;
  if (!GrowArray(&marks, &index.mark_capacity, index.mark_count,
                 sizeof(FootnoteMark), kMaxMarks))
    return false;
  index.marks = static_cast<FootnoteMark*>(marks);
  FootnoteMark& mark = index.marks[index.mark_count++];
  std::memset(&mark, 0, sizeof mark);
  // Longer marks are cut to their first 8 units, and mark.count holds the cut length.
  const uint32_t kept = count < 8 ? count : 8;
  if (kept != 0) std::memcpy(mark.units, units, kept * sizeof(uint16_t));
  mark.count = kept;
  return true;
}

bool FixFloatOrder(ReadingIndex& index) {
  // Floats added after the order is fixed do not enter it.
  if (index.float_order_fixed) return true;
  uint32_t n = 0;
  for (uint32_t i = 0; i < index.count; ++i) {
    const Place& p = index.places[i];
    if (p.kind == PlaceKind::kFloat && p.page != 0) ++n;
  }
  if (n > 0) {
    index.float_order = static_cast<uint32_t*>(
        ProcessHeapAlloc(static_cast<std::size_t>(n) * sizeof(uint32_t)));
    if (index.float_order == nullptr) return false;
  }
  uint32_t k = 0;
  for (uint32_t i = 0; i < index.count; ++i) {
    const Place& p = index.places[i];
    // The test has to match the counting loop above, which sized the block for exactly these
    // places.
    if (p.kind == PlaceKind::kFloat && p.page != 0) index.float_order[k++] = i;
  }
  // By slot, then from the top down and from the left; else in the order
  // of the document.
  const Place* places = index.places;
  std::sort(index.float_order, index.float_order + k,
            [places](uint32_t a, uint32_t b) {
              const Place& pa = places[a];
              const Place& pb = places[b];
              if (pa.page != pb.page) return pa.page < pb.page;
              if (pa.y != pb.y) return pa.y < pb.y;
              if (pa.x != pb.x) return pa.x < pb.x;
              // std::sort does not keep equal elements in order; comparing the indices makes the
              // result the same each time.
              return a < b;
            });
  for (uint32_t j = 0; j < k; ++j) {
    Place& p = index.places[index.float_order[j]];
    p.order_pos = j;
    // The mark is needed because an order_pos of 0 is both the first position and what a fresh
    // place holds.
    p.marks |= kPlaceOrdered;
  }
  index.float_order_count = k;
  index.float_order_fixed = true;
  return true;
}

}  // namespace pages
