// cli_support.h: runs the built pagesfilter program for the integration
// tests and gives back what it printed and its exit status.
#ifndef PAGES_HOSTCLI_TESTS_CLI_SUPPORT_H
#define PAGES_HOSTCLI_TESTS_CLI_SUPPORT_H

#include <string>
#include <vector>

namespace pages::host::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number when killed
  std::string out;
  std::string err;
};

// Runs program with args; stdin_text (if not null) is fed to its standard
// input. The environment is the test's own.
RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::string* stdin_text = nullptr);

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace pages::host::testing

#endif  // PAGES_HOSTCLI_TESTS_CLI_SUPPORT_H
