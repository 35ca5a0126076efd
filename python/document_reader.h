// document_reader.h: what the Python module does without Python. Finds and
// loads the filter relative to the module's own file, reads one document
// into memory (its properties, its paragraphs as the JSON form has them,
// its text as the text form prints it), and reads many documents on worker
// threads, handing them back in input order.
//
// Nothing here touches the interpreter, so the worker threads and a single
// read run without the GIL.
#ifndef PAGES_PYTHON_DOCUMENT_READER_H
#define PAGES_PYTHON_DOCUMENT_READER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "host.h"

namespace pages::python {

// The folder of the module's own file (links resolved); empty when it
// cannot be told. Computed once, at the first call.
const std::string& ModuleFolder();

// Finds libpagesfilter.so, first match wins: explicit_path (load_library())
// if not empty; the PAGESFILTER_LIBRARY environment variable; the module's
// own folder; the installed library folder relative to the module's folder;
// the build tree's filter when the module is its build tree's; the
// installed library folder.
host::LibraryLocation LocateFilterForModule(const std::string& explicit_path);

// The rule list above, one line per rule, as the tool's --help has its own.
std::string ModuleLibrarySearchDescription();

struct Run {
  std::string text;
  bool ghost = false;
};

struct Paragraph {
  std::vector<Run> runs;
  host::ParagraphPlace place;  // no part in stored order
};

struct DocumentData {
  std::string file;  // the path as given, bytes
  std::vector<host::Property> properties;
  std::vector<Paragraph> paragraphs;
  std::string text;
  bool ok = true;
  std::string error;  // empty when ok
};

// How documents are read: show_ghost puts ghost text into text;
// document_order gives the body in stored order, without parts and cells.
struct ReadChoices {
  bool show_ghost = false;
  bool document_order = false;
};

// Reads the document at path; never throws for a document that cannot be
// read (ok == false, error set).
DocumentData ReadOne(const host::FilterLibrary& filter, const std::string& path,
                     const ReadChoices& choices,
                     const std::atomic<bool>* cancel);

// The name of read_many's worker threads (at most 15 characters).
inline constexpr const char kWorkerThreadName[] = "pagesfilter-job";

// Reads paths on up to jobs threads, at most a window of documents ahead
// of the one the caller waits for; Next() gives them in input order.
class OrderedReader {
 public:
  OrderedReader(std::shared_ptr<const host::FilterLibrary> filter,
                std::vector<std::string> paths, ReadChoices choices, int jobs);
  // Stops the workers (a document being read stops at its next stop point)
  // and waits for them.
  ~OrderedReader();
  OrderedReader(const OrderedReader&) = delete;
  OrderedReader& operator=(const OrderedReader&) = delete;

  // The next document in input order, waiting for it; nullopt after the
  // last. Not to be called from two threads at once.
  std::optional<DocumentData> Next();
  int threads() const { return static_cast<int>(workers_.size()); }

 private:
  void Work();
  // Claims the next unread index under the lock; false when none may be
  // taken now (wait is false) or ever.
  bool Claim(std::unique_lock<std::mutex>& lock, bool wait, size_t* index);

  const std::shared_ptr<const host::FilterLibrary> filter_;
  const std::vector<std::string> paths_;
  const ReadChoices choices_;
  const size_t window_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<DocumentData>> done_;
  size_t next_claim_ = 0;
  size_t next_out_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace pages::python

#endif  // PAGES_PYTHON_DOCUMENT_READER_H
