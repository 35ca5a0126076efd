/*
 * Checks the terminal helpers: text made fit for one line, descriptors compared for the same file,
 * and a write that takes all bytes or gives up. Pipes stand in for terminals.
 */
#include "cli/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace pages::cli {
namespace {

TEST(OneLine, ControlsBecomeQuestionMarksAndBadBytesAreReplaced) {
  // The literal is split because a d right after \x7f would be read as part of the hex escape.
  EXPECT_EQ(OneLine("a\nb\tc\x7f"
                    "d\x1b[2J"),
            "a?b?c?d?[2J");
  const std::string out = OneLine(
      "x\xff"
      "y");
  EXPECT_EQ(out.front(), 'x');
  EXPECT_EQ(out.back(), 'y');
  EXPECT_EQ(out.find('\xff'), std::string::npos);
}

TEST(SameTerminal, OneFileThroughTwoDescriptorsIsTheSame) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int again = dup(p[1]);
  EXPECT_TRUE(SameTerminal(p[1], again));
  EXPECT_TRUE(SameTerminal(p[0], p[1]));  // one pipe
  int q[2];
  ASSERT_EQ(pipe(q), 0);
  EXPECT_FALSE(SameTerminal(p[1], q[1]));
  EXPECT_FALSE(SameTerminal(p[1], -1));
  for (const int fd : {p[0], p[1], q[0], q[1], again}) close(fd);
}

TEST(WriteAll, WritesEveryByteAndStopsQuietlyOnAClosedReader) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // This fits in a pipe's default buffer on Linux, so the write ends although nothing reads yet.
  const std::string bytes(10000, 'x');
  WriteAll(p[1], bytes);
  std::string got(20000, '\0');
  const ssize_t n = read(p[0], got.data(), got.size());
  EXPECT_EQ(n, 10000);
  close(p[0]);
  // At its default, SIGPIPE would end the process before the write could fail with EPIPE.
  const auto old = signal(SIGPIPE, SIG_IGN);
  WriteAll(p[1], "gone");  // EPIPE: nothing to tell anyone, no loop
  signal(SIGPIPE, old);
  close(p[1]);
}

}  // namespace
}  // namespace pages::cli
