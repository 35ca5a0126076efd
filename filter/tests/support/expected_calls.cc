/*
 * Builds the lines that FormatCall gives for the host calls of properties and section starts, so
 * that tests can compare them with a recorded log.
 */
#include "support/expected_calls.h"

namespace pages::testing {
namespace {

// The text must be printable ASCII without a backslash: size() counts bytes, while the log counts
// UTF-16 units and escapes other characters. "abc" gives 129("abc",3,14b00000).
std::string TextRun(const std::string& text) {
  return "129(\"" + text + "\"," + std::to_string(text.size()) + ",14b00000)";
}

}  // namespace

std::vector<std::string> NumberedProperty(int number,
                                          const std::string& value) {
  const std::string n = std::to_string(number);
  return {"49(a0010004," + n + ",var=" + n + ")", "90(14b00000)",
          TextRun(value), "50(a0010004,-1)"};
}

std::vector<std::string> NamedProperty(const std::string& name,
                                       const std::string& value) {
  return {"49(a0010004,500,var=500)",
          "49(201c0000,500,var=500)",
          "90(14b00000)",
          TextRun(name),
          "50(201c0000,-1)",
          "90(14b00000)",
          TextRun(value),
          "50(a0010004,-1)"};
}

// Built once and handed out by reference, so callers copy it when they join it with other parts.
const std::vector<std::string>& SectionAnnouncement() {
  static const std::vector<std::string> kAnnouncement = {
      "18(0,0,0)", "105(14b00000,0,0)", "90(14b00000)"};
  return kAnnouncement;
}

std::vector<std::string> JoinCalls(
    std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace pages::testing
