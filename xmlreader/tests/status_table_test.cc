// The status table against the header that defines the statuses: every
// status there has one entry under its own name, and the table has nothing
// else. The header is read as text, so a status added there and forgotten
// here fails.
#include "status_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace pages::xmlreader {
namespace {

// name -> value of every enumerator of the header.
std::map<std::string, int> HeaderStatuses() {
  std::ifstream in(PAGES_XML_STATUS_HEADER);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::map<std::string, int> found;
  const std::regex enumerator(R"((k[A-Za-z]+)\s*=\s*(-?[0-9]+))");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), enumerator);
       it != std::sregex_iterator(); ++it) {
    found[(*it)[1].str()] = std::stoi((*it)[2].str());
  }
  return found;
}

TEST(StatusTable, EveryStatusOfTheHeaderHasItsEntryUnderItsName) {
  std::map<std::string, int> header = HeaderStatuses();
  ASSERT_GE(header.size(), 20u) << "the header was not read";
  // The filter's own status is not the reader's.
  ASSERT_EQ(header.erase("kFilterNestedElement"), 1u);

  std::map<int, std::string> table;
  for (size_t i = 0; i < kStatusTableSize; ++i) {
    const StatusEntry& e = kStatusTable[i];
    EXPECT_TRUE(table.emplace(e.status, e.name).second)
        << "status " << e.status << " has two entries";
    EXPECT_NE(std::string(e.message), "");
  }
  for (const auto& [name, value] : header) {
    const auto entry = table.find(value);
    if (entry == table.end()) {
      ADD_FAILURE() << name << " (" << value << ") has no entry";
      continue;
    }
    EXPECT_EQ(entry->second, name) << "the entry of " << value;
  }
  EXPECT_EQ(table.size(), header.size()) << "the table has extra entries";
}

TEST(StatusTable, MessageOfAnUnknownStatus) {
  EXPECT_STREQ(StatusMessage(kStatusTable[0].status), kStatusTable[0].message);
  EXPECT_STREQ(StatusMessage(-999), "unknown status");
}

}  // namespace
}  // namespace pages::xmlreader
