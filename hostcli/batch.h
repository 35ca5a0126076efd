// batch.h: many documents, several at once, output in input order.
#ifndef PAGES_HOSTCLI_BATCH_H
#define PAGES_HOSTCLI_BATCH_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "output_sink.h"
#include "writers.h"

namespace pages::host {

// True for a path whose last component ends in ".pages": a document, be it
// a zip package or a directory bundle.
bool HasDocumentSuffix(const std::string& path);

// The documents under a directory, searched to any depth in name order. A
// directory named *.pages is a document and is not searched; links to
// directories are not followed, so a loop of links cannot trap the search.
std::vector<std::string> FindDocuments(const std::string& directory);

// Hands out the documents of the command line one at a time: a directory
// that is not itself a document is searched, any other path is a document
// (a missing one fails with its own message later). A list file
// (--files-from) is read as it is needed, one path per line, so paths can
// stream in on standard input while the first documents are read.
class InputList {
 public:
  void AddPath(std::string path) {
    items_.push_back(Item{std::move(path), nullptr});
  }
  // stream must outlive the list; name is for messages.
  void AddListStream(std::istream* stream) {
    items_.push_back(Item{std::string(), stream});
  }
  // The next document path; false when there is none left.
  bool Next(std::string& path);

 private:
  struct Item {
    std::string path;
    std::istream* list = nullptr;
  };
  std::vector<Item> items_;
  size_t next_item_ = 0;
  std::vector<std::string>
      found_;  // documents of the directory being handed out
  size_t next_found_ = 0;
};

// Writes to a stdio stream; a failed write is remembered.
class FileSink : public OutputSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  void Write(std::string_view bytes) override;
  bool failed() const { return failed_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

struct BatchOptions {
  int jobs = 1;       // documents read at once
  size_t window = 0;  // documents started but not yet written; 0: 2 * jobs + 1
  // Output of a waiting document beyond this many bytes goes to an unnamed
  // temporary file instead of memory.
  size_t memory_per_document = 4u << 20;
};

// Reads one document into sink; runs on a worker thread. index counts from 0
// in input order.
using ProcessFn = std::function<DocumentOutcome(
    size_t index, const std::string& path, OutputSink& sink)>;
// Called in input order, under the batch's lock, once a document's output
// has been written.
using DoneFn = std::function<void(size_t index, const std::string& path,
                                  const DocumentOutcome& outcome)>;

// Runs process over every input on options.jobs threads. The document
// first in order writes straight to out as it goes; the others' output waits
// (at most options.window of them) and is written when their turn comes.
// Answers the number of documents that failed.
size_t RunBatch(InputList& inputs, const ProcessFn& process, const DoneFn& done,
                OutputSink& out, const BatchOptions& options);

}  // namespace pages::host

#endif  // PAGES_HOSTCLI_BATCH_H
