// document_run.h: what the batch does with each document of the tool's
// run: names its file (--output-dir), checks that it is none of the
// outputs, reads it into its writer and says how it ended.
#ifndef PAGES_CLI_DOCUMENT_RUN_H
#define PAGES_CLI_DOCUMENT_RUN_H

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cli/fatal_error.h"
#include "cli/options.h"
#include "cli/output_files.h"
#include "cli/output_names.h"
#include "cli/progress.h"
#include "host/batch.h"
#include "host/host.h"

namespace pages::cli {

class DocumentRun {
 public:
  // dir_fd: the folder of --output-dir, or -1. Everything given must
  // outlive the run.
  DocumentRun(const Options& options, const host::FilterLibrary& filter,
              int dir_fd, bool show_names, SameFileCheck& same_files,
              Progress& progress, FatalError& fatal, std::atomic<bool>& stop);

  // The batch's ProcessFn: reads the document into sink, or into its own
  // file in --output-dir.
  host::DocumentOutcome Process(size_t index, const host::InputEntry& entry,
                                host::OutputSink& sink);
  // The batch's on_start and DoneFn (under the batch's lock).
  void Started(size_t index, const host::InputEntry& entry);
  void Done(size_t index, const host::InputEntry& entry,
            const host::DocumentOutcome& outcome);

  // An input or output that came during the run and is one file with one
  // of the other side; the run stopped for it.
  const std::optional<std::string>& late_clash() const { return late_clash_; }

 private:
  // The writer's document read from entry into sink.
  host::DocumentOutcome Read(const host::InputEntry& entry,
                             host::OutputSink& sink);

  const Options& options_;
  const host::FilterLibrary& filter_;
  const int dir_fd_;
  const bool show_names_;
  SameFileCheck& same_files_;
  Progress& progress_;
  FatalError& fatal_;
  std::atomic<bool>& stop_;
  host::ReadOptions read_options_;
  host::WriterOptions writer_options_;
  OutputNames names_;
  std::mutex names_mutex_;
  std::map<size_t, std::string> file_names_;  // --output-dir, by index
  std::optional<std::string> late_clash_;     // under the batch's lock
};

}  // namespace pages::cli

#endif  // PAGES_CLI_DOCUMENT_RUN_H
