// pagesfilter: the text, properties, HTML or host routine trace of Pages
// documents of the XML generation, read through the filter library.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "host.h"
#include "writers.h"

#ifndef PAGES_HOST_VERSION
#define PAGES_HOST_VERSION "0"
#endif

namespace {

using namespace pages::host;

constexpr int kExitAllRead = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

void PrintHelp() {
  std::printf(
      "Usage: pagesfilter [OPTION]... FILE|DIRECTORY...\n"
      "Prints the text of Pages documents of the XML generation (Pages '05 to "
      "'09).\n"
      "A directory is searched for documents (*.pages files and bundles).\n"
      "\n"
      "Output (plain UTF-8 text when none is given):\n"
      "      --json              one JSON object per document, one per line\n"
      "      --html              a standalone HTML page per document\n"
      "      --trace             every host routine call, one per line\n"
      "      --ghost             include ghost (placeholder) text in text and "
      "\"text\"\n"
      "\n"
      "Input and work:\n"
      "      --files-from FILE   read document paths from FILE, one a line; - "
      "for stdin\n"
      "  -j, --jobs N            read N documents at once (default: %u, the "
      "cores);\n"
      "                          output stays in input order\n"
      "      --max-xml-size N    refuse document XML larger than N bytes (K, "
      "M, G\n"
      "                          suffixes allowed; default 1G)\n"
      "      --library PATH      the filter library to load\n"
      "  -h, --help              this text\n"
      "  -V, --version           the version\n"
      "\n"
      "The filter library is the first of:\n%s"
      "\n"
      "Exit status: 0 when every document was read, 1 when any failed, 2 for "
      "a\n"
      "usage error. Messages go to standard error, naming the file; progress "
      "too,\n"
      "when standard error is a terminal.\n",
      std::max(1u, std::thread::hardware_concurrency()),
      LibrarySearchDescription().c_str());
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

struct Options {
  OutputFormat format = OutputFormat::kText;
  bool format_given = false;
  bool show_ghost = false;
  int jobs = 0;
  uint64_t max_xml_size = uint64_t{1} << 30;
  std::string library;
  std::vector<std::string> paths;
  std::vector<std::string> lists;
};

Options ParseArguments(int argc, char** argv) {
  Options o;
  bool options_done = false;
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
      if (arg == "-")
        UsageError("'-' is not a document; use --files-from - to read paths");
      o.paths.push_back(arg);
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
    } else if (arg.size() > 2 && arg[1] == 'j') {
      value = arg.substr(2);
      arg = "-j";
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
    } else if (arg == "--files-from") {
      o.lists.push_back(take_value());
    } else if (arg == "-j" || arg == "--jobs") {
      unsigned long long n = 0;
      const std::string v = take_value();
      if (!ParseCount(v, 1024, &n) ||
          v.find_first_not_of("0123456789") != std::string::npos) {
        UsageError("-j needs a number of jobs from 1 to 1024, not '" + v + "'");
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
    } else {
      UsageError("unknown option '" + std::string(argv[i]) + "'");
    }
  }
  if (o.paths.empty() && o.lists.empty()) UsageError("no document given");
  if (o.jobs == 0)
    o.jobs =
        static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArguments(argc, argv);

  InputList inputs;
  std::vector<std::unique_ptr<std::ifstream>> list_files;
  for (const std::string& list : options.lists) {
    if (list == "-") {
      inputs.AddListStream(&std::cin);
      continue;
    }
    auto file = std::make_unique<std::ifstream>(list);
    if (!*file) UsageError("cannot read the list of documents '" + list + "'");
    inputs.AddListStream(file.get());
    list_files.push_back(std::move(file));
  }
  for (const std::string& path : options.paths) inputs.AddPath(path);

  const LibraryLocation where = LocateFilterLibrary(options.library);
  if (where.path.empty()) {
    std::fprintf(stderr,
                 "pagesfilter: the filter library libpagesfilter.so was not "
                 "found; looked "
                 "for it in:\n%s",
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

  ReadOptions read_options;
  read_options.max_xml_size = options.max_xml_size;
  read_options.trace_all_routines = options.format == OutputFormat::kTrace;
  WriterOptions writer_options;
  writer_options.show_ghost = options.show_ghost;

  const ProcessFn process = [&](size_t, const std::string& path,
                                OutputSink& sink) {
    std::unique_ptr<DocumentWriter> writer =
        MakeWriter(options.format, writer_options, sink);
    writer->BeginDocument(path);
    const ReadResult result =
        ReadDocument(*filter, path, read_options,
                     writer->WantsCalls() ? nullptr : writer.get(),
                     writer->WantsCalls() ? writer.get() : nullptr);
    DocumentOutcome outcome;
    outcome.ok = result.ok;
    outcome.message = result.message;
    writer->EndDocument(outcome);
    return outcome;
  };

  const bool progress = isatty(STDERR_FILENO) != 0;
  FileSink out(stdout);
  const DoneFn done = [&](size_t index, const std::string& path,
                          const DocumentOutcome& outcome) {
    // Messages leave in input order too, after the document's own output.
    std::fflush(stdout);
    if (progress) std::fputs("\r\033[K", stderr);
    if (!outcome.ok) {
      std::fprintf(stderr, "pagesfilter: %s: %s\n", SanitizeUtf8(path).c_str(),
                   outcome.message.c_str());
    }
    if (progress) {
      std::fprintf(stderr, "%zu done: %s", index + 1,
                   SanitizeUtf8(path).c_str());
      std::fflush(stderr);
    }
  };

  BatchOptions batch;
  batch.jobs = options.jobs;
  const size_t failures = RunBatch(inputs, process, done, out, batch);
  if (progress) std::fputs("\r\033[K", stderr);
  if (std::fflush(stdout) != 0 || out.failed()) {
    std::fprintf(stderr, "pagesfilter: writing the output failed: %s\n",
                 std::strerror(errno));
    return kExitSomeFailed;
  }
  return failures == 0 ? kExitAllRead : kExitSomeFailed;
}
