// The entry points that act on the instance record directly.
#include <cstring>

#include "entry_points.h"
#include "process_heap.h"
#include "routine_registry.h"
#include "vw_proc.h"

using pages::VwProc;

extern "C" {

VwProc* VwAllocProc(void) {
  void* block = pages::ProcessHeapAlloc(sizeof(VwProc));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(VwProc));
  auto* proc = static_cast<VwProc*>(block);
  proc->own_allocation = block;
  return proc;
}

void VwFreeProc(VwProc* proc) {
  // The field, not the argument, names the block: that is what the host's
  // copy of the record cannot change.
  if (proc->own_allocation != nullptr)
    pages::ProcessHeapFree(proc->own_allocation);
}

void VwLocalUp(uint32_t value, uint32_t* place, VwProc* proc) {
  *place = value;
  for (VwRoutine& slot : proc->slots)
    slot = reinterpret_cast<VwRoutine>(&SODummy);
}

void VwLocalDown(uint32_t value, uint32_t* place) { *place = value; }

void VwSetUser(uint32_t u1, uint32_t u2, VwProc* proc) {
  proc->user1 = u1;
  proc->user2 = u2;
}

void VwSetSoRtn(int16_t id, void (*routine)(void), VwProc* proc) {
  if (routine == nullptr) routine = reinterpret_cast<VwRoutine>(&SODummy);
  const int slot = pages::SlotOfId(id);
  if (slot == pages::kNoSlot) return;
  proc->slots[slot] = routine;
}

void VwGetData(void* block, VwProc* proc) {
  std::memcpy(block, &proc->save, sizeof(VwSaveData));
}

void VwSetData(const void* block, VwProc* proc) {
  std::memcpy(&proc->save, block, sizeof(VwSaveData));
}

}  // extern "C"
