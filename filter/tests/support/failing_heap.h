// failing_heap.h: the process heap of the unit tests. It counts what it
// hands out and can be told to refuse the Nth allocation from now on, so a
// test sees how the filter behaves when the heap is full.
#ifndef PAGES_FILTER_TESTS_SUPPORT_FAILING_HEAP_H
#define PAGES_FILTER_TESTS_SUPPORT_FAILING_HEAP_H

#include <cstddef>

namespace pages::testing {

// The allocation that comes n-th from now (1 = the next one) answers null;
// 0 switches failing off. Only the calling thread is affected.
void FailAllocationAfter(int n);

// Blocks handed out and not yet returned, on the calling thread.
long OutstandingAllocations();

// Sizes of the allocations made on the calling thread since the last reset.
std::size_t LastAllocationSize();

// Allocations ("alloc N") and returns ("free") go to Events() while on.
void LogHeapEvents(bool on);

// Counters to zero, failing and logging off.
void ResetHeapCounters();

}  // namespace pages::testing

#endif
