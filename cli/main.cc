// pagesfilter: the text, properties, HTML or host routine trace of Pages
// documents of the XML generation, read through the filter library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/document_run.h"
#include "cli/fatal_error.h"
#include "cli/library_search.h"
#include "cli/name_lines.h"
#include "cli/options.h"
#include "cli/output_files.h"
#include "cli/output_target.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "embed/api_reader.h"
#include "host/batch.h"
#include "host/host.h"
#include "host/quote.h"

#ifndef PAGES_HOST_VERSION
#define PAGES_HOST_VERSION "0"
#endif

namespace {

using namespace pages::cli;
using namespace pages::host;
using pages::embed::LoadFilterForApi;

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// stdout is only used by --help and --version; a failed write must not pass
// for success there either.
int FinishStandardOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pagesfilter: writing to standard output failed: %s\n",
                 std::strerror(errno));
    return kExitSomeFailed;
  }
  return kExitAllRead;
}

std::string Quoted(const std::string& path) { return QuotedName(path); }

int Main(int argc, char** argv) {
  // A closed pipe is an error of a write, seen and handled where it happens,
  // not a signal that ends the program in the middle of a file. Whether the
  // parent had it ignored decides how the run ends on one.
  struct sigaction pipe_action;
  const bool pipe_ignored = sigaction(SIGPIPE, nullptr, &pipe_action) == 0 &&
                            pipe_action.sa_handler == SIG_IGN;
  signal(SIGPIPE, SIG_IGN);
  const ParsedArguments parsed = ParseArguments(argc, argv);
  switch (parsed.action) {
    case ParsedArguments::Action::kHelp:
      std::fputs(HelpText(Cores(), ToolLibrarySearchDescription()).c_str(),
                 stdout);
      return FinishStandardOutput();
    case ParsedArguments::Action::kVersion:
      std::printf("pagesfilter %s\n", PAGES_HOST_VERSION);
      return FinishStandardOutput();
    case ParsedArguments::Action::kUsageError:
      std::fprintf(stderr, "pagesfilter: %s\nTry 'pagesfilter --help'.\n",
                   parsed.error.c_str());
      return kExitUsage;
    case ParsedArguments::Action::kRun:
      break;
  }
  const Options& options = parsed.options;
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
            std::fprintf(stderr,
                         "pagesfilter: cannot read the list of documents "
                         "%s: %s\nTry 'pagesfilter --help'.\n",
                         Quoted(in.value).c_str(), std::strerror(errno));
            return kExitUsage;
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

  const LibraryLocation where = LocateToolFilter(options.library);
  if (where.path.empty()) {
    std::fprintf(
        stderr,
        "pagesfilter: the filter library libpagesfilter.so was not found; looked for it in:\n%s",
        ToolLibrarySearchDescription().c_str());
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
  // The same filter for the embedding API, which reads every form but the
  // trace.
  if (const std::string api_error = LoadFilterForApi(where.path);
      !api_error.empty()) {
    std::fprintf(stderr, "pagesfilter: %s (found through %s)\n",
                 api_error.c_str(), where.rule.c_str());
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
  OutputTarget target;
  if (const int status =
          OpenOutputTarget(options, inputs, list_files, same_files, &target);
      status != 0)
    return status;
  const int out_fd = target.out_fd;
  const int dir_fd = target.dir_fd;
  if (dir_fd >= 0) ReserveTemporaryFiles(static_cast<size_t>(jobs) + 1);

  // Progress: on a terminal that is not where the output goes, unless told.
  const bool output_on_terminal =
      dir_fd < 0 && SameTerminal(out_fd, STDERR_FILENO) && isatty(out_fd);
  bool progress_on = isatty(STDERR_FILENO) != 0 && !output_on_terminal;
  if (options.progress == Choice::kOn) progress_on = true;
  if (options.progress == Choice::kOff || options.quiet) progress_on = false;
  Progress::Settings progress_settings;
  progress_settings.enabled = progress_on;
  progress_settings.shares_terminal =
      progress_on && dir_fd < 0 && SameTerminal(out_fd, STDERR_FILENO);
  progress_settings.fd = STDERR_FILENO;
  Progress progress(progress_settings,
                    [&inputs] { return inputs.ExpectedTotal(); });
  if (progress_on || dir_fd >= 0 || target.out_file) {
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

  const bool show_names = options.format == OutputFormat::kText && dir_fd < 0 &&
                          (options.filenames == Choice::kOn ||
                           (options.filenames == Choice::kAuto && several));
  DocumentRun run(options, *filter, dir_fd, show_names, same_files, progress,
                  fatal, stop);

  BatchOptions batch;
  batch.jobs = jobs;
  batch.stop = &stop;
  batch.on_start = [&](size_t index, const InputEntry& entry) {
    run.Started(index, entry);
  };
  batch.on_fewer_jobs = [&](int started, int wanted, int error) {
    if (options.quiet) return;
    std::fprintf(
        stderr,
        "pagesfilter: only %d of %d threads could be started (%s); reading with %d\n",
        started, wanted, std::strerror(error), started);
  };
  NameLineSpacing spaced_out(out);
  const size_t failures = RunBatch(
      inputs,
      [&](size_t index, const InputEntry& entry, OutputSink& sink) {
        return run.Process(index, entry, sink);
      },
      [&](size_t index, const InputEntry& entry,
          const DocumentOutcome& outcome) { run.Done(index, entry, outcome); },
      spaced_out, batch);
  progress.Clear();

  for (const int fd : list_fds) close(fd);
  if (dir_fd >= 0) close(dir_fd);
  int out_error = out.error();
  const std::optional<std::string>& late_clash = run.late_clash();
  if (target.out_file) {
    // The file takes its name only when whole.
    std::string error;
    if (out_error != 0 || fatal.set() || late_clash) {
      target.out_file->Discard();
    } else if (!target.out_file->Commit(&error)) {
      std::fprintf(stderr, "pagesfilter: writing to %s failed: %s\n",
                   target.output_name.c_str(), error.c_str());
      return kExitSomeFailed;
    }
  }
  if (target.out_dir_fd >= 0) close(target.out_dir_fd);
  if (late_clash) return RefuseClash(*late_clash);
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
                 target.output_name.c_str(), std::strerror(out_error));
    return kExitSomeFailed;
  }
  if (fatal.set()) {
    std::fprintf(stderr, "pagesfilter: %s\n", fatal.message().c_str());
    return kExitSomeFailed;
  }
  return failures == 0 ? kExitAllRead : kExitSomeFailed;
}

}  // namespace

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
