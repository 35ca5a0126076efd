// VwGetRtns: the routine table a host takes instead of looking each entry
// point up by name.
#include <cstddef>

#include "entry_points.h"

namespace {

template <typename Fn>
VwRoutine AsRoutine(Fn* fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

// Empties slots first..last, both included.
void ClearSlots(VwRtns* table, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i <= last; ++i) table->slots[i] = nullptr;
}

}  // namespace

extern "C" {

// Each group of slots belongs to the version of the table that introduced
// it: a host that asks for an older version keeps its own contents in the
// newer slots. Slots 34 and 35 are written for every version, so the table
// must always have all 36.
void VwGetRtns(VwRtns* table, uint16_t version) {
  ClearSlots(table, 34, 35);
  if (version == 0) return;

  VwRoutine* s = table->slots;
  s[0] = AsRoutine(&VwStreamOpen);
  s[1] = AsRoutine(&VwStreamSection);
  s[2] = AsRoutine(&VwStreamRead);
  s[3] = AsRoutine(&VwDoSpecial);
  s[4] = AsRoutine(&VwDoSpecial);
  s[5] = AsRoutine(&VwGetInfo);
  s[6] = AsRoutine(&VwGetData);
  s[7] = AsRoutine(&VwSetData);
  s[8] = AsRoutine(&VwLocalUp);
  s[9] = AsRoutine(&VwLocalDown);
  s[10] = AsRoutine(&VwAllocProc);
  s[11] = AsRoutine(&VwFreeProc);
  s[12] = AsRoutine(&VwSetUser);
  s[13] = AsRoutine(&VwSetSoRtn);
  s[14] = AsRoutine(&VwStreamClose);
  ClearSlots(table, 15, 16);
  s[17] = AsRoutine(&SODummy);

  if (version >= 19) s[18] = AsRoutine(&VwDoSpecial);
  if (version >= 23) ClearSlots(table, 19, 22);
  if (version >= 30) ClearSlots(table, 23, 33);
}

}  // extern "C"
