// terminal.h: what the tool does with standard error, terminals and the
// signals that end it.
#ifndef PAGES_CLI_TERMINAL_H
#define PAGES_CLI_TERMINAL_H

#include <string>
#include <string_view>

namespace pages::cli {

// A message kept to its one line: names in it are escaped already, and any
// control character that came with it from elsewhere (a package's detail)
// shows as '?'; bytes that are not UTF-8 are replaced.
std::string OneLine(const std::string& message);

// Whether descriptors a and b are one terminal (or one file).
bool SameTerminal(int a, int b);

// Writes every byte to fd, or as many as it takes; a descriptor that is
// gone ends the write quietly. Async-signal-safe.
void WriteAll(int fd, std::string_view bytes);

// Installs handler for sig unless the signal came ignored (nohup, a
// background job of a shell without job control): that choice stays.
void HandleUnlessIgnored(int sig, void (*handler)(int));

// Ends the run on SIGINT, SIGTERM or SIGHUP: no temporary file stays, nor
// the progress line; then the signal ends the program as it would have.
extern "C" void CleanUpAndDie(int sig);

}  // namespace pages::cli

#endif  // PAGES_CLI_TERMINAL_H
