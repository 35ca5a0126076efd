#include "document_reader.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "output_sink.h"
#include "writers.h"

#ifndef PAGES_PY_BUILD_DIR
#define PAGES_PY_BUILD_DIR ""
#endif
#ifndef PAGES_PY_BUILD_FILTER
#define PAGES_PY_BUILD_FILTER ""
#endif
#ifndef PAGES_PY_INSTALL_LIBDIR
#define PAGES_PY_INSTALL_LIBDIR "/usr/local/lib"
#endif
// The installed library folder as seen from the installed module's folder
// (site-packages to lib/), so that a moved prefix keeps working.
#ifndef PAGES_PY_RELATIVE_LIBDIR
#define PAGES_PY_RELATIVE_LIBDIR "../../.."
#endif

namespace pages::python {

const std::string& ModuleFolder() {
  static const std::string folder = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LocateFilterForModule), &info) == 0 ||
        info.dli_fname == nullptr || *info.dli_fname == '\0')
      return std::string();
    std::error_code ec;
    // The real file's folder: a link to the module elsewhere still finds
    // the module's own tree.
    const auto real = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return std::string();
    return real.parent_path().string();
  }();
  return folder;
}

const host::LibrarySearch& ModuleLibrarySearch() {
  static const host::LibrarySearch search = {
      ModuleFolder(),
      PAGES_PY_RELATIVE_LIBDIR,
      PAGES_PY_BUILD_DIR,
      PAGES_PY_BUILD_FILTER,
      PAGES_PY_INSTALL_LIBDIR,
      "load_library()",
      "pagesfilter.load_library(PATH)",
      "module",
      "when the module is in its build tree",
  };
  return search;
}

host::LibraryLocation LocateFilterForModule(const std::string& explicit_path) {
  return host::LocateFilterLibrary(explicit_path, ModuleLibrarySearch());
}

std::string ModuleLibrarySearchDescription() {
  return host::LibrarySearchDescription(ModuleLibrarySearch());
}

namespace {

// Bytes nobody reads: the collector keeps the document itself.
class DiscardSink : public host::OutputSink {
 public:
  void Write(std::string_view) override {}
};
DiscardSink g_discard;

// The document as the JSON writer shapes it (the same runs, the same
// treatment of breaks and of late properties), kept in memory, with the
// text form beside it as the JSON writer keeps its "text".
class Collector : public host::StreamingWriter {
 public:
  Collector(DocumentData& data, bool show_ghost)
      : StreamingWriter(g_discard),
        data_(data),
        text_sink_(data.text),
        text_(text_sink_, show_ghost) {}

  void OnText(std::string_view utf8, bool ghost) override {
    StreamingWriter::OnText(utf8, ghost);
    text_.OnText(utf8, ghost);
  }
  void OnLineBreak(bool ghost) override {
    StreamingWriter::OnLineBreak(ghost);
    text_.OnLineBreak(ghost);
  }
  void OnParagraphEnd() override {
    StreamingWriter::OnParagraphEnd();
    text_.OnParagraphEnd();
  }
  void OnPart(host::Part part) override {
    StreamingWriter::OnPart(part);
    text_.OnPart(part);
  }
  void OnTableBegin(uint32_t table, uint32_t columns) override {
    StreamingWriter::OnTableBegin(table, columns);
    text_.OnTableBegin(table, columns);
  }
  void OnRowBegin(uint32_t row) override {
    StreamingWriter::OnRowBegin(row);
    text_.OnRowBegin(row);
  }
  void OnCellBegin(const host::CellPlace& cell) override {
    StreamingWriter::OnCellBegin(cell);
    text_.OnCellBegin(cell);
  }
  void OnCellEnd() override {
    StreamingWriter::OnCellEnd();
    text_.OnCellEnd();
  }
  void OnRowEnd() override {
    StreamingWriter::OnRowEnd();
    text_.OnRowEnd();
  }
  void OnTableEnd() override {
    StreamingWriter::OnTableEnd();
    text_.OnTableEnd();
  }

 protected:
  void StartDocument() override { text_.BeginDocument(file()); }
  void WriteProperty(const host::Property& property) override {
    data_.properties.push_back(property);
  }
  void StartBody() override {}
  void OpenParagraph(bool) override { data_.paragraphs.emplace_back(); }
  void OpenRun(bool ghost, bool) override {
    data_.paragraphs.back().runs.push_back(Run{std::string(), ghost});
  }
  void RunText(std::string_view utf8) override {
    data_.paragraphs.back().runs.back().text.append(utf8);
  }
  void CloseRun(bool) override {}
  void CloseParagraph(bool empty, bool) override {
    if (empty) data_.paragraphs.emplace_back();
    data_.paragraphs.back().place = place();
  }
  void FinishDocument(const host::DocumentOutcome&) override {
    text_.EndDocument(host::DocumentOutcome{});
  }

 private:
  class AppendSink : public host::OutputSink {
   public:
    explicit AppendSink(std::string& out) : out_(out) {}
    void Write(std::string_view bytes) override { out_.append(bytes); }

   private:
    std::string& out_;
  };
  DocumentData& data_;
  AppendSink text_sink_;
  host::TextWriter text_;
};

}  // namespace

DocumentData ReadOne(const host::FilterLibrary& filter, const std::string& path,
                     const ReadChoices& choices,
                     const std::atomic<bool>* cancel) {
  DocumentData data;
  data.file = path;
  try {
    Collector collector(data, choices.show_ghost);
    collector.BeginDocument(path);
    host::ReadOptions options;
    options.cancel = cancel;
    options.document_order = choices.document_order;
    const host::ReadResult result =
        host::ReadDocument(filter, path, options, &collector, nullptr);
    host::DocumentOutcome outcome{result.ok, result.message};
    // What could not be placed is lost text, and said so, as the tool does.
    if (const std::string loss = collector.LossMessage(); !loss.empty()) {
      outcome.message = outcome.ok ? loss : outcome.message + "; also, " + loss;
      outcome.ok = false;
    }
    collector.EndDocument(outcome);
    data.ok = outcome.ok;
    data.error = outcome.ok ? std::string() : outcome.message;
  } catch (const std::bad_alloc&) {
    // Memory ran out for this document: it alone fails.
    DocumentData failed;
    failed.file = path;
    failed.ok = false;
    failed.error = "out of memory";
    return failed;
  }
  return data;
}

// ---------------------------------------------------------------------------
// Many documents

OrderedReader::OrderedReader(std::shared_ptr<const host::FilterLibrary> filter,
                             std::vector<std::string> paths,
                             ReadChoices choices, int jobs)
    : filter_(std::move(filter)),
      paths_(std::move(paths)),
      choices_(choices),
      window_(4 * static_cast<size_t>(std::max(jobs, 1))),
      done_(paths_.size()) {
  const size_t wanted =
      std::min(static_cast<size_t>(std::max(jobs, 1)), paths_.size());
  for (size_t i = 0; i < wanted; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
      // Named, so that a look at the process tells the readers from the
      // rest; named here, so that the name is there once this returns.
      pthread_setname_np(workers_.back().native_handle(), kWorkerThreadName);
    } catch (const std::system_error&) {
      break;  // fewer threads; with none, Next() reads each document itself
    }
  }
}

OrderedReader::~OrderedReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

bool OrderedReader::Claim(std::unique_lock<std::mutex>& lock, bool wait,
                          size_t* index) {
  const auto may_claim = [&] {
    return cancel_ || next_claim_ >= paths_.size() ||
           next_claim_ < next_out_ + window_;
  };
  if (wait) {
    changed_.wait(lock, may_claim);
  } else if (!may_claim()) {
    return false;
  }
  if (cancel_ || next_claim_ >= paths_.size()) return false;
  *index = next_claim_++;
  return true;
}

void OrderedReader::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t index = 0;
  while (Claim(lock, true, &index)) {
    lock.unlock();
    DocumentData data = ReadOne(*filter_, paths_[index], choices_, &cancel_);
    lock.lock();
    done_[index] = std::move(data);
    changed_.notify_all();
  }
}

std::optional<DocumentData> OrderedReader::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (next_out_ >= paths_.size()) return std::nullopt;
  if (workers_.empty()) {
    size_t index = 0;
    if (Claim(lock, false, &index)) {
      lock.unlock();
      DocumentData data = ReadOne(*filter_, paths_[index], choices_, &cancel_);
      lock.lock();
      done_[index] = std::move(data);
    }
  }
  changed_.wait(lock, [&] { return done_[next_out_].has_value(); });
  std::optional<DocumentData> out = std::move(done_[next_out_]);
  done_[next_out_].reset();
  ++next_out_;
  lock.unlock();
  changed_.notify_all();
  return out;
}

}  // namespace pages::python
