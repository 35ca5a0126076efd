// pagesfilter: the text, properties, HTML or host routine trace of Pages
// documents of the XML generation, read through the filter library.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "host.h"
#include "output_files.h"
#include "quote.h"
#include "writers.h"

#ifndef PAGES_HOST_VERSION
#define PAGES_HOST_VERSION "0"
#endif

namespace {

using namespace pages::host;

constexpr int kExitAllRead = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// stdout is only used by --help and --version; a failed write must not pass
// for success there either.
void FinishStandardOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pagesfilter: writing to standard output failed: %s\n",
                 std::strerror(errno));
    std::exit(kExitSomeFailed);
  }
}

void PrintHelp() {
  std::printf(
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
      Cores(), 4 * Cores(), LibrarySearchDescription().c_str());
  FinishStandardOutput();
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "pagesfilter: %s\nTry 'pagesfilter --help'.\n",
               message.c_str());
  std::exit(kExitUsage);
}

bool ParseCount(const std::string& text, unsigned long long max,
                unsigned long long* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return false;
  unsigned long long scale = 1;
  if (*end == 'K' || *end == 'k')
    scale = 1ull << 10, ++end;
  else if (*end == 'M' || *end == 'm')
    scale = 1ull << 20, ++end;
  else if (*end == 'G' || *end == 'g')
    scale = 1ull << 30, ++end;
  if (*end != '\0') return false;
  if (v > max / scale) return false;
  *out = v * scale;
  return *out > 0;
}

enum class Choice { kAuto, kOn, kOff };

struct InputArgument {
  enum class Kind { kPath, kStandardInput, kList } kind;
  std::string value;
};

struct Options {
  OutputFormat format = OutputFormat::kText;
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

Options ParseArguments(int argc, char** argv) {
  Options o;
  bool options_done = false;
  bool stdin_taken = false;
  const auto take_stdin = [&](const char* what) {
    if (stdin_taken) {
      UsageError(std::string("standard input can be read only once (") + what +
                 ")");
    }
    stdin_taken = true;
  };
  const auto set_format = [&](OutputFormat f, const char* name) {
    if (o.format_given && o.format != f) {
      UsageError(std::string("--") + name +
                 " cannot be combined with another output mode");
    }
    o.format = f;
    o.format_given = true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline_value = true;
      }
    } else if (arg.size() > 2 && (arg[1] == 'j' || arg[1] == 'o')) {
      value = arg.substr(2);
      arg = arg.substr(0, 2);
      has_inline_value = true;
    }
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
      PrintHelp();
      std::exit(kExitAllRead);
    } else if (arg == "-V" || arg == "--version") {
      std::printf("pagesfilter %s\n", PAGES_HOST_VERSION);
      FinishStandardOutput();
      std::exit(kExitAllRead);
    } else if (arg == "--json") {
      no_value();
      set_format(OutputFormat::kJson, "json");
    } else if (arg == "--html") {
      no_value();
      set_format(OutputFormat::kHtml, "html");
    } else if (arg == "--trace") {
      no_value();
      set_format(OutputFormat::kTrace, "trace");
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
      o.inputs.push_back({InputArgument::Kind::kList, list});
    } else if (arg == "-0" || arg == "--null") {
      no_value();
      o.null_separated = true;
    } else if (arg == "-j" || arg == "--jobs") {
      const std::string v = take_value();
      errno = 0;
      char* end = nullptr;
      const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos ||
          errno != 0 || n > 1000000) {
        UsageError("-j needs a number of jobs (0 for the cores), not '" + v +
                   "'");
      }
      o.jobs = static_cast<int>(n);
    } else if (arg == "--max-xml-size") {
      unsigned long long n = 0;
      const std::string v = take_value();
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
      UsageError("unknown option '" + std::string(argv[i]) + "'");
    }
  }
  if (o.inputs.empty()) UsageError("no document given");
  if (!o.output_file.empty() && !o.output_dir.empty())
    UsageError("--output and --output-dir cannot be combined");
  return o;
}

// A message kept to its one line: names in it are escaped already, and any
// control character that came with it from elsewhere (a package's detail)
// shows as '?'.
std::string OneLine(const std::string& message) {
  std::string out = SanitizeUtf8(message);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

bool SameTerminal(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode))
    return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the progress line is on the screen, for a signal that ends the
// program: its handler clears it.
std::atomic<bool> g_progress_shown{false};

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error is gone: nothing to tell anyone
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Ends the run on SIGINT, SIGTERM or SIGHUP: no temporary file stays, nor
// the progress line; then the signal ends the program as it would have.
extern "C" void CleanUpAndDie(int sig) {
  RemoveTemporaryFiles();
  if (g_progress_shown.load()) {
    static const char kClear[] = "\r\033[K";
    const ssize_t ignored = write(STDERR_FILENO, kClear, sizeof kClear - 1);
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// The progress line on standard error: documents done of all (once the
// number is known), the rate, and the document first in line. All calls
// come under the batch's lock.
class Progress {
 public:
  Progress(bool enabled, bool shares_terminal, const InputList& inputs)
      : enabled_(enabled),
        shares_terminal_(shares_terminal),
        inputs_(inputs),
        start_(std::chrono::steady_clock::now()) {}

  bool enabled() const { return enabled_; }

  void Started(size_t index, const InputEntry& entry) {
    if (!enabled_ || entry.kind == InputEntry::Kind::kProblem) return;
    running_[index] = entry.path;
    Draw(false);
  }

  void Finished(size_t index, const InputEntry& entry) {
    if (!enabled_ || entry.kind == InputEntry::Kind::kProblem) return;
    running_.erase(index);
    ++done_;
    Draw(false);
  }

  // Takes the line off the screen.
  void Clear() {
    if (!shown_) return;
    WriteAll(STDERR_FILENO, "\r\033[K");
    shown_ = false;
    g_progress_shown = false;
  }

  // Output is about to reach the terminal the line is on.
  void BeforeOutput() {
    if (shares_terminal_) Clear();
  }
  void AfterOutput(std::string_view bytes) {
    if (!bytes.empty()) at_line_start_ = bytes.back() == '\n';
  }

 private:
  void Draw(bool force) {
    // On a terminal shared with the output, only where a line of it ended.
    if (shares_terminal_ && !at_line_start_) return;
    const auto now = std::chrono::steady_clock::now();
    const std::optional<size_t> total = inputs_.KnownTotal();
    const bool total_news = total.has_value() && !had_total_;
    if (!force && !total_news && drawn_once_ &&
        now - last_draw_ < std::chrono::milliseconds(100))
      return;
    had_total_ = total.has_value();
    drawn_once_ = true;
    last_draw_ = now;

    const double seconds = std::chrono::duration<double>(now - start_).count();
    char head[96];
    if (total) {
      std::snprintf(head, sizeof head, "%zu/%zu", done_, *total);
    } else {
      std::snprintf(head, sizeof head, "%zu/?", done_);
    }
    // The rate once there is one to tell.
    char rate[48] = "";
    if (done_ > 0 && seconds > 0.0) {
      std::snprintf(rate, sizeof rate, "  %.1f docs/s",
                    static_cast<double>(done_) / seconds);
    }
    std::string line = std::string("pagesfilter: ") + head + rate;
    if (!running_.empty()) {
      line += "  ";
      // The line must fit the terminal or clearing it would leave a piece.
      struct winsize ws;
      size_t columns = 80;
      if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        columns = ws.ws_col;
      const size_t used = line.size();
      const size_t room = columns > used + 1 ? columns - used - 1 : 0;
      std::string name = DisplayName(running_.begin()->second);
      size_t chars = 0;
      for (const char c : name)
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      if (chars > room) {
        // Keep the end of the path, which names the file.
        size_t drop = chars - room + 3;
        size_t at = 0;
        while (at < name.size() && drop > 0) {
          ++at;
          while (at < name.size() &&
                 (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80)
            ++at;
          --drop;
        }
        name = room >= 3 ? "..." + name.substr(at) : std::string();
      }
      line += name;
    }
    WriteAll(STDERR_FILENO, "\r\033[K" + line);
    shown_ = true;
    g_progress_shown = true;
  }

  const bool enabled_;
  const bool shares_terminal_;
  const InputList& inputs_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  std::map<size_t, std::string> running_;
  size_t done_ = 0;
  bool shown_ = false;
  bool drawn_once_ = false;
  bool had_total_ = false;
  bool at_line_start_ = true;
};

const char* Extension(OutputFormat format) {
  switch (format) {
    case OutputFormat::kJson:
      return ".json";
    case OutputFormat::kHtml:
      return ".html";
    case OutputFormat::kTrace:
      return ".trace";
    case OutputFormat::kText:
      break;
  }
  return ".txt";
}

// Names for the files of --output-dir: the document's base name without
// .pages and with the format's extension; the second of a name gets "-2",
// and so on. A name is one path component, so nothing lands outside the
// directory whatever the input is called.
class OutputNames {
 public:
  explicit OutputNames(OutputFormat format) : extension_(Extension(format)) {}

  std::string Assign(const InputEntry& entry) {
    std::string base;
    if (entry.kind == InputEntry::Kind::kStandardInput) {
      base = "stdin";
    } else {
      std::string_view p = entry.path;
      while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
      const size_t slash = p.rfind('/');
      if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
      base = std::string(p);
      if (HasDocumentSuffix(base)) base.resize(base.size() - 6);
    }
    if (base.empty() || base == "." || base == ".." ||
        base.find('/') != std::string::npos)
      base = "document";
    for (unsigned n = 1;; ++n) {
      const std::string tail =
          (n == 1 ? std::string() : "-" + std::to_string(n)) + extension_;
      std::string name = base;
      // A file name has at most 255 bytes; cut the base, not in a character.
      if (name.size() + tail.size() > 255) {
        name.resize(255 - tail.size());
        while (!name.empty() &&
               (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
          name.pop_back();
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0)
          name.pop_back();
      }
      name += tail;
      if (used_.insert(name).second) return name;
    }
  }

 private:
  std::string extension_;
  std::set<std::string> used_;
};

// The first failure that ends the batch: a write to the output, the making
// of an output file. Kept once; later ones are its consequences.
// A document's name line, written just before the first byte of its
// output, so that a document that gives nothing (one that failed at once)
// adds no line.
class NamedDocumentSink : public OutputSink {
 public:
  NamedDocumentSink(OutputSink& inner, std::string name_line)
      : inner_(inner), name_line_(std::move(name_line)) {}
  void Write(std::string_view bytes) override {
    if (bytes.empty()) return;
    if (!name_line_.empty()) {
      inner_.Write(name_line_);
      name_line_.clear();
    }
    inner_.Write(bytes);
  }

 private:
  OutputSink& inner_;
  std::string name_line_;
};

// Every name line but the first of the output follows an empty line. Name
// lines carry that empty line in front of them; as the bytes reach the
// output in order, the very first one is written without it.
class NameLineSpacing : public OutputSink {
 public:
  explicit NameLineSpacing(OutputSink& inner) : inner_(inner) {}
  void Write(std::string_view bytes) override {
    if (!wrote_ && bytes.substr(0, 5) == "\n==> ") bytes.remove_prefix(1);
    if (!bytes.empty()) wrote_ = true;
    inner_.Write(bytes);
  }

 private:
  OutputSink& inner_;
  bool wrote_ = false;
};

class FatalError {
 public:
  void Set(std::string message, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_) return;
    set_ = true;
    message_ = std::move(message);
    error_ = error;
  }
  bool set() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  std::string message() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return message_;
  }
  int error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  std::string message_;
  int error_ = 0;
};

std::string Quoted(const std::string& path) { return QuotedName(path); }

}  // namespace

// Installs handler for sig unless the signal came ignored (nohup, a
// background job of a shell without job control): that choice stays.
void HandleUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  signal(sig, handler);
}

int Main(int argc, char** argv) {
  // A closed pipe is an error of a write, seen and handled where it happens,
  // not a signal that ends the program in the middle of a file. Whether the
  // parent had it ignored decides how the run ends on one.
  struct sigaction pipe_action;
  const bool pipe_ignored = sigaction(SIGPIPE, nullptr, &pipe_action) == 0 &&
                            pipe_action.sa_handler == SIG_IGN;
  signal(SIGPIPE, SIG_IGN);
  const Options options = ParseArguments(argc, argv);
  for (const InputArgument& in : options.inputs) {
    // As a decompressor does: a document is never typed in.
    if (in.kind == InputArgument::Kind::kStandardInput &&
        isatty(STDIN_FILENO)) {
      std::fprintf(stderr,
                   "pagesfilter: a document is not read from a terminal; give "
                   "'-' a file or a pipe on standard input\n");
      return kExitUsage;
    }
  }

  // The lists are opened first: a list that cannot be read is a usage error.
  InputList inputs;
  std::vector<std::unique_ptr<ListReader>> lists;
  std::vector<int> list_fds;
  std::vector<std::pair<int, std::string>> list_files;  // fd, name
  bool several = options.inputs.size() > 1;
  for (const InputArgument& in : options.inputs) {
    switch (in.kind) {
      case InputArgument::Kind::kStandardInput:
        inputs.AddStandardInput();
        break;
      case InputArgument::Kind::kPath:
        inputs.AddPath(in.value);
        break;
      case InputArgument::Kind::kList: {
        several = true;
        int fd = STDIN_FILENO;
        if (in.value != "-") {
          fd = open(in.value.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
            UsageError("cannot read the list of documents " + Quoted(in.value) +
                       ": " + std::strerror(errno));
          }
          list_fds.push_back(fd);
        }
        list_files.emplace_back(fd, in.value);
        lists.push_back(std::make_unique<ListReader>(
            fd, options.null_separated ? '\0' : '\n', in.value));
        inputs.AddList(lists.back().get());
        break;
      }
    }
  }

  const LibraryLocation where = LocateFilterLibrary(options.library);
  if (where.path.empty()) {
    std::fprintf(
        stderr,
        "pagesfilter: the filter library libpagesfilter.so was not found; looked for it in:\n%s",
        LibrarySearchDescription().c_str());
    return kExitSomeFailed;
  }
  std::string load_error;
  const std::unique_ptr<FilterLibrary> filter =
      FilterLibrary::Load(where.path, &load_error);
  if (!filter) {
    std::fprintf(stderr, "pagesfilter: %s (found through %s)\n",
                 load_error.c_str(), where.rule.c_str());
    return kExitSomeFailed;
  }

  // Directories named on the command line are searched now: their
  // documents count towards the total from the start.
  inputs.Prepare();
  for (const InputArgument& in : options.inputs) {
    std::error_code ec;
    if (in.kind == InputArgument::Kind::kPath && !HasDocumentSuffix(in.value) &&
        std::filesystem::is_directory(in.value, ec))
      several = true;
  }

  const int jobs = EffectiveJobs(options.jobs, Cores(), inputs.KnownTotal());

  // The run can start: now the output may be made. No output may be one of
  // the inputs, which it would replace: every input known now is compared
  // with the outputs known now before anything is made; inputs and outputs
  // that come later are compared as they come.
  SameFileCheck same_files;
  const auto input_phrase = [](const InputEntry& entry) {
    return entry.kind == InputEntry::Kind::kStandardInput
               ? std::string("standard input")
               : "the input " + Quoted(entry.path);
  };
  const auto add_known_inputs = [&]() -> std::optional<std::string> {
    std::optional<std::string> clash;
    for (const auto& [fd, name] : list_files) {
      if (const auto id = IdentityOfDescriptor(fd); id && !clash) {
        const std::string phrase =
            name == "-" ? std::string("standard input")
                        : "the list of documents " + Quoted(name);
        if (const auto out = same_files.AddInput(*id, phrase))
          clash = *out + " and " + phrase;
      }
    }
    inputs.ForEachKnown([&](const InputEntry& entry, bool) {
      if (clash) return;
      std::optional<FileIdentity> id;
      if (entry.kind == InputEntry::Kind::kDocument)
        id = IdentityOf(entry.path);
      if (entry.kind == InputEntry::Kind::kStandardInput)
        id = IdentityOfDescriptor(STDIN_FILENO);
      if (!id) return;
      if (const auto out = same_files.AddInput(*id, input_phrase(entry)))
        clash = *out + " and " + input_phrase(entry);
    });
    return clash;
  };
  const auto refuse_clash = [](const std::string& clash) {
    std::fprintf(stderr,
                 "pagesfilter: %s are one file; it is not written over\n",
                 clash.c_str());
    return kExitUsage;
  };

  int out_fd = STDOUT_FILENO;
  int dir_fd = -1;
  int out_dir_fd = -1;  // -o: the folder of the file
  std::unique_ptr<OutputFile> out_file;
  std::string output_name = "standard output";
  if (!options.output_dir.empty()) {
    if (mkdir(options.output_dir.c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "pagesfilter: cannot make the directory %s: %s\n",
                   Quoted(options.output_dir).c_str(), std::strerror(errno));
      return kExitSomeFailed;
    }
    dir_fd =
        open(options.output_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
      std::fprintf(stderr, "pagesfilter: cannot use the directory %s: %s\n",
                   Quoted(options.output_dir).c_str(), std::strerror(errno));
      return kExitSomeFailed;
    }
    struct stat dir_stat;
    if (fstat(dir_fd, &dir_stat) == 0) same_files.KeepInputs(dir_stat.st_dev);
    if (const auto clash = add_known_inputs()) return refuse_clash(*clash);
    // The names the documents known now will have, when no list comes
    // before them to take names first.
    OutputNames preview(options.format);
    std::optional<std::string> clash;
    inputs.ForEachKnown([&](const InputEntry& entry, bool after_list) {
      if (clash || after_list || entry.kind == InputEntry::Kind::kProblem)
        return;
      const std::string name = preview.Assign(entry);
      struct stat st;
      if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode))
        return;
      const std::string phrase =
          "the output " + Quoted(options.output_dir + "/" + name);
      if (const auto in =
              same_files.AddOutput(FileIdentity{st.st_dev, st.st_ino}, phrase))
        clash = phrase + " and " + *in;
    });
    if (clash) return refuse_clash(*clash);
  } else if (!options.output_file.empty()) {
    output_name = Quoted(options.output_file);
    std::string name, error;
    if (!OpenOutputFolder(options.output_file, &out_dir_fd, &name, &error)) {
      std::fprintf(stderr, "pagesfilter: cannot write %s: %s\n",
                   output_name.c_str(), error.c_str());
      return kExitSomeFailed;
    }
    struct stat st;
    bool device = false;
    if (fstatat(out_dir_fd, name.c_str(), &st, 0) == 0) {
      same_files.AddOutput(FileIdentity{st.st_dev, st.st_ino},
                           "the output " + output_name);
      // A character device (/dev/null, a terminal) is written where it is,
      // as every tool writes it: it has no folder to hold a temporary file.
      device = S_ISCHR(st.st_mode);
    }
    if (const auto clash = add_known_inputs()) return refuse_clash(*clash);
    if (device) {
      out_fd = openat(out_dir_fd, name.c_str(),
                      O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      struct stat opened;
      if (out_fd < 0 || fstat(out_fd, &opened) != 0 ||
          !S_ISCHR(opened.st_mode) ||
          fcntl(out_fd, F_SETFL, fcntl(out_fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        std::fprintf(stderr, "pagesfilter: cannot write %s: %s\n",
                     output_name.c_str(),
                     out_fd < 0 ? std::strerror(errno) : "it is not a device");
        return kExitSomeFailed;
      }
    } else {
      ReserveTemporaryFiles(1);
      out_file = OutputFile::Create(out_dir_fd, name, &error);
      if (!out_file) {
        std::fprintf(stderr, "pagesfilter: cannot write %s: %s\n",
                     output_name.c_str(), error.c_str());
        return kExitSomeFailed;
      }
      out_fd = out_file->fd();
    }
  }
  if (dir_fd >= 0) ReserveTemporaryFiles(static_cast<size_t>(jobs) + 1);

  // Progress: on a terminal that is not where the output goes, unless told.
  const bool output_on_terminal =
      dir_fd < 0 && SameTerminal(out_fd, STDERR_FILENO) && isatty(out_fd);
  bool progress_on = isatty(STDERR_FILENO) != 0 && !output_on_terminal;
  if (options.progress == Choice::kOn) progress_on = true;
  if (options.progress == Choice::kOff || options.quiet) progress_on = false;
  Progress progress(
      progress_on,
      progress_on && dir_fd < 0 && SameTerminal(out_fd, STDERR_FILENO), inputs);
  if (progress_on || dir_fd >= 0 || out_file) {
    HandleUnlessIgnored(SIGINT, CleanUpAndDie);
    HandleUnlessIgnored(SIGTERM, CleanUpAndDie);
    HandleUnlessIgnored(SIGHUP, CleanUpAndDie);
  }

  std::atomic<bool> stop{false};
  FatalError fatal;
  FdSink out(out_fd, &stop);
  out.before_write = [&] { progress.BeforeOutput(); };
  out.after_write = [&](std::string_view bytes) {
    progress.AfterOutput(bytes);
  };

  ReadOptions read_options;
  read_options.max_xml_size = options.max_xml_size;
  read_options.trace_all_routines = options.format == OutputFormat::kTrace;
  read_options.cancel = &stop;
  read_options.document_order = options.document_order;
  WriterOptions writer_options;
  writer_options.show_ghost = options.show_ghost;
  writer_options.reading_order = !options.document_order;

  const bool show_names = options.format == OutputFormat::kText && dir_fd < 0 &&
                          (options.filenames == Choice::kOn ||
                           (options.filenames == Choice::kAuto && several));

  OutputNames names(options.format);
  std::mutex names_mutex;
  std::map<size_t, std::string> file_names;  // --output-dir, by index

  const ProcessFn process = [&](size_t index, const InputEntry& entry,
                                OutputSink& batch_sink) {
    OutputSink* sink = &batch_sink;
    // A run that stops (a failure elsewhere) starts nothing more.
    if (stop.load()) return DocumentOutcome{false, "the run stopped"};
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<FdSink> file_sink;
    std::string file_name;
    if (dir_fd >= 0) {
      {
        std::lock_guard<std::mutex> lock(names_mutex);
        file_name = file_names[index];
      }
      // Never through a link, never into a pipe or a device: the file is
      // the directory's own, and made whole before it has its name.
      std::string error;
      file = OutputFile::Create(dir_fd, file_name, &error);
      if (!file) {
        fatal.Set("cannot make " +
                      Quoted(options.output_dir + "/" + file_name) + ": " +
                      error,
                  EIO);
        stop = true;
        return DocumentOutcome{false, error};
      }
      file_sink = std::make_unique<FdSink>(file->fd(), &stop);
      sink = file_sink.get();
    }
    std::unique_ptr<NamedDocumentSink> named_sink;
    if (show_names) {
      named_sink = std::make_unique<NamedDocumentSink>(
          *sink, "\n==> " + DisplayName(entry.path) + " <==\n");
      sink = named_sink.get();
    }
    std::unique_ptr<DocumentWriter> writer =
        MakeWriter(options.format, writer_options, *sink);
    writer->BeginDocument(entry.path);
    ReadResult result;
    int spool = -1;
    bool readable = true;
    std::string read_path = entry.path;
    if (entry.kind == InputEntry::Kind::kStandardInput) {
      // A zip is read from its end: standard input is kept in a file first.
      spool = SpoolToTemporaryFile(STDIN_FILENO, options.max_xml_size,
                                   &result.message);
      readable = spool >= 0;
      read_path = "/proc/self/fd/" + std::to_string(spool);
    }
    if (readable) {
      result = ReadDocument(*filter, read_path, read_options,
                            writer->WantsCalls() ? nullptr : writer.get(),
                            writer->WantsCalls() ? writer.get() : nullptr);
    }
    if (spool >= 0) close(spool);
    DocumentOutcome outcome;
    outcome.ok = result.ok;
    outcome.message = result.message;
    // What the writer could not place is lost text too, and said so.
    if (const std::string loss = writer->LossMessage(); !loss.empty()) {
      outcome.message = outcome.ok ? loss : outcome.message + "; also, " + loss;
      outcome.ok = false;
    }
    writer->EndDocument(outcome);
    if (file) {
      // Only a whole file takes its name: one cut short by a failed write or
      // a stopped run is removed.
      std::string error;
      if (const int e = file_sink->error(); e != 0) {
        error = std::strerror(e);
      } else if (stop.load()) {
        file->Discard();
      } else {
        file->Commit(&error);
      }
      if (!error.empty()) {
        file->Discard();
        fatal.Set("writing " + Quoted(options.output_dir + "/" + file_name) +
                      " failed: " + error,
                  EIO);
        stop = true;
      }
    }
    return outcome;
  };

  // An input or an output that comes now and is one file with one of the
  // other side stops the run; what was not whole is removed.
  std::optional<std::string> late_clash;  // under the batch's lock
  const auto on_start = [&](size_t index, const InputEntry& entry) {
    if (entry.kind == InputEntry::Kind::kProblem || late_clash) {
      progress.Started(index, entry);
      return;
    }
    const std::optional<FileIdentity> id =
        entry.kind == InputEntry::Kind::kStandardInput
            ? IdentityOfDescriptor(STDIN_FILENO)
            : IdentityOf(entry.path);
    if (id) {
      if (const auto output = same_files.AddInput(*id, input_phrase(entry)))
        late_clash = *output + " and " + input_phrase(entry);
    }
    if (dir_fd >= 0 && !late_clash) {
      std::lock_guard<std::mutex> lock(names_mutex);
      const std::string name = names.Assign(entry);
      file_names[index] = name;
      struct stat st;
      if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        const std::string phrase =
            "the output " + Quoted(options.output_dir + "/" + name);
        if (const auto in = same_files.AddOutput(
                FileIdentity{st.st_dev, st.st_ino}, phrase))
          late_clash = phrase + " and " + *in;
      }
    }
    if (late_clash) stop = true;
    progress.Started(index, entry);
  };

  const DoneFn done = [&](size_t index, const InputEntry& entry,
                          const DocumentOutcome& outcome) {
    if (dir_fd >= 0) {
      std::lock_guard<std::mutex> lock(names_mutex);
      file_names.erase(index);
    }
    if (!outcome.ok && !options.quiet) {
      progress.Clear();
      std::fprintf(stderr, "pagesfilter: %s: %s\n",
                   DisplayName(entry.path).c_str(),
                   OneLine(outcome.message).c_str());
    }
    progress.Finished(index, entry);
  };

  BatchOptions batch;
  batch.jobs = jobs;
  batch.stop = &stop;
  batch.on_start = on_start;
  batch.on_fewer_jobs = [&](int started, int wanted, int error) {
    if (options.quiet) return;
    std::fprintf(
        stderr,
        "pagesfilter: only %d of %d threads could be started (%s); reading with %d\n",
        started, wanted, std::strerror(error), started);
  };
  NameLineSpacing spaced_out(out);
  const size_t failures = RunBatch(inputs, process, done, spaced_out, batch);
  progress.Clear();

  for (const int fd : list_fds) close(fd);
  if (dir_fd >= 0) close(dir_fd);
  int out_error = out.error();
  if (out_file) {
    // The file takes its name only when whole.
    std::string error;
    if (out_error != 0 || fatal.set() || late_clash) {
      out_file->Discard();
    } else if (!out_file->Commit(&error)) {
      std::fprintf(stderr, "pagesfilter: writing to %s failed: %s\n",
                   output_name.c_str(), error.c_str());
      return kExitSomeFailed;
    }
  }
  if (out_dir_fd >= 0) close(out_dir_fd);
  if (late_clash) return refuse_clash(*late_clash);
  if (out_error == 0 && fatal.set()) out_error = fatal.error();
  if (out_error == EPIPE && !pipe_ignored) {
    // The reader has gone: end as a program killed by the closed pipe, as
    // the usual tools do, but only now that everything is closed. With
    // SIGPIPE ignored by the parent, it is a failed write like another.
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    return 128 + SIGPIPE;
  }
  if (out.failed() || (out_fd != STDOUT_FILENO && out_error != 0)) {
    std::fprintf(stderr, "pagesfilter: writing to %s failed: %s\n",
                 output_name.c_str(), std::strerror(out_error));
    return kExitSomeFailed;
  }
  if (fatal.set()) {
    std::fprintf(stderr, "pagesfilter: %s\n", fatal.message().c_str());
    return kExitSomeFailed;
  }
  return failures == 0 ? kExitAllRead : kExitSomeFailed;
}

int main(int argc, char** argv) {
  // Memory that runs out anywhere outside a document's own reading (which
  // fails that document alone) ends the run with one clear message.
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteAll(STDERR_FILENO, "pagesfilter: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pagesfilter: %s\n", e.what());
  }
  return kExitSomeFailed;
}
