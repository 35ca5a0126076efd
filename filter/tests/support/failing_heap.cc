#include "failing_heap.h"

#include <cstdlib>
#include <string>

#include "frame/process_heap.h"
#include "support/events.h"

namespace pages {
namespace {
// Per-thread so that tests running documents on several threads do not see
// each other's counters. Test builds only: the shipped filter has no state.
thread_local int fail_countdown = 0;
thread_local long outstanding = 0;
thread_local std::size_t last_size = 0;
thread_local bool log_events = false;
}  // namespace

void* ProcessHeapAlloc(std::size_t size) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) {
    ++outstanding;
    last_size = size;
    if (log_events)
      testing::Events().push_back("alloc " + std::to_string(size));
  }
  return block;
}

void ProcessHeapFree(void* block) {
  if (block == nullptr) return;
  --outstanding;
  if (log_events) testing::Events().push_back("free");
  std::free(block);
}

namespace testing {
void FailAllocationAfter(int n) { fail_countdown = n; }
long OutstandingAllocations() { return outstanding; }
std::size_t LastAllocationSize() { return last_size; }
void LogHeapEvents(bool on) { log_events = on; }
void ResetHeapCounters() {
  log_events = false;
  fail_countdown = 0;
  outstanding = 0;
  last_size = 0;
}
}  // namespace testing
}  // namespace pages
