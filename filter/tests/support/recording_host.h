// recording_host.h: a host that registers a routine under every id from 1
// to 150 and records each call the filter makes, with its arguments.
//
// The ten routines the filter calls are registered with their own types;
// every other id gets a routine that records only that it was called. The
// host finds itself through a per-thread pointer, so one host at a time is
// active on a thread; each call's user words are recorded and checked.
#ifndef PAGES_FILTER_TESTS_SUPPORT_RECORDING_HOST_H
#define PAGES_FILTER_TESTS_SUPPORT_RECORDING_HOST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/vw_proc.h"

namespace pages::testing {

// The id under which structure events are recorded: no routine id.
inline constexpr int kStructureCallId = 1000;

struct HostCall {
  int id = 0;
  std::vector<int64_t> args;  // the arguments before the user words
  uint32_t user1 = 0;
  uint32_t user2 = 0;
  std::u16string text;            // 129: the units, copied during the call
  int32_t variable = 0;           // 49: the variable's value at the call
  const void* address = nullptr;  // 129: the units; 49: the variable
  bool typed = true;  // false: an id the filter is not meant to call
};

class RecordingHost {
 public:
  // Calls VwLocalUp, VwSetUser(user1, user2) and registers every id.
  explicit RecordingHost(VwProc* proc, uint32_t user1 = 0x5eed0001,
                         uint32_t user2 = 0x5eed0002);
  ~RecordingHost();
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // The answer of routine 5 to kind 11 at the nth stop point (1-based,
  // counted over the host's life). Default: 0, go on.
  std::function<int32_t(int n)> stop_answer;
  // Called during each routine 49 call with its code and variable.
  std::function<void(uint32_t code, int32_t* variable)> on_item_open;
  // Called during every call with its id and arguments (text, variable and
  // address are filled in after it): a test can see what else had happened
  // by then.
  std::function<void(const HostCall& call)> on_call;

  // Asks the filter for reading order (before VwStreamOpen): structure
  // events are recorded under kStructureCallId with (event, value).
  void AskReadingOrder(VwProc* proc);

  void StopAtEveryStopPoint() {
    stop_answer = [](int) { return 1; };
  }
  void Clear() { calls.clear(); }

  // One line per call, e.g. 5(11,0), 129("Hello",5,14b00000),
  // 49(a0010004,6,var=6).
  std::vector<std::string> Log() const;
  // The calls that carry content (everything but stop points), for
  // comparing runs that stop at different places.
  std::vector<std::string> Output() const;
  // The units of every 129 call in order.
  std::u16string Text() const;
  int StopPoints() const { return stop_points_; }
  // Every call carried the user words given to the constructor, and no
  // untyped id was called.
  bool AllCallsWellFormed() const;

  std::vector<HostCall> calls;

  // Used by the trampolines.
  static RecordingHost* Active();
  int32_t NextStopAnswer();

 private:
  uint32_t user1_;
  uint32_t user2_;
  int stop_points_ = 0;
  RecordingHost* previous_;
};

// One formatted line of a call, as Log() gives it.
std::string FormatCall(const HostCall& call);

// ASCII of a 16-bit text, other units as \uXXXX.
std::string Narrow(const std::u16string& text);

}  // namespace pages::testing

#endif
