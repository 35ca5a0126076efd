// events.h: one ordered log of what the test doubles saw (host objects
// closed, reader started and stopped, heap blocks returned), so that a test
// can check the order across them.
#ifndef PAGES_FILTER_TESTS_SUPPORT_EVENTS_H
#define PAGES_FILTER_TESTS_SUPPORT_EVENTS_H

#include <string>
#include <vector>

namespace pages::testing {

// The calling thread's log; tests clear it when they start.
std::vector<std::string>& Events();

}  // namespace pages::testing

#endif
