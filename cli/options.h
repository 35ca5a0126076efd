// options.h: the tool's command line, parsed into Options. Parsing never
// ends the program: a usage error, --help and --version come back as what
// the caller is to do.
#ifndef PAGES_CLI_OPTIONS_H
#define PAGES_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/writers.h"

namespace pages::cli {

// Exit statuses: every document read; any failed (or the output could not
// be written); a usage error or an output that is one of the inputs.
constexpr int kExitAllRead = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

enum class Choice { kAuto, kOn, kOff };

struct InputArgument {
  enum class Kind { kPath, kStandardInput, kList } kind;
  std::string value;
};

struct Options {
  host::OutputFormat format = host::OutputFormat::kText;
  bool format_given = false;
  bool show_ghost = false;
  bool document_order = false;
  int jobs = 0;  // 0: automatic
  uint64_t max_xml_size = uint64_t{1} << 30;
  std::string library;
  std::vector<InputArgument> inputs;
  std::string output_file;
  std::string output_dir;
  bool null_separated = false;
  Choice progress = Choice::kAuto;
  Choice filenames = Choice::kAuto;
  bool quiet = false;
};

struct ParsedArguments {
  enum class Action {
    kRun,
    kHelp,
    kVersion,
    kUsageError
  } action = Action::kRun;
  Options options;
  std::string error;  // kUsageError: the message, without the program's name
};

// Parses argv[1..argc). Options and paths may come in any order; "--" ends
// the options, "-" is standard input (once, with --files-from - counted).
ParsedArguments ParseArguments(int argc, const char* const* argv);

// A positive count of bytes with an optional K, M or G suffix (powers of
// 1024), at most max; false for anything else.
bool ParseCount(const std::string& text, unsigned long long max,
                unsigned long long* out);

// The text of --help, for a machine of cores cores and the filter search
// described by library_search (one line per rule).
std::string HelpText(unsigned cores, const std::string& library_search);

}  // namespace pages::cli

#endif  // PAGES_CLI_OPTIONS_H
