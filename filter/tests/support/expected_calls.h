// expected_calls.h: the host calls a property is expected to give, in the
// recording host's log format.
#ifndef PAGES_FILTER_TESTS_SUPPORT_EXPECTED_CALLS_H
#define PAGES_FILTER_TESTS_SUPPORT_EXPECTED_CALLS_H

#include <initializer_list>
#include <string>
#include <vector>

namespace pages::testing {

// The calls of one numbered property: 49 with the number, the value's text
// (90, 129), 50.
std::vector<std::string> NumberedProperty(int number, const std::string& value);

// The calls of one named property: 49 with 500, the name's 49, text and 50,
// the value's text, 50.
std::vector<std::string> NamedProperty(const std::string& name,
                                       const std::string& value);

// The three calls every section start begins with.
const std::vector<std::string>& SectionAnnouncement();

// The parts one after the other.
std::vector<std::string> JoinCalls(
    std::initializer_list<std::vector<std::string>> parts);

}  // namespace pages::testing

#endif  // PAGES_FILTER_TESTS_SUPPORT_EXPECTED_CALLS_H
