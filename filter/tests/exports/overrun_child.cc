// A child process that overruns a stack buffer on purpose, in a function
// built with the stack protector and linked with the filter's own overrun
// handler, so that the test can watch how the process ends.
//
//   overrun_child on|off catch|block|default
//
// on/off sets the viewer core's switch. catch installs a SIGABRT handler
// that reports what it received on stdout and then returns; block blocks
// SIGABRT; default leaves it alone. The child says "overrunning" before the
// overrun and "continued" if it ever gets past it.
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bellast.h"

namespace {

void Say(const char* text) {
  ssize_t n = write(STDOUT_FILENO, text, std::strlen(text));
  (void)n;
}

// Writes "signal S code C value 0xV\n" with async-signal-safe calls only.
void ReportSignal(int sig, siginfo_t* info, void*) {
  char line[96];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n < sizeof line) line[n++] = *s++;
  };
  auto number = [&](uint64_t v, unsigned base) {
    char digits[24];
    int d = 0;
    do {
      digits[d++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0);
    while (d > 0 && n < sizeof line) line[n++] = digits[--d];
  };
  put("signal ");
  number(static_cast<uint64_t>(sig), 10);
  put(info->si_code == SI_QUEUE ? " queued" : " raised");
  put(" value 0x");
  number(static_cast<uint32_t>(info->si_value.sival_int), 16);
  put("\n");
  ssize_t w = write(STDOUT_FILENO, line, n);
  (void)w;
}

// The one function built to fail: copies count bytes into an 8-byte
// buffer. Kept out of the sanitizers' view so that the stack protector,
// not a sanitizer, is what finds the overrun.
__attribute__((noinline, no_sanitize("address", "undefined"))) int
OverrunStackBuffer(std::size_t count) {
  volatile char buffer[8];
  for (std::size_t i = 0; i < count; ++i) buffer[i] = 'x';
  return buffer[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s on|off catch|block|default\n", argv[0]);
    return 2;
  }
  BellastSetUseNewSBOHandler(std::strcmp(argv[1], "on") == 0 ? 1 : 0);
  if (std::strcmp(argv[2], "catch") == 0) {
    struct sigaction action = {};
    action.sa_sigaction = &ReportSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
  } else if (std::strcmp(argv[2], "block") == 0) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGABRT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
  }
  Say("overrunning\n");
  // The count comes from outside so that no compiler sees the overrun.
  const char* env = std::getenv("OVERRUN_BYTES");
  const std::size_t count = env ? std::strtoul(env, nullptr, 10) : 32;
  int r = OverrunStackBuffer(count);
  Say("continued\n");
  return r == 'x' ? 0 : 1;
}
