/*
 * Starts programs as child processes for the tests and collects their status and output.
 * RunProgram runs one to its end with files for all three standard streams, so no pipe can fill up
 * and stall it. Child keeps a program running with pipes on its input and, unless a path is given,
 * its output, so a test can write, read or send a signal in the middle; its errors go to a file.
 * Both give the program default signal handling and poll for its exit until a deadline, after
 * which it is killed.
 */
#include "cli/tests/cli_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pages::cli::testing {

// A file that cannot be opened reads as an empty string, so a caller cannot tell a missing file
// from an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  // Earlier contents are replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

namespace {

// Copies the test's own environment, leaves out each variable that extra sets again, and appends
// extra. Names are compared up to the "=", so "LANG=C" replaces an inherited "LANG=en_US.UTF-8"
// and there are no two entries for it.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra)
      replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn
// call has returned. The null at the end marks the end of the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Follows the shell's convention: exit code 1 stays 1, and a death by SIGTERM, 15, becomes 143.
int StatusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for pid until the deadline; kills it then. -1 when it was killed.
int WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return StatusOf(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // A killed child still has to be waited for, or it would remain as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The program starts with the signals a shell gives it: SIGPIPE, SIGINT,
// SIGTERM and SIGHUP at their defaults, whatever the test has set for
// itself (it ignores SIGPIPE).
struct DefaultSignals {
  DefaultSignals() {
    posix_spawnattr_init(&attr);
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
      sigaddset(&set, sig);
    posix_spawnattr_setsigdefault(&attr, &set);
    // The set of signals has no effect without this flag.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attr); }
  posix_spawnattr_t attr;
};

}  // namespace

RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string* stdin_text) {
  RunSetup setup;
  setup.stdin_text = stdin_text;
  return RunProgram(program, args, setup);
}

RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const RunSetup& setup) {
  RunResult result;
  // The folder lives only as long as this call, so the output files are read into the result
  // before it returns.
  TempDir dir;
  const std::string in_path = dir.path() + "/in",
                    out_path = setup.stdout_path.empty() ? dir.path() + "/out"
                                                         : setup.stdout_path,
                    err_path = dir.path() + "/err";
  WriteFile(in_path,
            setup.stdin_text != nullptr ? *setup.stdin_text : std::string());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string& stdin_path =
      setup.stdin_path.empty() ? in_path : setup.stdin_path;
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY,
                                   0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions are carried out in the order they were added. The streams are opened before the
  // change of folder, so relative stream paths resolve from the test's folder and not from cwd.
  if (!setup.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(all);
  std::vector<std::string> env = Environment(setup.env);
  std::vector<char*> envp = Pointers(env);
  pid_t pid = 0;
  const DefaultSignals signals;
  if (posix_spawnp(&pid, program.c_str(), &actions, &signals.attr, argv.data(),
                   envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.status =
      WaitUntil(pid, std::chrono::steady_clock::now() + setup.timeout);
  // When the caller chose the file for standard output, the result's out stays as it was and the
  // caller looks at that file.
  if (setup.stdout_path.empty()) result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env_extra,
             const std::string& stdout_path) {
  err_path_ = dir_.Path("err");
  int in[2], out[2] = {-1, -1};
  // Close-on-exec keeps the child from inheriting the test's ends. A child that held the writing
  // end of its own input would not see the end of that input. The copies that dup2 makes as 0 and
  // 1 do not have the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (stdout_path.empty() && pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (stdout_path.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(all);
  std::vector<std::string> env = Environment(env_extra);
  std::vector<char*> envp = Pointers(env);
  const DefaultSignals signals;
  if (posix_spawn(&pid_, program.c_str(), &actions, &signals.attr, argv.data(),
                  envp.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The test gives up the child's ends. While it held a writing end of the output pipe, reading
  // would not report the end of output.
  close(in[0]);
  in_ = in[1];
  if (out[1] >= 0) close(out[1]);
  out_fd_ = out[0];
  // A child that has gone must give the test an error, not a signal.
  signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
  CloseInput();
  CloseOutput();
  // A status of 0 or more means Wait has already collected the child; its pid may then belong to
  // another process and must not be killed.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

// A partial write counts as failure, as does a closed input.
bool Child::Write(const std::string& bytes) {
  return in_ >= 0 && write(in_, bytes.data(), bytes.size()) ==
                         static_cast<ssize_t>(bytes.size());
}

void Child::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::CloseOutput() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

// Waits for output until the deadline and appends one read of up to 65536 bytes to out_. False can
// mean the deadline, an error or the end of the output; callers cannot tell which.
bool Child::ReadSome(std::chrono::steady_clock::time_point deadline) {
  if (out_fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  struct pollfd p = {out_fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = read(out_fd_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

// Counts the matches in everything read so far, not just in new output, so text that arrived
// before the call counts too. Matches do not overlap.
bool Child::ReadUntil(const std::string& part, size_t count,
                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t n = 0;
    for (size_t at = out_.find(part); at != std::string::npos;
         at = out_.find(part, at + part.size()))
      ++n;
    if (n >= count) return true;
    if (!ReadSome(deadline)) return false;
  }
}

bool Child::ReadBytes(size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_.size() < n) {
    if (!ReadSome(deadline)) return false;
  }
  return true;
}

// Gives the exit status, and the stored one on later calls. On a timeout it kills the child and
// returns -1; a later call then returns 128 + 9 = 137.
int Child::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Keep its output pipe drained, so that it can finish writing.
  if (out_fd_ >= 0) {
    // Stops at the first 50 milliseconds without output, so a quiet child does not hold up the
    // check for its exit.
    while (ReadSome(std::min(deadline, std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(50)))) {
    }
  }
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = StatusOf(status);
      if (out_fd_ >= 0) {
        // Bytes written just before the exit may still be in the pipe; they are collected before
        // returning.
        while (ReadSome(std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(50))) {
        }
      }
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status_ = 128 + SIGKILL;
      return -1;
    }
    if (out_fd_ >= 0) {
      // Reading takes the place of the sleep here, so a child blocked on a full pipe can go on.
      ReadSome(std::chrono::steady_clock::now() +
               std::chrono::milliseconds(20));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// Reads the file anew at each call, so it can also be used while the child is running and then
// gives what has been written so far.
std::string Child::err() const { return ReadFile(err_path_); }

}  // namespace pages::cli::testing
