// vw_proc.h: the instance record. Everything the filter knows of one open
// document lives here and nowhere else.
#ifndef PAGES_FILTER_FRAME_VW_PROC_H
#define PAGES_FILTER_FRAME_VW_PROC_H

#include <cstddef>
#include <cstdint>

#include "pages_abi.h"

namespace pages {

// The head that VwStreamOpen clears: the position block and the four
// working fields. 72 bytes in a 32-bit build, 88 in a 64-bit one.
struct VwProc {
  VwSaveData save;      // the only part the host copies
  HostObject* file;     // the host's file handle
  HostObject* package;  // opened by the filter, closed by it
  HostObject* member;   // the XML member stream, opened by the filter
  void* reader_state;   // PAGES_READER_STATE_SIZE bytes from the heap
  VwRoutine slots[PAGES_HOST_ROUTINE_SLOT_COUNT];  // host routines by slot
  uint32_t user1;
  uint32_t user2;
  void* own_allocation;  // the heap block the record lives in
  // Reading order: the routine a host handed over for the next open, the
  // one the open took (null: stored order), and the index of the places
  // the walk has met, from the heap, freed at close.
  HostStructureFn structure_request;
  HostStructureFn structure;
  struct ReadingIndex* order;
};

inline constexpr std::size_t kVwProcHeadSize = offsetof(VwProc, slots);

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
static_assert(offsetof(VwProc, save) == 0);
static_assert(offsetof(VwProc, file) == 56);
static_assert(offsetof(VwProc, package) == 56 + sizeof(void*));
static_assert(offsetof(VwProc, member) == 56 + 2 * sizeof(void*));
static_assert(offsetof(VwProc, reader_state) == 56 + 3 * sizeof(void*));
static_assert(kVwProcHeadSize == (sizeof(void*) == 8 ? 88 : 72));
static_assert(offsetof(VwProc, user1) ==
              kVwProcHeadSize + PAGES_HOST_ROUTINE_SLOT_COUNT * sizeof(void*));
static_assert(offsetof(VwProc, user2) == offsetof(VwProc, user1) + 4);
static_assert(offsetof(VwProc, own_allocation) == offsetof(VwProc, user1) + 8);
static_assert(offsetof(VwProc, structure_request) ==
              offsetof(VwProc, own_allocation) + sizeof(void*));
static_assert(sizeof(VwProc) ==
              offsetof(VwProc, structure_request) + 3 * sizeof(void*));

}  // namespace pages

#endif  // PAGES_FILTER_FRAME_VW_PROC_H
