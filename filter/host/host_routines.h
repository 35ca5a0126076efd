// host_routines.h: the host output routines as the filter calls them.
//
// Each call loads the routine's slot and calls it through the routine's own
// type, with the two user words last. There is no check: an unregistered
// slot holds SODummy, which does nothing and answers 0.
#ifndef PAGES_FILTER_HOST_HOST_ROUTINES_H
#define PAGES_FILTER_HOST_HOST_ROUTINES_H

#include <cstdint>

#include "frame/routine_registry.h"
#include "frame/vw_proc.h"
#include "pages_abi.h"

namespace pages {

template <typename Fn>
inline Fn HostRoutine(const VwProc& proc, int id) {
  return reinterpret_cast<Fn>(proc.slots[kSlotOfId[static_cast<unsigned>(id)]]);
}

// Routine 2: 5 at a paragraph end, 14 after ghost text.
inline void CallControl(const VwProc& p, uint32_t code) {
  HostRoutine<HostControlFn>(p, kHostRoutineControl)(code, p.user1, p.user2);
}

// Routine 5. Only the answer to kind 11 is read, as its low 16 bits.
inline int32_t CallBreak(const VwProc& p, uint32_t kind) {
  return HostRoutine<HostBreakFn>(p, kHostRoutineBreak)(kind, 0, p.user1,
                                                        p.user2);
}

inline void CallSectionStart(const VwProc& p) {
  HostRoutine<HostSectionStartFn>(p, kHostRoutineSectionStart)(0, 0, 0, p.user1,
                                                               p.user2);
}

inline void CallError(const VwProc& p, uint32_t code) {
  HostRoutine<HostErrorFn>(p, kHostRoutineError)(code, p.user1, p.user2);
}

inline void CallItemOpen(const VwProc& p, uint32_t code, int32_t number,
                         int32_t* variable) {
  HostRoutine<HostItemOpenFn>(p, kHostRoutineItemOpen)(code, number, variable,
                                                       p.user1, p.user2);
}

inline void CallItemClose(const VwProc& p, uint32_t code) {
  HostRoutine<HostItemCloseFn>(p, kHostRoutineItemClose)(code, -1, p.user1,
                                                         p.user2);
}

inline void CallCharset(const VwProc& p) {
  HostRoutine<HostCharsetFn>(p, kHostRoutineCharset)(PAGES_CHARSET_UNICODE,
                                                     p.user1, p.user2);
}

inline void CallSectionCharset(const VwProc& p) {
  HostRoutine<HostSectionCharsetFn>(p, kHostRoutineSectionCharset)(
      PAGES_CHARSET_UNICODE, 0, 0, p.user1, p.user2);
}

inline void CallTextRun(const VwProc& p, const uint16_t* units,
                        uint16_t count) {
  HostRoutine<HostTextRunFn>(p, kHostRoutineTextRun)(
      units, count, PAGES_CHARSET_UNICODE, p.user1, p.user2);
}

inline void CallAttribute(const VwProc& p, uint32_t on) {
  HostRoutine<HostAttributeFn>(p, kHostRoutineAttribute)(
      PAGES_ATTRIBUTE_GROUP, PAGES_ATTRIBUTE_GHOST, on, 0, p.user1, p.user2);
}

}  // namespace pages

#endif  // PAGES_FILTER_HOST_HOST_ROUTINES_H
