// exports_test.cc: libquorvane.so exports the ten service functions of its
// version script and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// The names the version script lets out.
std::set<std::string> ScriptNames() {
  std::set<std::string> names;
  std::ifstream map(PAGES_XMLREADER_EXPORTS);
  std::string line;
  const std::regex entry("^\\s*(UTXML\\w+);");
  std::smatch m;
  while (std::getline(map, line))
    if (std::regex_search(line, m, entry)) names.insert(m[1]);
  return names;
}

TEST(Exports, ExactlyTheElevenServiceFunctions) {
  const std::set<std::string> expected = ScriptNames();
  ASSERT_EQ(expected.size(), 11u);

  std::set<std::string> exported;
  const std::string cmd = std::string("nm -D --defined-only '") +
                          PAGES_XMLREADER_LIBRARY_PATH + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    const size_t sp = l.rfind(' ');
    const std::string type =
        sp != std::string::npos && sp >= 2 ? l.substr(sp - 1, 1) : "";
    const std::string sym = l.substr(sp + 1);
    if (type == "A") continue;  // version nodes of the script, not symbols
    exported.insert(sym);
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(exported, expected);
}

// The service header is what callers are built with: each function it
// declares for export is one the version script lets out, and no other.
TEST(Exports, TheServiceHeaderDeclaresExactlyTheExportedFunctions) {
  const std::set<std::string> script = ScriptNames();
  ASSERT_FALSE(script.empty());
  std::string line;
  std::smatch m;

  std::ifstream header(PAGES_XMLREADER_HEADER);
  ASSERT_TRUE(header.good()) << PAGES_XMLREADER_HEADER;
  const std::regex declared("^PAGES_XMLREADER_API\\b[^(]*\\b(\\w+)\\s*\\(");
  std::set<std::string> declarations;
  while (std::getline(header, line))
    if (std::regex_search(line, m, declared)) declarations.insert(m[1]);
  EXPECT_EQ(declarations, script);
}

}  // namespace
