// routine_call.h: one call of a host output routine as the host saw it,
// for observers such as the trace writer.
#ifndef PAGES_HOST_ROUTINE_CALL_H
#define PAGES_HOST_ROUTINE_CALL_H

#include <cstdint>

namespace pages::host {

// The id a call of the structure routine carries here: that routine is
// handed to the filter by its own export, not registered under an id.
inline constexpr int kStructureRoutineCall = 0;

struct RoutineCall {
  int id = 0;  // the routine's id, or kStructureRoutineCall
  // The arguments before the user words, as the routine's type gives them;
  // for a routine the host does not know, the first four argument words.
  int argc = 0;
  uint64_t args[4] = {0, 0, 0, 0};
  bool known = true;  // one of the routines the filter calls
  const uint16_t* units =
      nullptr;  // routine 129: the text, valid during the call
  uint16_t count = 0;
  bool has_variable = false;  // routine 49: the number variable's value
  int32_t variable = 0;
  int32_t answer = 0;  // what the host answered
};

class CallObserver {
 public:
  virtual ~CallObserver() = default;
  virtual void OnCall(const RoutineCall& call) = 0;
};

}  // namespace pages::host

#endif  // PAGES_HOST_ROUTINE_CALL_H
