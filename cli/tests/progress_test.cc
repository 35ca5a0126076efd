#include "cli/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace pages::cli {
namespace {

using std::chrono::hours;

// What a Progress draws, read back from a pipe.
class Screen {
 public:
  Screen() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK), 0); }
  ~Screen() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  // Everything drawn since the last call.
  std::string Take() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }

 private:
  int fds_[2] = {-1, -1};
};

host::InputEntry Doc(const std::string& path) {
  host::InputEntry e;
  e.path = path;
  return e;
}

Progress::Settings At(const Screen& screen, hours interval = hours(1)) {
  Progress::Settings s;
  s.enabled = true;
  s.fd = screen.fd();
  s.columns = [] { return size_t{80}; };
  s.interval = interval;
  return s;
}

TEST(ProgressLine, CountsTheRateAndTheNameThatFits) {
  EXPECT_EQ(ProgressLine(0, std::nullopt, 0.0, "", 80), "pagesfilter: 0/?");
  EXPECT_EQ(ProgressLine(3, 10, 2.0, "a/b.pages", 80),
            "pagesfilter: 3/10  1.5 docs/s  a/b.pages");
  // 80 columns: the head takes 31 with its two spaces, one column stays
  // free, so 48 are left for the name; a longer one keeps its end.
  const std::string name = std::string(60, 'd') + "/report.pages";
  const std::string line = ProgressLine(3, 10, 2.0, name, 80);
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line.substr(31, 3), "...");
  EXPECT_EQ(line.substr(line.size() - 12), "report.pages");
  // No room: no name rather than a piece.
  EXPECT_EQ(ProgressLine(3, 10, 2.0, name, 30),
            "pagesfilter: 3/10  1.5 docs/s  ");
}

TEST(ProgressLine, CutsANameBetweenCharacters) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xC3\xA9";
  const std::string line = ProgressLine(0, 1, 0.0, name, 40);
  // "pagesfilter: 0/1  " is 18; 21 columns left: "..." and 18 characters.
  std::string expected = "pagesfilter: 0/1  ...";
  for (int i = 0; i < 18; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(line, expected);
}

// A document that takes longer than the interval between draws: the line
// drawn when the one before it finished names none, and the next one to
// start must be named at once, not at the next draw that is due.
TEST(Progress, NamesEachDocumentAsItStartsAfterTheOneBeforeFinished) {
  Screen screen;
  std::optional<size_t> total = 3;
  Progress progress(At(screen, hours(0)), [&] { return total; });
  progress.Started(0, Doc("one.pages"));
  EXPECT_NE(screen.Take().find("0/3  one.pages"), std::string::npos);
  progress.Finished(0, Doc("one.pages"));
  const std::string between = screen.Take();
  EXPECT_NE(between.find("1/3"), std::string::npos);
  EXPECT_EQ(between.find("one.pages"), std::string::npos);
  progress.Started(1, Doc("two.pages"));
  EXPECT_NE(screen.Take().find("two.pages"), std::string::npos);
}

TEST(Progress, ANameToShowOnALineWithoutOneIsDrawnEvenWithinTheInterval) {
  Screen screen;
  Progress progress(At(screen), [] { return std::optional<size_t>(2); });
  progress.Started(0, Doc("one.pages"));
  EXPECT_NE(screen.Take().find("one.pages"), std::string::npos);
  // Within the interval: a second document running changes nothing shown.
  progress.Started(1, Doc("two.pages"));
  EXPECT_EQ(screen.Take(), "");
  progress.Finished(0, Doc("one.pages"));
  EXPECT_EQ(screen.Take(), "");
  progress.Finished(1, Doc("two.pages"));
  EXPECT_EQ(screen.Take(), "");
}

TEST(Progress, ATotalThatBecomesKnownIsDrawnAtOnce) {
  Screen screen;
  std::optional<size_t> total;
  Progress progress(At(screen), [&] { return total; });
  progress.Started(0, Doc("a.pages"));
  EXPECT_NE(screen.Take().find("0/?  a.pages"), std::string::npos);
  progress.Finished(0, Doc("a.pages"));
  EXPECT_EQ(screen.Take(), "");  // no news: within the interval
  total = 4;
  progress.Started(1, Doc("b.pages"));
  const std::string drawn = screen.Take();
  EXPECT_NE(drawn.find("pagesfilter: 1/4  "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("  b.pages"), std::string::npos) << drawn;
}

TEST(Progress, ClearTakesTheLineOffOnlyWhenShown) {
  Screen screen;
  Progress progress(At(screen), [] { return std::optional<size_t>(); });
  progress.Clear();
  EXPECT_EQ(screen.Take(), "");
  progress.Started(0, Doc("a.pages"));
  screen.Take();
  EXPECT_TRUE(g_progress_shown.load());
  progress.Clear();
  EXPECT_EQ(screen.Take(), "\r\033[K");
  EXPECT_FALSE(g_progress_shown.load());
}

TEST(Progress, OnASharedTerminalWaitsForTheOutputsLineToEnd) {
  Screen screen;
  Progress::Settings s = At(screen, hours(0));
  s.shares_terminal = true;
  Progress progress(s, [] { return std::optional<size_t>(2); });
  progress.Started(0, Doc("a.pages"));
  EXPECT_NE(screen.Take().find("a.pages"), std::string::npos);
  progress.BeforeOutput();
  EXPECT_EQ(screen.Take(), "\r\033[K");
  progress.AfterOutput("half a line");
  progress.Started(1, Doc("b.pages"));
  EXPECT_EQ(screen.Take(), "");
  progress.AfterOutput(" ends\n");
  progress.Finished(0, Doc("a.pages"));
  const std::string drawn = screen.Take();
  EXPECT_NE(drawn.find("pagesfilter: 1/2  "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("  b.pages"), std::string::npos) << drawn;
}

TEST(Progress, ProblemsAreNotCountedAndDisabledDrawsNothing) {
  Screen screen;
  Progress progress(At(screen, hours(0)),
                    [] { return std::optional<size_t>(1); });
  host::InputEntry problem = Doc("dir");
  problem.kind = host::InputEntry::Kind::kProblem;
  progress.Started(0, problem);
  progress.Finished(0, problem);
  EXPECT_EQ(screen.Take(), "");
  Progress::Settings off = At(screen, hours(0));
  off.enabled = false;
  Progress quiet(off, [] { return std::optional<size_t>(1); });
  quiet.Started(0, Doc("a.pages"));
  EXPECT_EQ(screen.Take(), "");
}

}  // namespace
}  // namespace pages::cli
