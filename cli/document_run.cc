// document_run.cc: each document of the tool's run.
#include "cli/document_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/name_lines.h"
#include "cli/output_target.h"
#include "cli/terminal.h"
#include "embed/api_reader.h"
#include "host/quote.h"

namespace pages::cli {

namespace {

std::string Quoted(const std::string& path) { return host::QuotedName(path); }

}  // namespace

DocumentRun::DocumentRun(const Options& options,
                         const host::FilterLibrary& filter, int dir_fd,
                         bool show_names, SameFileCheck& same_files,
                         Progress& progress, FatalError& fatal,
                         std::atomic<bool>& stop)
    : options_(options),
      filter_(filter),
      dir_fd_(dir_fd),
      show_names_(show_names),
      same_files_(same_files),
      progress_(progress),
      fatal_(fatal),
      stop_(stop),
      names_(options.format) {
  // Read hands read_options_ whole to the host library for the trace only; the API gets
  // max_xml_size and document_order as separate arguments. An option that both ways of reading
  // need must therefore be passed on in both places.
  read_options_.max_xml_size = options.max_xml_size;
  read_options_.trace_all_routines =
      options.format == host::OutputFormat::kTrace;
  // The host library's read watches the run's own stop flag through this pointer; the API read is
  // given the same flag as an argument.
  read_options_.cancel = &stop;
  read_options_.document_order = options.document_order;
  writer_options_.show_ghost = options.show_ghost;
  writer_options_.reading_order = !options.document_order;
}

// Reads one document and always begins and ends it in the writer, whether or not it could be read.
// Bytes go from the writer through the name line sink, when there is one, to batch_sink. Writer,
// sink and result are local to the call; no member is changed here.
host::DocumentOutcome DocumentRun::Read(const host::InputEntry& entry,
                                        host::OutputSink& batch_sink) {
  host::OutputSink* sink = &batch_sink;
  // Declared ahead of the writer, which is handed this sink: locals are destroyed in reverse
  // order, so the sink outlives the writer.
  std::unique_ptr<NamedDocumentSink> named_sink;
  if (show_names_) {
    named_sink = std::make_unique<NamedDocumentSink>(
        *sink, NameLine(host::DisplayName(entry.path)));
    sink = named_sink.get();
  }
  std::unique_ptr<host::DocumentWriter> writer =
      host::MakeWriter(options_.format, writer_options_, *sink);
  // The writer is told entry.path, not read_path, so a spooled standard input is not named after a
  // descriptor.
  writer->BeginDocument(entry.path);
  host::ReadResult result;
  int spool = -1;
  bool readable = true;
  std::string read_path = entry.path;
  if (entry.kind == host::InputEntry::Kind::kStandardInput) {
    // A zip is read from its end: standard input is kept in a file first.
    spool = host::SpoolToTemporaryFile(STDIN_FILENO, options_.max_xml_size,
                                       &result.message);
    // When spooling fails both reads are skipped, and the outcome is built from result as the
    // spool call left it.
    readable = spool >= 0;
    // With spool 7 this is /proc/self/fd/7, which opens the file through its descriptor. The
    // descriptor has to stay open until the read is over.
    read_path = "/proc/self/fd/" + std::to_string(spool);
  }
  if (readable && writer->WantsCalls()) {
    // The trace: every host routine call, which only the host library sees.
    result = host::ReadDocument(filter_, read_path, read_options_, nullptr,
                                writer.get());
  } else if (readable) {
    result = embed::ReadThroughApi(read_path, options_.max_xml_size,
                                   options_.document_order, *writer, stop_);
  }
  if (spool >= 0) close(spool);
  host::DocumentOutcome outcome;
  outcome.ok = result.ok;
  outcome.message = result.message;
  // What the writer could not place is lost text too, and said so.
  if (const std::string loss = writer->LossMessage(); !loss.empty()) {
    // A good read with a loss becomes a failure that carries the loss alone; a failed read with
    // message A and loss B reports "A; also, B". This is settled before EndDocument, so the writer
    // and the batch get the same outcome.
    outcome.message = outcome.ok ? loss : outcome.message + "; also, " + loss;
    outcome.ok = false;
  }
  writer->EndDocument(outcome);
  return outcome;
}

// Without an output folder the document goes to the batch's sink. With one, sink is left unused
// and the document gets its own file, under the name that Started stored for this index.
host::DocumentOutcome DocumentRun::Process(size_t index,
                                           const host::InputEntry& entry,
                                           host::OutputSink& sink) {
  // A run that stops (a failure elsewhere) starts nothing more.
  if (stop_.load()) return host::DocumentOutcome{false, "the run stopped"};
  if (dir_fd_ < 0) return Read(entry, sink);
  std::string file_name;
  {
    std::lock_guard<std::mutex> lock(names_mutex_);
    // Started must have stored the name already, as operator[] would add an empty one for a
    // missing index. The name is copied so that the lock is not held during the read.
    file_name = file_names_[index];
  }
  const std::string shown = Quoted(options_.output_dir + "/" + file_name);
  // Never through a link, never into a pipe or a device: the file is the
  // directory's own, and made whole before it has its name.
  std::string error;
  std::unique_ptr<OutputFile> file =
      OutputFile::Create(dir_fd_, file_name, &error);
  if (!file) {
    // The code is EIO whatever the cause, which the message gives. The main program takes EPIPE to
    // mean that the reader of the output has gone, and this is not that case.
    fatal_.Set("cannot make " + shown + ": " + error, EIO);
    stop_ = true;
    return host::DocumentOutcome{false, error};
  }
  host::FdSink file_sink(file->fd(), &stop_);
  const host::DocumentOutcome outcome = Read(entry, file_sink);
  // Only a whole file takes its name: one cut short by a failed write or a
  // stopped run is removed.
  if (const int e = file_sink.error(); e != 0) {
    error = std::strerror(e);
  } else if (stop_.load()) {
    // error stays empty here, so a stop that began elsewhere is not reported as a failed write to
    // this file.
    file->Discard();
  } else {
    // outcome.ok is not asked: a document that failed to read still gets its file, holding what
    // the writer made of the failure.
    file->Commit(&error);
  }
  if (!error.empty()) {
    // Reached after a failed write as well as a failed Commit.
    file->Discard();
    fatal_.Set("writing " + shown + " failed: " + error, EIO);
    stop_ = true;
  }
  return outcome;
}

// Compares the document with the outputs known so far and, for --output-dir, fixes its file name
// and compares that file with the inputs known so far. A problem entry has nothing to compare, and
// after one clash no more names are given out.
void DocumentRun::Started(size_t index, const host::InputEntry& entry) {
  if (entry.kind == host::InputEntry::Kind::kProblem || late_clash_) {
    progress_.Started(index, entry);
    return;
  }
  // Standard input has no path to look up, so its identity comes from the descriptor. An entry
  // without an identity is not compared.
  const std::optional<FileIdentity> id =
      entry.kind == host::InputEntry::Kind::kStandardInput
          ? IdentityOfDescriptor(STDIN_FILENO)
          : IdentityOf(entry.path);
  if (id) {
    if (const auto output = same_files_.AddInput(*id, InputPhrase(entry)))
      late_clash_ = *output + " and " + InputPhrase(entry);
  }
  if (dir_fd_ >= 0 && !late_clash_) {
    std::lock_guard<std::mutex> lock(names_mutex_);
    const std::string name = names_.Assign(entry);
    file_names_[index] = name;
    struct stat st;
    // Only a regular file already standing under the name can be one of the inputs. Device and
    // inode are compared, so a hard link to an input is found too. A symbolic link is not followed
    // and so fails S_ISREG; a name not yet taken makes fstatat fail, and there is nothing to
    // compare.
    if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      const std::string phrase =
          "the output " + Quoted(options_.output_dir + "/" + name);
      if (const auto in =
              same_files_.AddOutput(FileIdentity{st.st_dev, st.st_ino}, phrase))
        late_clash_ = phrase + " and " + *in;
    }
  }
  // Process tests this flag before it makes a file, so a clashing output is not touched.
  if (late_clash_) stop_ = true;
  progress_.Started(index, entry);
}

void DocumentRun::Done(size_t index, const host::InputEntry& entry,
                       const host::DocumentOutcome& outcome) {
  if (dir_fd_ >= 0) {
    std::lock_guard<std::mutex> lock(names_mutex_);
    // The name is needed only until the document is done. Erasing an index that never got a name,
    // as for a problem entry, does nothing.
    file_names_.erase(index);
  }
  if (!outcome.ok && !options_.quiet) {
    // The progress line is taken away first, or the message would be written onto it.
    progress_.Clear();
    std::fprintf(stderr, "pagesfilter: %s: %s\n",
                 host::DisplayName(entry.path).c_str(),
                 OneLine(outcome.message).c_str());
  }
  progress_.Finished(index, entry);
}

}  // namespace pages::cli
