// batch.h: many documents, several at once, output in input order.
#ifndef PAGES_HOST_BATCH_H
#define PAGES_HOST_BATCH_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/output_sink.h"
#include "host/writers.h"

namespace pages::host {

// True for a path whose last component ends in ".pages", whatever the case
// (".PAGES", ".Pages"): a document, be it a zip package or a directory
// bundle.
bool HasDocumentSuffix(const std::string& path);

// What is said of a directory that is searched and holds no document, and
// by a reader of single paths (the Python module) of a folder that is not
// a document.
inline constexpr char kNoDocumentsFound[] = "no documents found";

// One thing the batch hands out, in input order.
struct InputEntry {
  enum class Kind {
    kDocument,       // a document path
    kStandardInput,  // "-": one document read from standard input
    kProblem,        // not a document: a path that could not be searched
  };
  std::string path;
  Kind kind = Kind::kDocument;
  std::string problem;         // kProblem: the message for a person
  size_t document_number = 0;  // documents before this one (set by the batch)
};

// What a search of a directory gives, in order: the documents under it
// (searched to any depth in name order) and, where they were met, the
// directories that could not be read. A directory named *.pages is a
// document and is not searched; links to directories are not followed, so a
// loop of links cannot trap the search. An entry named *.pages that is
// neither a file nor a folder (a dangling link, a pipe) is handed out as a
// document too, so that reading it tells what is wrong with it.
// A directory that holds no document and had nothing unreadable gives one
// problem entry, kNoDocumentsFound.
std::vector<InputEntry> SearchDirectory(const std::string& directory);

// The documents of SearchDirectory alone.
std::vector<std::string> FindDocuments(const std::string& directory);

// Reads the paths of a list (--files-from) from a file descriptor, one per
// line ("\n", a "\r" before it dropped) or one per NUL. Reads only what is
// there: a path is handed out as soon as its end arrives. While waiting it
// looks at the stop flag every tenth of a second and gives up once set.
// Each byte is looked at once, and no more than a path's length of a line
// is kept: a line longer than any path (kMaxPath bytes) is passed over to
// its end and handed out as overlong, with its first bytes and its length.
class ListReader {
 public:
  // The longest path a line may hold, in bytes (PATH_MAX less its NUL).
  static constexpr size_t kMaxPath = 4095;
  // The bytes of an overlong line that are kept to show it.
  static constexpr size_t kShownBytes = 100;

  // name is the list's name for messages ("-" for standard input).
  ListReader(int fd, char separator, std::string name = "-")
      : fd_(fd), separator_(separator), name_(std::move(name)) {}
  // The next path (empty ones are skipped); false at the end of the list, on
  // a read error or once *stop is set. After an overlong line, path holds
  // its first kShownBytes bytes and overlong() is true.
  bool Next(std::string& path, const std::atomic<bool>* stop);

  // Of the line Next() last handed out: whether it was overlong, its
  // number (from 1) and its length in bytes.
  bool overlong() const { return overlong_; }
  uint64_t line() const { return line_; }
  uint64_t overlong_length() const { return overlong_length_; }
  const std::string& name() const { return name_; }
  char separator() const { return separator_; }

  // For a list that is a regular file: the number of paths it holds from
  // where the reading stands to its end (lines of nothing but a "\r"
  // left out, an overlong line counted as one), read without moving the
  // reading; nullopt for a pipe or a terminal, whose end is not there yet,
  // or when the file cannot be read.
  std::optional<uint64_t> CountAhead() const;

 private:
  // Hands out the line [start_, end) and moves past it and its separator.
  bool TakeLine(size_t end, bool has_separator, std::string& path);

  int fd_;
  char separator_;
  std::string name_;
  std::string buffer_;
  size_t start_ = 0;    // where the line being read begins in buffer_
  size_t scanned_ = 0;  // no separator in [start_, scanned_)
  bool end_ = false;
  bool skipping_ = false;  // inside an overlong line, its head kept below
  std::string head_;
  uint64_t skipped_ = 0;  // bytes of the overlong line so far
  uint64_t line_ = 0;
  bool overlong_ = false;
  uint64_t overlong_length_ = 0;
};

// Hands out the inputs in the order they were given: a directory that is not
// itself a document is searched, any other path is a document (a missing one
// fails with its own message later). A list is read as it is needed, so paths
// can stream in on standard input while the first documents are read.
class InputList {
 public:
  void AddPath(std::string path);
  void AddStandardInput();
  // reader must outlive the list.
  void AddList(ListReader* reader);
  // Searches the directories given as paths now, so that the number of
  // documents is known before the first is read when there is no list.
  void Prepare();
  // The next entry; false when there is none left or the stop flag is set.
  bool Next(InputEntry& entry);
  // Calls fn, in input order, for each entry resolved so far that Next()
  // has not handed out (after Prepare(): every one but those of lists);
  // after_list tells whether a list comes before it.
  void ForEachKnown(const std::function<void(const InputEntry& entry,
                                             bool after_list)>& fn) const;
  // The number of documents (problems aside) once every list has ended.
  std::optional<size_t> KnownTotal() const {
    const long long t = total_.load();
    if (t < 0) return std::nullopt;
    return static_cast<size_t>(t);
  }
  // The total once known; before that, when every list not yet at its end
  // is a regular file, the documents so far and a document for each path
  // still in those lists (a path that turns out to be a directory adds
  // what it holds once searched); else nullopt. For a person to read:
  // the jobs are never fitted to it.
  std::optional<size_t> ExpectedTotal() const {
    const long long t = expected_.load();
    if (t < 0) return std::nullopt;
    return static_cast<size_t>(t);
  }
  void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }

 private:
  struct Item {
    std::vector<InputEntry> entries;  // resolved: paths and searches
    ListReader* list = nullptr;
    // A regular file's list: the paths counted ahead, and those taken.
    std::optional<uint64_t> counted;
    uint64_t taken = 0;
  };
  std::vector<InputEntry> Resolve(std::string path) const;
  void CountResolved(const std::vector<InputEntry>& entries);
  void UpdateTotal();

  std::vector<Item> items_;
  size_t next_item_ = 0;
  size_t next_entry_ = 0;
  bool prepared_ = false;
  std::vector<InputEntry> from_list_;  // what the last list line gave
  size_t next_from_list_ = 0;
  size_t documents_ = 0;   // counted so far among resolved entries
  size_t open_lists_ = 0;  // lists not yet at their end
  std::atomic<long long> total_{-1};
  std::atomic<long long> expected_{-1};
  const std::atomic<bool>* stop_ = nullptr;
};

// A new unnamed file in $TMPDIR (/tmp when unset or empty), open for reading
// and writing, gone when closed: O_TMPFILE, or a mkstemp name unlinked at
// once. -1 with errno set on failure.
int OpenTemporaryFile();

// Copies what fd gives up to its end into a new temporary file and answers
// that file, at offset 0. -1 with *error set when the copy holds more than
// limit bytes or a read or write fails.
int SpoolToTemporaryFile(int fd, uint64_t limit, std::string* error);

// Writes to a file descriptor, every byte or a failure. The first failure is
// kept with its errno; later writes do nothing. A failure also sets the
// stop flag, when one is given, so that the batch stops.
class FdSink : public OutputSink {
 public:
  explicit FdSink(int fd, std::atomic<bool>* stop = nullptr)
      : fd_(fd), stop_(stop) {}
  void Write(std::string_view bytes) override;
  // Through sendfile: the kernel copies the range. 0 for a descriptor it
  // cannot copy to (a terminal, a file opened to append), which is then
  // written the ordinary way.
  uint64_t WriteFileRange(int fd, uint64_t offset, uint64_t length) override;
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }  // errno of the first failure, or 0
  // Called before and after bytes reach the descriptor (for the progress
  // line that shares a terminal with the output). After a file range,
  // written holds the last byte written of it alone.
  std::function<void()> before_write;
  std::function<void(std::string_view written)> after_write;

 private:
  int fd_;
  std::atomic<bool>* stop_;
  int error_ = 0;
};

struct BatchOptions {
  int jobs = 1;       // documents read at once
  size_t window = 0;  // documents started but not yet written; 0: 2 * jobs + 1
  // Output of a waiting document beyond this many bytes goes to an unnamed
  // temporary file instead of memory.
  size_t memory_per_document = 4u << 20;
  // Set by anyone (a sink that failed): no more inputs are taken, waiting
  // output is dropped, and nothing more is reported. May be null.
  std::atomic<bool>* stop = nullptr;
  // Called in input order, under the batch's lock, as each entry is taken,
  // before it is read.
  std::function<void(size_t index, const InputEntry& entry)> on_start;
  // Called once, before any reading, when fewer threads than jobs could be
  // started: the batch goes on with started (at least 1, the calling
  // thread); error is the errno of the refusal.
  std::function<void(int started, int wanted, int error)> on_fewer_jobs;
};

// The number of threads worth starting for requested jobs (0: automatic,
// the cores): at least 1, at most 4 times the cores, and never more than the
// documents when their number is known.
int EffectiveJobs(int requested, unsigned cores, std::optional<size_t> known);

// Reads one document into sink; runs on a worker thread. index counts from 0
// in input order.
using ProcessFn = std::function<DocumentOutcome(
    size_t index, const InputEntry& entry, OutputSink& sink)>;
// Called in input order, under the batch's lock, once an entry's output has
// been written. A kProblem entry comes here without being processed, with
// outcome.ok false and the problem as its message.
using DoneFn = std::function<void(size_t index, const InputEntry& entry,
                                  const DocumentOutcome& outcome)>;

// Runs process over every input on options.jobs threads (fewer when the
// system refuses to start more; see on_fewer_jobs). The document
// first in order writes straight to out as it goes; the others' output waits
// (at most options.window of them) and is written when their turn comes.
// Answers the number of entries that failed, problems included. A process
// that throws std::bad_alloc fails its entry as "out of memory"; memory
// that runs out elsewhere stops the batch and RunBatch throws
// std::bad_alloc once every thread has ended.
size_t RunBatch(InputList& inputs, const ProcessFn& process, const DoneFn& done,
                OutputSink& out, const BatchOptions& options);

}  // namespace pages::host

#endif  // PAGES_HOST_BATCH_H
