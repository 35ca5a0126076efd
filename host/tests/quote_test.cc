/*
 * Checks how file names are made fit to show on one line and to paste into a shell. The first test
 * compares names with their expected display form. The second has a real bash print the escaped
 * name and compares the bytes, as hex digits, with those of the original, so it needs bash, od and
 * a writable /tmp.
 */
#include "host/quote.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pages::host {
namespace {

TEST(DisplayName, UsualNamesStayAsTheyAreOthersAreShellEscaped) {
  struct Case {
    std::string name, shown;
  } const kCases[] = {
      {"a.pages", "a.pages"},
      {"my report (v2) 'final'.pages", "my report (v2) 'final'.pages"},
      {"caf\xC3\xA9.pages", "caf\xC3\xA9.pages"},
      {"a\nb.pages", "'a'$'\\n''b.pages'"},
      {"\x1b[2Jx", "$'\\033''[2Jx'"},
      {"tab\there\r", "'tab'$'\\t''here'$'\\r'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
      {"bad\xFF\xFE", "'bad'$'\\377\\376'"},
      {"c1\xC2\x85.pages", "'c1'$'\\302\\205''.pages'"},  // U+0085
      {"del\x7F", "'del'$'\\177'"},
  };
  // A control character or a byte that is not valid UTF-8 brings on the quoting; blanks, brackets
  // and quotes alone do not. So the quote in "it's\n" is escaped, while those around 'final' stay.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplayName(c.name), c.shown);
    EXPECT_EQ(DisplayName(c.name).find('\n'), std::string::npos);
  }
  EXPECT_EQ(QuotedName("out dir"), "'out dir'");
  EXPECT_EQ(QuotedName("a\nb"), "'a'$'\\n''b'");
}

// What ShellEscape writes, a shell reads back as the very same name.
TEST(ShellEscape, AShellReadsTheNameBack) {
  const std::string names[] = {"a\nb.pages", "it's\n\t", "\x01\x02x'y'\x7F",
                               "bad\xFF", "$(rm -rf /)\n`x`"};
  for (const std::string& name : names) {
    SCOPED_TRACE(ShellEscape(name));
    // The escaped name as bash reads it from a script (sh has no $'...').
    char script[] = "/tmp/pages-quote-test-XXXXXX";
    const int fd = mkstemp(script);
    ASSERT_GE(fd, 0);
    const std::string line =
        "printf %s " + ShellEscape(name) + " | od -An -tx1\n";
    ASSERT_EQ(write(fd, line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
    close(fd);
    FILE* got = popen(("bash " + std::string(script)).c_str(), "r");
    ASSERT_NE(got, nullptr);
    std::string hex;
    char buf[256];
    while (fgets(buf, sizeof buf, got) != nullptr) hex += buf;
    pclose(got);
    unlink(script);
    std::string want;
    for (const char c : name) {
      char h[4];
      // Without the cast a negative char would widen, and 0xFF would print as ffffffff instead of
      // ff.
      std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
      want += h;
    }
    std::string compact;
    for (const char c : hex)
      if (c != ' ' && c != '\n') compact += c;
    EXPECT_EQ(compact, want);
  }
}

}  // namespace
}  // namespace pages::host
