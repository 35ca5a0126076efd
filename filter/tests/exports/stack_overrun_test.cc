// How a detected stack overrun ends: run a child that overruns a buffer
// under each setting of the viewer core's switch, and read its exit status,
// its output and what a SIGABRT handler of its own saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

struct ChildResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the overrun child with the two arguments and collects everything it
// wrote. No core file is left behind.
ChildResult RunChild(const char* setting, const char* handling) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    execl(PAGES_OVERRUN_CHILD, PAGES_OVERRUN_CHILD, setting, handling,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ChildResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0 && poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  EXPECT_EQ(waitpid(pid, &result.status, 0), pid);
  return result;
}

constexpr char kRuntimeReport[] = "*** stack smashing detected ***";

struct Case {
  const char* setting;
  const char* handling;
  bool runtime_report;  // the C library's message on stderr
  const char* handler;  // what the child's handler printed, or null
};

TEST(StackOverrun, EndsTheProcessAsTheViewerCoreSays) {
  const Case kCases[] = {
      // Switch on: the code arrives with the signal, and the process still
      // ends when the host's handler returns or the signal is blocked.
      {"on", "catch", false, "signal 6 queued value 0xc0000409\n"},
      {"on", "block", false, nullptr},
      {"on", "default", false, nullptr},
      // Switch off: the C library's report, which aborts.
      {"off", "catch", true, "signal 6 raised"},
      {"off", "default", true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.handling);
    ChildResult r = RunChild(c.setting, c.handling);
    SCOPED_TRACE("stdout: " + r.out + "\nstderr: " + r.err);
    ASSERT_EQ(r.out.rfind("overrunning\n", 0), 0u) << "the child did not run";
    EXPECT_EQ(r.out.find("continued"), std::string::npos);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
    EXPECT_EQ(r.err.find(kRuntimeReport) != std::string::npos,
              c.runtime_report);
    if (c.handler != nullptr) {
      EXPECT_NE(r.out.find(c.handler), std::string::npos);
    } else {
      EXPECT_EQ(r.out, "overrunning\n");
    }
  }
}

}  // namespace
