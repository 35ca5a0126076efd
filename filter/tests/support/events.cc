/*
 * Keeps one event log per thread, created empty on first use.
 */
#include "support/events.h"

namespace pages::testing {

std::vector<std::string>& Events() {
  thread_local std::vector<std::string> events;
  return events;
}

}  // namespace pages::testing
