/*
 * Stands in for the host: registers a routine under each id from 1 to PAGES_HOST_ROUTINE_MAX_ID
 * and records the calls they receive. The routines are plain functions with no object argument, so
 * they find their host through a per-thread pointer that the constructor sets and the destructor
 * restores. Tests then read the calls directly or as text made by FormatCall.
 */
#include "support/recording_host.h"

#include <array>
#include <cstdio>
#include <utility>

#include "frame/entry_points.h"

namespace pages::testing {
namespace {

thread_local RecordingHost* active_host = nullptr;

// Needs a live RecordingHost on the calling thread. The on_call hook runs before ItemOpen and
// TextRun fill in address, variable and text, so it sees those fields not yet set.
HostCall& Record(int id, std::vector<int64_t> args, uint32_t u1, uint32_t u2) {
  RecordingHost* host = RecordingHost::Active();
  HostCall call;
  call.id = id;
  call.args = std::move(args);
  call.user1 = u1;
  call.user2 = u2;
  host->calls.push_back(std::move(call));
  if (host->on_call) host->on_call(host->calls.back());
  return host->calls.back();
}

int32_t Control(uint32_t code, uint32_t u1, uint32_t u2) {
  Record(2, {code}, u1, u2);
  return 0;
}
int32_t Break(uint32_t kind, uint32_t zero, uint32_t u1, uint32_t u2) {
  Record(5, {kind, zero}, u1, u2);
  // Only kind 11 asks the test for an answer; other kinds get 0.
  if (kind == 11) return RecordingHost::Active()->NextStopAnswer();
  return 0;
}
int32_t SectionStart(uint32_t a, uint32_t b, uint32_t c, uint32_t u1,
                     uint32_t u2) {
  Record(18, {a, b, c}, u1, u2);
  return 0;
}
int32_t Error(uint32_t code, uint32_t u1, uint32_t u2) {
  Record(20, {code}, u1, u2);
  return 0;
}
int32_t ItemOpen(uint32_t code, int32_t number, int32_t* variable, uint32_t u1,
                 uint32_t u2) {
  HostCall& call = Record(49, {code, number}, u1, u2);
  call.address = variable;
  // The value is read before on_item_open runs, so the log shows what the filter passed even if
  // the hook changes the variable. A null variable is logged as 0 and skips the hook.
  call.variable = variable != nullptr ? *variable : 0;
  RecordingHost* host = RecordingHost::Active();
  if (host->on_item_open && variable != nullptr)
    host->on_item_open(code, variable);
  return 0;
}
int32_t ItemClose(uint32_t code, int32_t minus_one, uint32_t u1, uint32_t u2) {
  Record(50, {code, minus_one}, u1, u2);
  return 0;
}
int32_t Charset(uint32_t charset, uint32_t u1, uint32_t u2) {
  Record(90, {charset}, u1, u2);
  return 0;
}
int32_t SectionCharset(uint32_t charset, uint32_t a, uint32_t b, uint32_t u1,
                       uint32_t u2) {
  Record(105, {charset, a, b}, u1, u2);
  return 0;
}
int32_t TextRun(const uint16_t* units, uint16_t count, uint32_t charset,
                uint32_t u1, uint32_t u2) {
  HostCall& call = Record(129, {count, charset}, u1, u2);
  call.address = units;
  // Copies exactly count units, so the run needs no terminating zero and the caller may reuse its
  // buffer afterwards.
  call.text.assign(reinterpret_cast<const char16_t*>(units), count);
  return 0;
}
int32_t Attribute(uint32_t group, uint32_t attribute, uint32_t on,
                  uint32_t zero, uint32_t u1, uint32_t u2) {
  Record(141, {group, attribute, on, zero}, u1, u2);
  return 0;
}

// Has no entry in Typed; AskReadingOrder hands it over separately, so a host records these events
// only when a test asks for them.
int32_t Structure(uint32_t event, uint32_t value, uint32_t u1, uint32_t u2) {
  Record(kStructureCallId, {event, value}, u1, u2);
  return 0;
}

// Ids the filter has no business calling: registered as routines that read
// no arguments, like the do-nothing routine, and record the call.
template <int Id>
void Untyped() {
  HostCall& call = Record(Id, {}, 0, 0);
  // This mark makes AllCallsWellFormed answer false once such an id has been called.
  call.typed = false;
}

// Slot 0 is null so that the table can be indexed by id directly. For a highest id of 3, the
// sequence 0, 1, 2 gives null, Untyped<1>, Untyped<2>, Untyped<3>.
template <std::size_t... Ids>
constexpr std::array<VwRoutine, sizeof...(Ids) + 1> UntypedTable(
    std::index_sequence<Ids...>) {
  return {nullptr, &Untyped<static_cast<int>(Ids) + 1>...};
}

// The casts drop the real signatures, so each id must be paired with the function whose arguments
// the caller passes for it. Null means that the constructor takes the untyped routine instead.
VwRoutine Typed(int id) {
  switch (id) {
    case 2:
      return reinterpret_cast<VwRoutine>(&Control);
    case 5:
      return reinterpret_cast<VwRoutine>(&Break);
    case 18:
      return reinterpret_cast<VwRoutine>(&SectionStart);
    case 20:
      return reinterpret_cast<VwRoutine>(&Error);
    case 49:
      return reinterpret_cast<VwRoutine>(&ItemOpen);
    case 50:
      return reinterpret_cast<VwRoutine>(&ItemClose);
    case 90:
      return reinterpret_cast<VwRoutine>(&Charset);
    case 105:
      return reinterpret_cast<VwRoutine>(&SectionCharset);
    case 129:
      return reinterpret_cast<VwRoutine>(&TextRun);
    case 141:
      return reinterpret_cast<VwRoutine>(&Attribute);
    default:
      return nullptr;
  }
}

// Cut to 32 bits first, so that -1 prints as ffffffff and not as sixteen digits.
std::string Hex(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx",
                static_cast<unsigned long long>(static_cast<uint32_t>(v)));
  return buf;
}

}  // namespace

// The two user values go into the record and are kept here as well, so that AllCallsWellFormed can
// check that the calls bring them back.
RecordingHost::RecordingHost(VwProc* proc, uint32_t user1, uint32_t user2)
    : user1_(user1), user2_(user2), previous_(active_host) {
  active_host = this;
  uint32_t place = 0;
  VwLocalUp(0, &place, proc);
  VwSetUser(user1, user2, proc);
  static constexpr auto kUntyped =
      UntypedTable(std::make_index_sequence<PAGES_HOST_ROUTINE_MAX_ID>());
  for (int id = 1; id <= PAGES_HOST_ROUTINE_MAX_ID; ++id) {
    VwRoutine routine = Typed(id);
    if (routine == nullptr) routine = kUntyped[static_cast<std::size_t>(id)];
    VwSetSoRtn(static_cast<int16_t>(id), routine, proc);
  }
}

// Puts back the host that was active before, so nested hosts on a thread must be destroyed in
// reverse order of creation.
RecordingHost::~RecordingHost() { active_host = previous_; }

void RecordingHost::AskReadingOrder(VwProc* proc) {
  PagesSetStructureRoutine(&Structure, proc);
}

RecordingHost* RecordingHost::Active() { return active_host; }

// Counts before asking, so stop_answer sees 1 at the first stop point. Without a stop_answer the
// result is 0.
int32_t RecordingHost::NextStopAnswer() {
  ++stop_points_;
  return stop_answer ? stop_answer(stop_points_) : 0;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) {
    if (u >= 0x20 && u < 0x7f && u != '\\') {
      out += static_cast<char>(u);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
      out += buf;
    }
  }
  return out;
}

// Codes and charsets of the property and text calls are written in hex, their numbers and lengths
// in decimal. Ids without a case of their own list their arguments in decimal: a Break of kind 11
// becomes 5(11,0).
std::string FormatCall(const HostCall& call) {
  std::string s = std::to_string(call.id) + "(";
  switch (call.id) {
    case 49:
      s += Hex(call.args[0]) + "," + std::to_string(call.args[1]) +
           ",var=" + std::to_string(call.variable);
      break;
    case 50:
      s += Hex(call.args[0]) + "," + std::to_string(call.args[1]);
      break;
    case 90:
      s += Hex(call.args[0]);
      break;
    case 105:
      s += Hex(call.args[0]) + "," + std::to_string(call.args[1]) + "," +
           std::to_string(call.args[2]);
      break;
    case 129:
      s += '"';
      s += Narrow(call.text);
      s += "\",";
      s += std::to_string(call.args[0]);
      s += ',';
      s += Hex(call.args[1]);
      break;
    default:
      for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i != 0) s += ',';
        s += std::to_string(call.args[i]);
      }
      break;
  }
  return s + ")";
}

std::vector<std::string> RecordingHost::Log() const {
  std::vector<std::string> lines;
  for (const HostCall& call : calls) lines.push_back(FormatCall(call));
  return lines;
}

// Leaves out the kind 11 breaks, so the result does not depend on how often the filter asks
// whether to stop.
std::vector<std::string> RecordingHost::Output() const {
  std::vector<std::string> lines;
  for (const HostCall& call : calls)
    if (!(call.id == 5 && call.args[0] == 11))
      lines.push_back(FormatCall(call));
  return lines;
}

// Joins the runs with nothing between them, so breaks between runs leave no trace in the text.
std::u16string RecordingHost::Text() const {
  std::u16string text;
  for (const HostCall& call : calls)
    if (call.id == 129) text += call.text;
  return text;
}

// Fails on a call to an untyped id or with user values other than this host's. With no calls
// recorded the answer is true.
bool RecordingHost::AllCallsWellFormed() const {
  for (const HostCall& call : calls)
    if (!call.typed || call.user1 != user1_ || call.user2 != user2_)
      return false;
  return true;
}

}  // namespace pages::testing
