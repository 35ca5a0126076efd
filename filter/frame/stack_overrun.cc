// What happens when the stack protector finds that the filter overran a
// stack buffer. The filter is built with -fstack-protector-strong; its
// checks call __stack_chk_fail, which this file defines with hidden
// visibility, so calls from the filter's own code bind here and the C
// library's handler stays the one for everyone else.
//
// The viewer core decides how the failure ends (bellast.h): with its switch
// on, the failing thread receives BELLAST_OVERRUN_SIGNAL carrying
// BELLAST_OVERRUN_CODE, and the process ends by that signal even if a
// handler of the host's returns; with it off, the C library's own overrun
// report ends the process.
//
// This file is built without the stack protector: the frame that failed can
// no longer be trusted, and nothing here may check a canary again.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "bellast.h"

namespace {

// Gives signo its default action and unblocks it on this thread, so that
// the next time it is sent it ends the process.
void MakeFatal(int signo) {
  struct sigaction fatal = {};
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  sigaction(signo, &fatal, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

[[noreturn]] void RaiseOverrunFailure() {
  union sigval value;
  value.sival_int = static_cast<int>(BELLAST_OVERRUN_CODE);
  // First for the host to see: its handler, if any, runs on this thread
  // with the code in si_value.
  pthread_sigqueue(pthread_self(), BELLAST_OVERRUN_SIGNAL, value);

  // Still here: the handler returned, or the signal was blocked or ignored.
  // The failure is not continuable, so end the process by the same signal
  // with its default action.
  MakeFatal(BELLAST_OVERRUN_SIGNAL);
  pthread_sigqueue(pthread_self(), BELLAST_OVERRUN_SIGNAL, value);
  _exit(128 + BELLAST_OVERRUN_SIGNAL);
}

using StackCheckFailFn = void (*)(void);

[[noreturn]] void RuntimeOverrunReport() {
  // The C library's handler, the next definition after this library's own.
  // It prints "*** stack smashing detected ***: terminated" and aborts.
  auto next =
      reinterpret_cast<StackCheckFailFn>(dlsym(RTLD_NEXT, "__stack_chk_fail"));
  if (next != nullptr) next();
  // Without it, the same report by hand.
  static constexpr char kReport[] =
      "*** stack smashing detected ***: terminated\n";
  ssize_t written = write(STDERR_FILENO, kReport, sizeof kReport - 1);
  (void)written;
  MakeFatal(SIGABRT);
  raise(SIGABRT);
  _exit(128 + SIGABRT);
}

}  // namespace

extern "C" {

[[noreturn]] __attribute__((visibility("hidden"))) void __stack_chk_fail(void) {
  if (Win32VGetUseNewSBOHandler() != 0) RaiseOverrunFailure();
  RuntimeOverrunReport();
}

// 32-bit position-independent code calls this local form instead.
[[noreturn]] __attribute__((visibility("hidden"))) void __stack_chk_fail_local(
    void) {
  __stack_chk_fail();
}

}  // extern "C"
