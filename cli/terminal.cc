// terminal.cc: standard error, terminals and ending signals.
#include "cli/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/output_files.h"
#include "cli/progress.h"
#include "host/utf16.h"

namespace pages::cli {

std::string OneLine(const std::string& message) {
  std::string out = host::SanitizeUtf8(message);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass untouched, so multi-byte characters survive; "a\nb" becomes "a?b".
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

bool SameTerminal(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  // Two device nodes can lead to one terminal, so character devices are compared by device number,
  // not by inode.
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode))
    return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error is gone: nothing to tell anyone
    // A short write is normal on a pipe or terminal: the loop goes on with what is left.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void HandleUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  signal(sig, handler);
}

extern "C" void CleanUpAndDie(int sig) {
  RemoveTemporaryFiles();
  if (g_progress_shown.load()) {
    static const char kClear[] = "\r\033[K";
    // Four bytes go out, without the closing NUL.
    const ssize_t ignored = write(STDERR_FILENO, kClear, sizeof kClear - 1);
    (void)ignored;
  }
  // With this handler still installed, raise would only run it again; the default action lets the
  // parent see which signal ended the program.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace pages::cli
