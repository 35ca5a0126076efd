// options.cc: the tool's command line.
#include "cli/options.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace pages::cli {

namespace {

// A usage error met while parsing; caught by ParseArguments.
struct UsageProblem {
  std::string message;
};

// Throwing leaves Parse from any depth, its lambdas included. As it never returns, callers need no
// fallback value after it.
[[noreturn]] void UsageError(const std::string& message) {
  throw UsageProblem{message};
}

// Formats in two passes: the first only measures, the second fills a string of that size. The
// attribute lets the compiler check the arguments against the format.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format,
                                                         ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy, taken before the first
  // starts.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is for the terminating NUL, which lands on the string's own terminator. A
  // result of 12 characters gives a size of 12 and a limit of 13. If measuring failed, the text
  // stays empty.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Goes through the arguments once, left to right. A repeated option that sets a single value
// overwrites the earlier one, while inputs are collected in the order given. Checks that depend on
// several options wait until the loop is over. Any problem leaves by UsageError.
ParsedArguments Parse(int argc, const char* const* argv) {
  ParsedArguments parsed;
  Options& o = parsed.options;
  bool options_done = false;
  bool stdin_taken = false;
  // Shared by '-' and '--files-from -': one document or one list can come from standard input, not
  // both and neither twice.
  const auto take_stdin = [&](const char* what) {
    if (stdin_taken) {
      UsageError(std::string("standard input can be read only once (") + what +
                 ")");
    }
    stdin_taken = true;
  };
  // format_given tells a chosen mode from the default. Repeating a mode, as in --json --json, is
  // accepted; --json --html is not.
  const auto set_format = [&](host::OutputFormat f, const char* name) {
    if (o.format_given && o.format != f) {
      UsageError(std::string("--") + name +
                 " cannot be combined with another output mode");
    }
    o.format = f;
    o.format_given = true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Whatever is not an option is an input. An empty argument counts as a path, and after "--"
    // everything does, so "-- -" names a file called "-".
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      if (arg == "-" && !options_done) {
        take_stdin("'-' given twice, or with --files-from -");
        o.inputs.push_back({InputArgument::Kind::kStandardInput, arg});
      } else {
        o.inputs.push_back({InputArgument::Kind::kPath, arg});
      }
      continue;
    }
    std::string value;
    bool has_inline_value = false;
    if (arg.rfind("--", 0) == 0) {
      // Cut at the first '=', so --output=a=b has the value "a=b". An empty value, as in
      // --output=, still counts as given: the option then reports it missing instead of taking the
      // next argument.
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline_value = true;
      }
    } else if (arg.size() > 2 && (arg[1] == 'j' || arg[1] == 'o')) {
      // Only -j and -o may have their value attached: -j4 becomes -j with "4". Other short options
      // cannot be joined, so -qV stays whole and ends as an unknown option.
      value = arg.substr(2);
      arg = arg.substr(0, 2);
      has_inline_value = true;
    }
    // Without an attached value this takes the next argument, whatever it looks like: "-o --json"
    // names a file "--json". It moves i forward, so an option must call it just once.
    const auto take_value = [&]() -> std::string {
      if (has_inline_value) return value;
      if (i + 1 >= argc) UsageError(arg + " needs a value");
      return argv[++i];
    };
    const auto no_value = [&] {
      if (has_inline_value) UsageError(arg + " takes no value");
    };
    if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      // Returns at once, so nothing after --help is looked at and the checks below the loop are
      // skipped: help needs no document. An error in an earlier argument still wins. --version
      // works the same way.
      parsed.action = ParsedArguments::Action::kHelp;
      return parsed;
    } else if (arg == "-V" || arg == "--version") {
      parsed.action = ParsedArguments::Action::kVersion;
      return parsed;
    } else if (arg == "--json") {
      no_value();
      set_format(host::OutputFormat::kJson, "json");
    } else if (arg == "--html") {
      no_value();
      set_format(host::OutputFormat::kHtml, "html");
    } else if (arg == "--trace") {
      no_value();
      set_format(host::OutputFormat::kTrace, "trace");
    } else if (arg == "--ghost") {
      no_value();
      o.show_ghost = true;
    } else if (arg == "--document-order") {
      no_value();
      o.document_order = true;
    } else if (arg == "--files-from") {
      const std::string list = take_value();
      if (list.empty()) UsageError("--files-from needs a file");
      if (list == "-") take_stdin("--files-from - given twice, or with '-'");
      // The list keeps its place among the inputs, so its documents come in order with the paths
      // around it.
      o.inputs.push_back({InputArgument::Kind::kList, list});
    } else if (arg == "-0" || arg == "--null") {
      no_value();
      o.null_separated = true;
    } else if (arg == "-j" || arg == "--jobs") {
      const std::string v = take_value();
      errno = 0;
      char* end = nullptr;
      const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
      // strtoull alone would accept leading spaces and a sign and stop quietly at a letter, so
      // only digits are let through. errno catches a number too large for the type, and the limit
      // of 1000000 keeps the cast to int exact. Zero is allowed here.
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos ||
          errno != 0 || n > 1000000) {
        UsageError("-j needs a number of jobs (0 for the cores), not '" + v +
                   "'");
      }
      o.jobs = static_cast<int>(n);
    } else if (arg == "--max-xml-size") {
      unsigned long long n = 0;
      const std::string v = take_value();
      // With the type's largest value as the limit, only overflow and zero bound the size.
      if (!ParseCount(v, UINT64_MAX, &n)) {
        UsageError("--max-xml-size needs a positive number of bytes, not '" +
                   v + "'");
      }
      o.max_xml_size = n;
    } else if (arg == "--library") {
      o.library = take_value();
      if (o.library.empty()) UsageError("--library needs a path");
    } else if (arg == "-o" || arg == "--output") {
      o.output_file = take_value();
      if (o.output_file.empty()) UsageError(arg + " needs a file");
    } else if (arg == "--output-dir") {
      o.output_dir = take_value();
      if (o.output_dir.empty()) UsageError("--output-dir needs a directory");
    } else if (arg == "--with-filename") {
      no_value();
      // --with-filename and --no-filename set the same field, so the last one given wins;
      // --progress and --no-progress do likewise.
      o.filenames = Choice::kOn;
    } else if (arg == "--no-filename") {
      no_value();
      o.filenames = Choice::kOff;
    } else if (arg == "--progress") {
      no_value();
      o.progress = Choice::kOn;
    } else if (arg == "--no-progress") {
      no_value();
      o.progress = Choice::kOff;
    } else if (arg == "-q" || arg == "--quiet") {
      no_value();
      o.quiet = true;
    } else {
      // Shows argv[i] and not arg, which may have been cut at '=' or after two characters, so the
      // user sees the option as typed.
      UsageError("unknown option '" + std::string(argv[i]) + "'");
    }
  }
  // A list counts as an input even if it turns out to name no documents; lists are not read here.
  if (o.inputs.empty()) UsageError("no document given");
  if (!o.output_file.empty() && !o.output_dir.empty())
    UsageError("--output and --output-dir cannot be combined");
  return parsed;
}

}  // namespace

// Turns a usage error into a returned value. The half-filled options are lost with the exception,
// so after kUsageError only action and error mean anything. Other exceptions, such as
// std::bad_alloc, pass through to the caller.
ParsedArguments ParseArguments(int argc, const char* const* argv) {
  try {
    return Parse(argc, argv);
  } catch (UsageProblem& problem) {
    ParsedArguments parsed;
    parsed.action = ParsedArguments::Action::kUsageError;
    parsed.error = std::move(problem.message);
    return parsed;
  }
}

// Reads a decimal number with at most one suffix, K, M or G, in powers of 1024: "4K" gives 4096.
// Returns true only for a value from 1 to max. Callers should use *out only then.
bool ParseCount(const std::string& text, unsigned long long max,
                unsigned long long* out) {
  // strtoull takes a sign and would turn "-1" into the largest value of the type, so a leading
  // sign is refused first.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // errno is set when the number does not fit; end still at the start means there were no digits,
  // as in "K".
  if (errno != 0 || end == text.c_str()) return false;
  unsigned long long scale = 1;
  if (*end == 'K' || *end == 'k')
    scale = 1ull << 10, ++end;
  else if (*end == 'M' || *end == 'm')
    scale = 1ull << 20, ++end;
  else if (*end == 'G' || *end == 'g')
    scale = 1ull << 30, ++end;
  // The suffix has been stepped over by now, so anything left, as the B in "4KB", makes the text
  // invalid.
  if (*end != '\0') return false;
  // Divides instead of multiplying, as the product could wrap round. With the largest 64-bit max
  // and G, the quotient is 17179869183; one more would multiply to exactly 2 to the 64th and wrap
  // to 0.
  if (v > max / scale) return false;
  *out = v * scale;
  // Zero gets as far as *out but is refused here.
  return *out > 0;
}

// The whole text is one printf format: a literal percent sign in it must be doubled, and the
// arguments at the end must keep the order of the placeholders. With 8 cores the two numbers read
// 8 and 32. The search description goes in through %s, so a percent sign in a path is harmless.
std::string HelpText(unsigned cores, const std::string& library_search) {
  return Format(
      "Usage: pagesfilter [OPTION]... FILE|DIRECTORY|-...\n"
      "Prints the text of Pages documents of the XML generation (Pages '05 to '09).\n"
      "A directory is searched for documents (*.pages files and bundles, the\n"
      "suffix in any case); - reads one document from standard input.\n"
      "The body comes in reading order: the text with its tables and text boxes\n"
      "where they stand, then the footnotes, headers, footers and comments; in the\n"
      "text, each kind of part after an empty line and a table row on one line,\n"
      "its cells after tabs.\n"
      "\n"
      "Output (plain UTF-8 text when none is given):\n"
      "      --json              one JSON object per document, one per line\n"
      "      --html              a standalone HTML page per document\n"
      "      --trace             every host routine call, one per line\n"
      "      --ghost             include ghost (placeholder) text in text and \"text\"\n"
      "      --document-order    the body in the order the document stores it (text\n"
      "                          boxes, headers, footnotes and comments first; no\n"
      "                          parts or cells marked), not in reading order\n"
      "  -o, --output FILE       write to FILE instead of standard output\n"
      "      --output-dir DIR    one file per document in DIR (made if missing):\n"
      "                          NAME.txt, .json, .html or .trace after the\n"
      "                          document's name without .pages; NAME-2... when\n"
      "                          taken\n"
      "      --with-filename     text: a line '==> NAME <==' before each document\n"
      "                          (the default when more than one document may come)\n"
      "      --no-filename       text: no such lines\n"
      "\n"
      "Input and work:\n"
      "      --files-from FILE   read document paths from FILE, one a line (- for\n"
      "                          stdin), in order with the other paths given\n"
      "  -0, --null              --files-from paths end with NUL, not a newline\n"
      "  -j, --jobs N            read N documents at once (default and 0: %u, the\n"
      "                          cores; at most %u); output stays in input order\n"
      "      --max-xml-size N    refuse document XML larger than N bytes (K, M, G\n"
      "                          suffixes allowed; default 1G); also the limit of a\n"
      "                          document read from standard input\n"
      "      --library PATH      the filter library to load\n"
      "\n"
      "Messages:\n"
      "      --progress          a progress line on standard error: documents done\n"
      "                          of all, rate and current file (default: when\n"
      "                          standard error is a terminal that is not the\n"
      "                          output's)\n"
      "      --no-progress       no progress line\n"
      "  -q, --quiet             no progress and no message for each document;\n"
      "                          the exit status still tells\n"
      "  -h, --help              this text\n"
      "  -V, --version           the version\n"
      "\n"
      "The filter library is the first of:\n%s\n"
      "Exit status: 0 when every document was read, 1 when any failed, a path\n"
      "could not be searched, a directory held no documents or the output could\n"
      "not be written, 2 for a usage error or an output that is one of the inputs.\n"
      "Messages go to standard error, naming the file. Files are written under a\n"
      "temporary name and take their own once whole. When the reader of the\n"
      "output goes away (a closed pipe), the batch stops without a message and\n"
      "ends by SIGPIPE, as the usual tools do (with SIGPIPE ignored: a message\n"
      "and exit status 1).\n",
      cores, 4 * cores, library_search.c_str());
}

}  // namespace pages::cli
