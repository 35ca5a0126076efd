#include "host/output_routines.h"

#include <array>
#include <optional>
#include <utility>

#include "host/event_assembler.h"

namespace pages::host {

// ---------------------------------------------------------------------------
// Sessions: what the output routines reach through the user words

namespace {

constexpr uint64_t kSessionMagic =
    0x70616765'73686f73ull;  // marks a live session

// The host asks the filter to stop after this many stop points.
constexpr uint32_t kStopPointsPerRead = 4096;

}  // namespace

struct RoutineSession::State {
  uint64_t magic = kSessionMagic;
  std::optional<EventAssembler> assembler;  // when there is a consumer
  CallObserver* observer = nullptr;
  bool end_of_data = false;
  bool failed = false;
  // Stop points since the last stop the host asked for, and whether it did.
  uint32_t stop_points = 0;
  bool stop_requested = false;
};

namespace {

// The session of the document whose filter call runs on this thread. Only
// the tracing routines of ids the host does not know use it: their argument
// lists, and so the place of the user words, are unknown.
thread_local RoutineSession::State* t_current_session = nullptr;

// The user words hold the session's address, low half first. A call whose
// words name no live session is ignored.
RoutineSession::State* FindSession(uint32_t u1, uint32_t u2) {
  const uint64_t bits =
      static_cast<uint64_t>(u1) | (static_cast<uint64_t>(u2) << 32);
  if (bits == 0 || bits > UINTPTR_MAX) return nullptr;
  auto* state =
      reinterpret_cast<RoutineSession::State*>(static_cast<uintptr_t>(bits));
  return state->magic == kSessionMagic ? state : nullptr;
}

RoutineCall Call(int id, int argc, uint64_t a0 = 0, uint64_t a1 = 0,
                 uint64_t a2 = 0, uint64_t a3 = 0) {
  RoutineCall call;
  call.id = id;
  call.argc = argc;
  call.args[0] = a0;
  call.args[1] = a1;
  call.args[2] = a2;
  call.args[3] = a3;
  return call;
}

// Hands the call to the observer, if there is one. make builds the call:
// only then, as the body's routines come a few times for every paragraph
// and most sessions observe nothing.
template <typename Make>
void Observe(RoutineSession::State& s, Make&& make) {
  if (s.observer == nullptr) return;
  const RoutineCall call = make();
  s.observer->OnCall(call);
}

int32_t ControlRoutine(uint32_t code, uint32_t u1, uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] { return Call(kHostRoutineControl, 1, code); });
  if (s->assembler) s->assembler->Control(code);
  return 0;
}

int32_t BreakRoutine(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  // The consumer sees every piece as it comes, so a stop delivers nothing;
  // the host still asks for one now and then, so that no single call of the
  // filter runs for a whole large document and the resumption path is used
  // on every document of any size.
  int32_t answer = 0;
  if (kind == kBreakStopPoint && ++s->stop_points >= kStopPointsPerRead) {
    s->stop_points = 0;
    s->stop_requested = true;
    answer = 1;
  }
  Observe(*s, [&] {
    RoutineCall call = Call(kHostRoutineBreak, 2, kind, zero);
    call.answer = answer;
    return call;
  });
  if (kind == kBreakLineBreak) {
    if (s->assembler) s->assembler->LineBreak();
  } else if (kind == kBreakEndOfData) {
    s->end_of_data = true;
  }
  return answer;
}

int32_t SectionStartRoutine(uint32_t a, uint32_t b, uint32_t c, uint32_t u1,
                            uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] { return Call(kHostRoutineSectionStart, 3, a, b, c); });
  return 0;
}

int32_t ErrorRoutine(uint32_t code, uint32_t u1, uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] { return Call(kHostRoutineError, 1, code); });
  s->failed = true;
  return 0;
}

int32_t ItemOpenRoutine(uint32_t code, int32_t number, int32_t* variable,
                        uint32_t u1, uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] {
    RoutineCall call =
        Call(kHostRoutineItemOpen, 3, code, static_cast<uint32_t>(number),
             reinterpret_cast<uintptr_t>(variable));
    if (variable != nullptr) {
      call.has_variable = true;
      call.variable = *variable;
    }
    return call;
  });
  if (s->assembler) s->assembler->ItemOpen(code, number);
  return 0;
}

int32_t ItemCloseRoutine(uint32_t code, int32_t minus_one, uint32_t u1,
                         uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] {
    return Call(kHostRoutineItemClose, 2, code,
                static_cast<uint32_t>(minus_one));
  });
  if (s->assembler) s->assembler->ItemClose(code);
  return 0;
}

int32_t CharsetRoutine(uint32_t charset, uint32_t u1, uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] { return Call(kHostRoutineCharset, 1, charset); });
  return 0;
}

int32_t SectionCharsetRoutine(uint32_t charset, uint32_t a, uint32_t b,
                              uint32_t u1, uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s,
          [&] { return Call(kHostRoutineSectionCharset, 3, charset, a, b); });
  return 0;
}

int32_t TextRunRoutine(const uint16_t* units, uint16_t count, uint32_t charset,
                       uint32_t u1, uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] {
    RoutineCall call = Call(kHostRoutineTextRun, 3,
                            reinterpret_cast<uintptr_t>(units), count, charset);
    call.units = units;
    call.count = count;
    return call;
  });
  // Every text of this filter is 16-bit units under one code; text under
  // another code would be misread, so it is left out.
  if (s->assembler) {
    if (charset == PAGES_CHARSET_UNICODE) {
      s->assembler->TextRun(units, count);
    } else if (count != 0) {
      s->assembler->UnreadableText();  // left out, and said so
    }
  }
  return 0;
}

int32_t AttributeRoutine(uint32_t group, uint32_t attribute, uint32_t on,
                         uint32_t zero, uint32_t u1, uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] {
    return Call(kHostRoutineAttribute, 4, group, attribute, on, zero);
  });
  if (s->assembler) s->assembler->Attribute(group, attribute, on);
  return 0;
}

int32_t StructureRoutine(uint32_t event, uint32_t value, uint32_t u1,
                         uint32_t u2) {
  RoutineSession::State* s = FindSession(u1, u2);
  if (s == nullptr) return 0;
  Observe(*s, [&] { return Call(kStructureRoutineCall, 2, event, value); });
  if (s->assembler) s->assembler->Structure(event, value);
  return 0;
}

// A tracing routine for an id the filter is not known to call. It reads the
// first four integer argument registers, whatever the caller put there (the
// same liberty the filter's do-nothing routine takes), and reports them.
template <int Id>
int32_t UnknownRoutine(uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3) {
  RoutineSession::State* s = t_current_session;
  if (s == nullptr || s->magic != kSessionMagic) return 0;
  Observe(*s, [&] {
    RoutineCall call = Call(Id, 4, a0, a1, a2, a3);
    call.known = false;
    return call;
  });
  return 0;
}

using UnknownFn = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);

template <int... Ids>
constexpr auto MakeUnknownTable(std::integer_sequence<int, Ids...>) {
  return std::array<UnknownFn, sizeof...(Ids)>{&UnknownRoutine<Ids + 1>...};
}

// Index id - 1 holds the tracing routine of id.
constexpr auto kUnknownRoutines = MakeUnknownTable(
    std::make_integer_sequence<int, PAGES_HOST_ROUTINE_MAX_ID>{});

const OutputRoutines kRoutines = {
    &ControlRoutine,   &BreakRoutine,          &SectionStartRoutine,
    &ErrorRoutine,     &ItemOpenRoutine,       &ItemCloseRoutine,
    &CharsetRoutine,   &SectionCharsetRoutine, &TextRunRoutine,
    &AttributeRoutine, &StructureRoutine,
};

}  // namespace

const OutputRoutines& RegisteredRoutines() { return kRoutines; }

RoutineSession::RoutineSession(DocumentConsumer* consumer,
                               CallObserver* observer)
    : state_(std::make_unique<State>()) {
  if (consumer != nullptr) state_->assembler.emplace(*consumer);
  state_->observer = observer;
}

RoutineSession::~RoutineSession() { state_->magic = 0; }

uint32_t RoutineSession::user1() const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state_.get()));
}

uint32_t RoutineSession::user2() const {
  return static_cast<uint32_t>(
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(state_.get())) >> 32);
}

void RoutineSession::Finish() {
  if (state_->assembler) state_->assembler->Finish();
}

std::string RoutineSession::LossMessage() const {
  return state_->assembler ? state_->assembler->LossMessage() : std::string();
}

bool RoutineSession::end_of_data() const { return state_->end_of_data; }
bool RoutineSession::failed() const { return state_->failed; }
bool RoutineSession::stop_requested() const { return state_->stop_requested; }
void RoutineSession::ClearStopRequest() { state_->stop_requested = false; }

CurrentSessionScope::CurrentSessionScope(RoutineSession& session)
    : previous_(t_current_session) {
  t_current_session = session.state();
}

CurrentSessionScope::~CurrentSessionScope() { t_current_session = previous_; }

void RegisterOutputRoutines(void (*set_so_rtn)(int16_t, VwRoutine, void*),
                            void* proc, bool trace_all) {
  if (trace_all) {
    for (int id = PAGES_HOST_ROUTINE_MIN_ID; id <= PAGES_HOST_ROUTINE_MAX_ID;
         ++id) {
      set_so_rtn(static_cast<int16_t>(id),
                 reinterpret_cast<VwRoutine>(
                     kUnknownRoutines[static_cast<size_t>(id - 1)]),
                 proc);
    }
  }
  const auto reg = [&](int id, auto fn) {
    set_so_rtn(static_cast<int16_t>(id), reinterpret_cast<VwRoutine>(fn), proc);
  };
  reg(kHostRoutineControl, kRoutines.control);
  reg(kHostRoutineBreak, kRoutines.brk);
  reg(kHostRoutineSectionStart, kRoutines.section_start);
  reg(kHostRoutineError, kRoutines.error);
  reg(kHostRoutineItemOpen, kRoutines.item_open);
  reg(kHostRoutineItemClose, kRoutines.item_close);
  reg(kHostRoutineCharset, kRoutines.charset);
  reg(kHostRoutineSectionCharset, kRoutines.section_charset);
  reg(kHostRoutineTextRun, kRoutines.text_run);
  reg(kHostRoutineAttribute, kRoutines.attribute);
}

VwRoutine UnknownRoutineFor(int id) {
  if (id < PAGES_HOST_ROUTINE_MIN_ID || id > PAGES_HOST_ROUTINE_MAX_ID)
    return nullptr;
  return reinterpret_cast<VwRoutine>(
      kUnknownRoutines[static_cast<size_t>(id - 1)]);
}

}  // namespace pages::host
