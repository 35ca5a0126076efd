// output_routines.h: the host output routines that the reference host
// registers with the filter, and the per-document session they report to.
//
// The routines are plain functions shared by every document; each call
// finds its document from the user words that end it, which hold the
// address of the document's session. So several documents can be open at
// once, each on its own thread.
#ifndef PAGES_HOST_OUTPUT_ROUTINES_H
#define PAGES_HOST_OUTPUT_ROUTINES_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/events.h"
#include "host/routine_call.h"
#include "pages_abi.h"

namespace pages::host {

// The output routines as they are registered. Tests call them directly
// with the user words of a RoutineSession, as the filter would.
struct OutputRoutines {
  HostControlFn control;
  HostBreakFn brk;
  HostSectionStartFn section_start;
  HostErrorFn error;
  HostItemOpenFn item_open;
  HostItemCloseFn item_close;
  HostCharsetFn charset;
  HostSectionCharsetFn section_charset;
  HostTextRunFn text_run;
  HostAttributeFn attribute;
  HostStructureFn structure;  // handed to the filter in reading order
};
const OutputRoutines& RegisteredRoutines();

// The state that the output routines reach through the user words: one per
// open document.
class RoutineSession {
 public:
  RoutineSession(DocumentConsumer* consumer, CallObserver* observer);
  ~RoutineSession();
  RoutineSession(const RoutineSession&) = delete;
  RoutineSession& operator=(const RoutineSession&) = delete;

  uint32_t user1() const;
  uint32_t user2() const;
  // Hands on what is still held (see EventAssembler::Finish).
  void Finish();

  // Text that arrived and was not handed on (EventAssembler::LossMessage);
  // empty when nothing was lost. Complete once Finish() has run.
  std::string LossMessage() const;

  bool end_of_data() const;
  bool failed() const;  // the error routine was called
  // Whether the break routine answered "stop" since the last Clear.
  bool stop_requested() const;
  void ClearStopRequest();

  struct State;
  State* state() { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

// Marks the session whose filter calls run on this thread until the scope
// ends, for the tracing routines of ids whose argument lists are unknown.
class CurrentSessionScope {
 public:
  explicit CurrentSessionScope(RoutineSession& session);
  ~CurrentSessionScope();
  CurrentSessionScope(const CurrentSessionScope&) = delete;
  CurrentSessionScope& operator=(const CurrentSessionScope&) = delete;

 private:
  RoutineSession::State* previous_;
};

// Registers the ten output routines with set_so_rtn (the filter's
// VwSetSoRtn) on proc; with trace_all, first a tracing routine for every id
// from 1 to 150, so that a call of any other id shows in the trace.
void RegisterOutputRoutines(void (*set_so_rtn)(int16_t, VwRoutine, void*),
                            void* proc, bool trace_all);

// The tracing routine registered for id by trace_all; null outside 1..150.
// It reports its first four argument words to the observer of the session
// of the current scope.
VwRoutine UnknownRoutineFor(int id);

}  // namespace pages::host

#endif  // PAGES_HOST_OUTPUT_ROUTINES_H
