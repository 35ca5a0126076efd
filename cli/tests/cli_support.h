// cli_support.h: runs the built pagesfilter program for the integration
// tests and gives back what it printed and its exit status.
#ifndef PAGES_CLI_TESTS_CLI_SUPPORT_H
#define PAGES_CLI_TESTS_CLI_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace pages::cli::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when killed
  std::string out;
  std::string err;
};

// How to run a program beyond its arguments.
struct RunSetup {
  const std::string* stdin_text = nullptr;  // fed to standard input
  std::string stdin_path;   // or standard input opened from here (a terminal)
  std::string stdout_path;  // standard output goes here (e.g. /dev/full)
  std::string cwd;          // the folder it runs in; the test's when empty
  std::vector<std::string> env;  // NAME=VALUE added to the test's own
  // Killed after this long: a test must not hang.
  std::chrono::seconds timeout{120};
};

// Runs program (a path, or a name looked up in PATH) with args; stdin_text
// (if not null) is fed to its standard input. The environment is the test's
// own, with setup.env added.
RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string* stdin_text = nullptr);
RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const RunSetup& setup);

// A program running beside the test, its standard input and output pipes
// the test holds (or its output a file, see stdout_path), its standard error
// a file. Every wait has a deadline; the destructor kills what still runs.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {},
        const std::string& stdout_path = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool Write(const std::string& bytes);  // to its standard input
  void CloseInput();
  void CloseOutput();  // the reading end of its standard output
  // Reads its output until out() holds part count times, or the deadline
  // passes. Answers whether it did.
  bool ReadUntil(const std::string& part, size_t count,
                 std::chrono::milliseconds timeout);
  // Reads at least n bytes, or to the deadline.
  bool ReadBytes(size_t n, std::chrono::milliseconds timeout);
  // Waits for its end: the status as RunResult gives it, or -1 when the
  // deadline passed (it is killed then).
  int Wait(std::chrono::milliseconds timeout);
  const std::string& out() const { return out_; }
  std::string err() const;

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  std::string out_;
  std::string err_path_;
  pages::testing::TempDir dir_{"cli-child"};  // its standard error
  int status_ = -1;
};

// A fresh directory, removed with everything in it at the end of the scope.
using pages::testing::TempDir;

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace pages::cli::testing

#endif  // PAGES_CLI_TESTS_CLI_SUPPORT_H
