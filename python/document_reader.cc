#include "python/document_reader.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "embed/api_reader.h"
#include "host/batch.h"
#include "host/output_sink.h"
#include "host/writers.h"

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

// A folder that holds no document member and is not named as a document:
// the tool searches such a folder for documents and finds none in it, and
// the module says what the tool says. A folder named *.pages is a document
// to both, and keeps the message of a document without its member.
bool IsPlainFolder(const std::string& path, const DocumentData& data) {
  if (data.ok || data.error != host::kNoDocumentMemberMessage) return false;
  if (host::HasDocumentSuffix(path)) return false;
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

DocumentData ReadOne(const std::string& path, const ReadChoices& choices,
                     const std::atomic<bool>* cancel) {
  static const std::atomic<bool> kNeverStop{false};
  DocumentData data;
  data.file = path;
  try {
    Collector collector(data, choices.show_ghost);
    collector.BeginDocument(path);
    // The document XML limit the host reads with by default.
    const host::ReadResult result = embed::ReadThroughApi(
        path, host::ReadOptions().max_xml_size, choices.document_order,
        collector, cancel != nullptr ? *cancel : kNeverStop);
    host::DocumentOutcome outcome{result.ok, result.message};
    // What could not be placed is lost text, and said so, as the tool does.
    if (const std::string loss = collector.LossMessage(); !loss.empty()) {
      outcome.message = outcome.ok ? loss : outcome.message + "; also, " + loss;
      outcome.ok = false;
    }
    collector.EndDocument(outcome);
    data.ok = outcome.ok;
    data.error = outcome.ok ? std::string() : outcome.message;
    if (IsPlainFolder(path, data)) data.error = host::kNoDocumentsFound;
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

void UseFilterForReading(std::shared_ptr<const host::FilterLibrary> filter) {
  embed::UseFilterForApi(std::move(filter));
}

// ---------------------------------------------------------------------------
// Many documents

namespace {

// Counts the forks this process came through: a reader made before the
// last one is in a child that has none of its threads.
std::atomic<unsigned> g_fork_generation{0};

extern "C" void CountForkInChild() { g_fork_generation.fetch_add(1); }

unsigned ForkGeneration() {
  static std::once_flag registered;
  std::call_once(registered,
                 [] { pthread_atfork(nullptr, nullptr, CountForkInChild); });
  return g_fork_generation.load();
}

}  // namespace

struct OrderedReader::Worker {
  std::thread thread;
  std::condition_variable wake;  // work was handed to it, or a stop
  bool woken = false;
};

// Everything the threads share, under mutex.
struct OrderedReader::State {
  std::mutex mutex;
  std::condition_variable first_ready;  // the caller's wake-up
  std::deque<std::string> pending;      // added, not yet claimed
  // The documents from next_out on: read, or being read or waiting.
  std::deque<std::optional<DocumentData>> results;
  size_t next_out = 0;    // index of results.front()
  size_t next_claim = 0;  // index of pending.front()
  bool ended = false;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<Worker*> idle;
  bool refused = false;  // the system refused a thread
  std::atomic<bool> cancel{false};
};

OrderedReader::OrderedReader(ReadChoices choices, int jobs)
    : choices_(choices),
      jobs_(static_cast<size_t>(std::max(jobs, 1))),
      window_(4 * jobs_),
      fork_generation_(ForkGeneration()),
      state_(std::make_unique<State>()) {}

OrderedReader::~OrderedReader() {
  if (forked()) {
    // The threads are the parent's, and the locks and conditions may be
    // held or waited on by them: nothing of it is touched, it is let go.
    (void)state_.release();
    return;
  }
  Stop();
  for (const auto& w : state_->workers) w->thread.join();
}

bool OrderedReader::forked() const {
  return g_fork_generation.load() != fork_generation_;
}

size_t OrderedReader::Room() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const size_t ahead = state_->results.size();
  return state_->ended || ahead >= window_ ? 0 : window_ - ahead;
}

void OrderedReader::Add(std::string path) {
  State& st = *state_;
  std::lock_guard<std::mutex> lock(st.mutex);
  st.results.emplace_back();
  st.pending.push_back(std::move(path));
  // A thread for each path until there are jobs of them, so that their
  // number does not hang on how fast the first ones read; then the path
  // goes to an idle one, or to the first that is done.
  if (st.workers.size() < jobs_ && !st.refused && StartWorker()) return;
  if (!st.idle.empty()) {
    Worker* w = st.idle.back();
    st.idle.pop_back();
    w->woken = true;
    w->wake.notify_one();
  }
}

bool OrderedReader::StartWorker() {
  State& st = *state_;
  try {
    auto w = std::make_unique<Worker>();
    Worker* self = w.get();
    st.workers.push_back(std::move(w));
    try {
      self->thread = std::thread([this, self] { Work(self); });
    } catch (...) {
      st.workers.pop_back();
      throw;
    }
    // Named, so that a look at the process tells the readers from the
    // rest; named here, so that the name is there once this returns.
    pthread_setname_np(self->thread.native_handle(), kWorkerThreadName);
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  // Fewer threads, and no more tries; with none, Next() reads each
  // document itself.
  st.refused = true;
  return false;
}

void OrderedReader::EndOfPaths() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->ended = true;
}

void OrderedReader::Work(Worker* self) {
  State& st = *state_;
  std::unique_lock<std::mutex> lock(st.mutex);
  for (;;) {
    if (st.cancel) return;
    if (st.pending.empty()) {
      st.idle.push_back(self);
      self->woken = false;
      self->wake.wait(lock, [&] { return self->woken || st.cancel.load(); });
      continue;
    }
    const size_t index = st.next_claim++;
    const std::string path = std::move(st.pending.front());
    st.pending.pop_front();
    lock.unlock();
    DocumentData data = ReadOne(path, choices_, &st.cancel);
    lock.lock();
    st.results[index - st.next_out] = std::move(data);
    if (index == st.next_out) st.first_ready.notify_one();
  }
}

OrderedReader::Outcome OrderedReader::Next(std::chrono::milliseconds timeout,
                                           DocumentData* out) {
  State& st = *state_;
  std::unique_lock<std::mutex> lock(st.mutex);
  if (st.cancel || st.results.empty()) return Outcome::kEnd;
  if (st.workers.empty() && !st.results.front() && !st.pending.empty()) {
    // No thread could be started: the document first in line is read here.
    const std::string path = std::move(st.pending.front());
    st.pending.pop_front();
    ++st.next_claim;
    lock.unlock();
    DocumentData data = ReadOne(path, choices_, &st.cancel);
    lock.lock();
    st.results.front() = std::move(data);
  }
  if (!st.first_ready.wait_for(lock, timeout, [&] {
        return st.results.front().has_value() || st.cancel.load();
      }))
    return Outcome::kTimeout;
  if (st.cancel) return Outcome::kEnd;
  *out = std::move(*st.results.front());
  st.results.pop_front();
  ++st.next_out;
  return Outcome::kDocument;
}

void OrderedReader::Stop() {
  State& st = *state_;
  std::lock_guard<std::mutex> lock(st.mutex);
  st.cancel = true;
  for (const auto& w : st.workers) w->wake.notify_one();
  st.first_ready.notify_all();
}

int OrderedReader::threads() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(state_->workers.size());
}

}  // namespace pages::python
