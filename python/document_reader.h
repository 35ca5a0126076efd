// document_reader.h: what the Python module does without Python. Finds and
// loads the filter relative to the module's own file, reads one document
// through the embedding API into memory (its properties, its paragraphs as the JSON form has them,
// its text as the text form prints it), and reads many documents on worker
// threads, handing them back in input order.
//
// Nothing here touches the interpreter, so the worker threads and a single
// read run without the GIL.
#ifndef PAGES_PYTHON_DOCUMENT_READER_H
#define PAGES_PYTHON_DOCUMENT_READER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/events.h"
#include "host/host.h"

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

// Makes filter the one every later ReadOne() reads with, in place of the
// one before (a document being read keeps its own).
void UseFilterForReading(std::shared_ptr<const host::FilterLibrary> filter);

// Reads the document at path through the embedding API, with the filter of
// UseFilterForReading(), which must have been called; never throws for a
// document that cannot be read (ok == false, error set). cancel, when not
// null, ends the read at its next stop point once set.
DocumentData ReadOne(const std::string& path, const ReadChoices& choices,
                     const std::atomic<bool>* cancel);

// The name of read_many's worker threads (at most 15 characters).
inline constexpr const char kWorkerThreadName[] = "pagesfilter-job";

// Reads documents on up to jobs worker threads and gives them back in the
// order their paths came. The caller adds paths as it takes them from its
// source (Room() says how many it may add now: at most a window of paths
// ahead of the document it waits for), so that an endless source streams
// in bounded memory. A worker is started for each path until there are
// jobs of them; then an idle worker is woken for a new path, and the
// caller alone for the document first in line: no wake-up reaches a
// thread with nothing to do. A system that refuses more threads leaves
// the reader with fewer; with none, Next() reads the documents itself.
//
// Across fork(): the child has none of the threads. forked() tells so; the
// reader then never waits for them or joins them, and its destructor lets
// its state go without touching it.
class OrderedReader {
 public:
  OrderedReader(ReadChoices choices, int jobs);
  // Stops the workers (a document being read stops at its next stop point)
  // and waits for them; in a forked child, neither.
  ~OrderedReader();
  OrderedReader(const OrderedReader&) = delete;
  OrderedReader& operator=(const OrderedReader&) = delete;

  // How many paths Add() may take now.
  size_t Room();
  // The next path in input order.
  void Add(std::string path);
  // No path comes after those added.
  void EndOfPaths();

  enum class Outcome { kDocument, kEnd, kTimeout };
  // Waits up to timeout for the next document in input order: kDocument
  // with *out set, kEnd after the last (or once stopped), kTimeout when it
  // is not there yet. Not to be called from two threads at once, nor in a
  // forked child.
  Outcome Next(std::chrono::milliseconds timeout, DocumentData* out);
  // Stops the workers at their next stop point; Next() answers kEnd.
  void Stop();

  int threads();
  // Whether this process is a child forked after the reader was made.
  bool forked() const;

 private:
  struct Worker;
  struct State;
  void Work(Worker* self);
  // Starts one more worker, under the lock; false when the system refuses.
  bool StartWorker();

  const ReadChoices choices_;
  const size_t jobs_;
  const size_t window_;
  const unsigned fork_generation_;
  std::unique_ptr<State> state_;
};

}  // namespace pages::python

#endif  // PAGES_PYTHON_DOCUMENT_READER_H
