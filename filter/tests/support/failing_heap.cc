#include "failing_heap.h"

#include <cstdlib>

#include "frame/process_heap.h"

namespace pages {
namespace {
// Per-thread so that tests running documents on several threads do not see
// each other's counters. Test builds only: the shipped filter has no state.
thread_local int fail_countdown = 0;
thread_local long outstanding = 0;
thread_local std::size_t last_size = 0;
}  // namespace

void* ProcessHeapAlloc(std::size_t size) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) {
    ++outstanding;
    last_size = size;
  }
  return block;
}

void ProcessHeapFree(void* block) {
  if (block == nullptr) return;
  --outstanding;
  std::free(block);
}

namespace testing {
void FailAllocationAfter(int n) { fail_countdown = n; }
long OutstandingAllocations() { return outstanding; }
std::size_t LastAllocationSize() { return last_size; }
void ResetHeapCounters() {
  fail_countdown = 0;
  outstanding = 0;
  last_size = 0;
}
}  // namespace testing
}  // namespace pages
