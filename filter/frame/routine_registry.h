// routine_registry.h: which slot of the instance record holds the host
// routine of each HostRoutineId.
#ifndef PAGES_FILTER_FRAME_ROUTINE_REGISTRY_H
#define PAGES_FILTER_FRAME_ROUTINE_REGISTRY_H

#include <array>
#include <cstdint>

#include "pages_abi.h"

namespace pages {

// The ids in slot order: slot i holds the routine of kSlotIds[i].
inline constexpr std::array<int16_t, PAGES_HOST_ROUTINE_SLOT_COUNT> kSlotIds =
    [] {
      std::array<int16_t, PAGES_HOST_ROUTINE_SLOT_COUNT> ids{};
      std::size_t n = 0;
      auto one = [&](int id) { ids[n++] = static_cast<int16_t>(id); };
      auto range = [&](int first, int last) {
        for (int id = first; id <= last; ++id) one(id);
      };
      one(1), one(138), one(139), one(129), one(146), one(131), one(132);
      range(2, 26);
      one(135), one(136);
      range(27, 30);
      one(113);
      range(109, 112);
      range(31, 35);
      one(104);
      range(36, 69);
      one(122);
      range(70, 75);
      one(114);
      range(76, 103);
      range(105, 108);
      range(115, 118);
      one(121);
      range(123, 128);
      one(130), one(133), one(134), one(137), one(140), one(143), one(141),
          one(142), one(144), one(145);
      range(147, 150);
      return ids;
    }();

inline constexpr int16_t kNoSlot = -1;

// kSlotOfId[id] is the slot of id, or kNoSlot for 0, 119 and 120.
inline constexpr std::array<int16_t, PAGES_HOST_ROUTINE_MAX_ID + 1> kSlotOfId =
    [] {
      std::array<int16_t, PAGES_HOST_ROUTINE_MAX_ID + 1> slots{};
      for (auto& s : slots) s = kNoSlot;
      for (std::size_t i = 0; i < kSlotIds.size(); ++i)
        slots[static_cast<std::size_t>(kSlotIds[i])] = static_cast<int16_t>(i);
      return slots;
    }();

// Every id from 1 to 150 but 119 and 120 has exactly one slot.
inline constexpr bool kRegistryIsComplete = [] {
  int seen[PAGES_HOST_ROUTINE_MAX_ID + 1] = {};
  for (int16_t id : kSlotIds) {
    if (id < 1 || id > PAGES_HOST_ROUTINE_MAX_ID || id == 119 || id == 120)
      return false;
    ++seen[id];
  }
  for (int id = 1; id <= PAGES_HOST_ROUTINE_MAX_ID; ++id)
    if (id != 119 && id != 120 && seen[id] != 1) return false;
  return true;
}();
static_assert(kRegistryIsComplete);
static_assert(kSlotOfId[1] == 0 && kSlotOfId[129] == 3 && kSlotOfId[2] == 7);
static_assert(kSlotOfId[150] == PAGES_HOST_ROUTINE_SLOT_COUNT - 1);

// The slot of id, or kNoSlot when id names no routine.
constexpr int SlotOfId(int id) {
  return (id < PAGES_HOST_ROUTINE_MIN_ID || id > PAGES_HOST_ROUTINE_MAX_ID)
             ? kNoSlot
             : kSlotOfId[static_cast<std::size_t>(id)];
}

}  // namespace pages

#endif  // PAGES_FILTER_FRAME_ROUTINE_REGISTRY_H
