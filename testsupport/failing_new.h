// failing_new.h: the global operator new of a test binary, replaced so that
// a test can make one chosen allocation fail (std::bad_alloc, or null for
// the nothrow forms) and count what the code under test allocates. Counts
// are per thread; only the calling thread's allocations are affected.
#ifndef PAGES_TESTSUPPORT_FAILING_NEW_H
#define PAGES_TESTSUPPORT_FAILING_NEW_H

namespace pages::testing {

// Allocations by the throwing forms of operator new on this thread since the
// last ResetAllocations(); only they are counted and failed.
long AllocationCount();

// Blocks allocated on this thread and not yet released, since the reset.
long LiveAllocations();

// The allocation with index nth (0 = the next one) fails, once; -1: none.
void FailAllocation(long nth);

// The failure asked for has happened.
bool AllocationFailed();

// Counters to zero, no failure armed.
void ResetAllocations();

// With on, realloc on this thread is counted and failed as the throwing
// forms of operator new are (its blocks are not in LiveAllocations), so that
// code growing its blocks in place meets refusals too. Not in builds under a
// sanitizer, whose own realloc stays in place: there it does nothing.
void FailReallocToo(bool on);

}  // namespace pages::testing

#endif  // PAGES_TESTSUPPORT_FAILING_NEW_H
