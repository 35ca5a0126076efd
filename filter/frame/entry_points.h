// entry_points.h: the filter's exported entry points, with C linkage and the
// types every host is written against.
#ifndef PAGES_FILTER_FRAME_ENTRY_POINTS_H
#define PAGES_FILTER_FRAME_ENTRY_POINTS_H

#include <cstdint>

#include "export.h"
#include "pages_abi.h"

namespace pages {
struct VwProc;
}
using pages::VwProc;

extern "C" {

// The do-nothing host routine: stands in every unregistered slot, ignores
// whatever arguments it is called with and leaves 0 as its result.
PAGES_FILTER_EXPORT int32_t SODummy(void);

// Reads no arguments, does nothing, answers 0. Also VwStreamSeek and
// VwStreamTell: the position travels only in the position block.
PAGES_FILTER_EXPORT int32_t VwDoSpecial(void);

PAGES_FILTER_EXPORT void VwGetRtns(VwRtns* table, uint16_t version);
PAGES_FILTER_EXPORT int32_t VwGetInfo(void* answer, uint16_t item);

// A new zeroed record whose own-allocation field names its block, or null
// when the heap is full.
PAGES_FILTER_EXPORT VwProc* VwAllocProc(void);
// Returns the block named by the record's own-allocation field. Does not
// close the document: VwStreamClose comes first.
PAGES_FILTER_EXPORT void VwFreeProc(VwProc* proc);
// Writes value into *place and puts SODummy into every host routine slot.
PAGES_FILTER_EXPORT void VwLocalUp(uint32_t value, uint32_t* place,
                                   VwProc* proc);
// Writes value into *place. Nothing else.
PAGES_FILTER_EXPORT void VwLocalDown(uint32_t value, uint32_t* place);
// Keeps the two user words that end every host routine call.
PAGES_FILTER_EXPORT void VwSetUser(uint32_t u1, uint32_t u2, VwProc* proc);
// Registers routine under id; null means SODummy; ids outside 1..150 and
// 119, 120 change nothing.
PAGES_FILTER_EXPORT void VwSetSoRtn(int16_t id, void (*routine)(void),
                                    VwProc* proc);
// Copy the 56-byte position block out of, and into, the record.
PAGES_FILTER_EXPORT void VwGetData(void* block, VwProc* proc);
PAGES_FILTER_EXPORT void VwSetData(const void* block, VwProc* proc);

// 0 when the XML member is open and the reader ready, 9 for any failure.
PAGES_FILTER_EXPORT int32_t VwStreamOpen(HostObject* file, uint16_t value,
                                         uint32_t unused1, uint32_t unused2,
                                         VwProc* proc);
PAGES_FILTER_EXPORT void VwStreamClose(HostObject* file, VwProc* proc);
// Both answer 0 always; the host hears of the end and of failures through
// its break and error routines.
PAGES_FILTER_EXPORT int32_t VwStreamSection(HostObject* file, VwProc* proc);
PAGES_FILTER_EXPORT int32_t VwStreamRead(HostObject* file, VwProc* proc);

// Asks for reading order at the next VwStreamOpen, with routine receiving
// the structure events; null asks for the stored order (pages_abi.h).
PAGES_FILTER_EXPORT void PagesSetStructureRoutine(HostStructureFn routine,
                                                  VwProc* proc);

}  // extern "C"

#endif  // PAGES_FILTER_FRAME_ENTRY_POINTS_H
