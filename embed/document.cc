// document.cc: the C API of pagesfilter/document.h over the reference host.
//
// Each document is read on a thread of its own: the host hands out what
// the filter sends as it arrives, and the paragraphs wait in a short queue
// until the caller asks for them. The reading waits while the queue is
// full, so a document of any size holds only a few paragraphs in memory.
#include "pagesfilter/document.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "embed/loaded_filter.h"
#include "host/batch.h"
#include "host/events.h"
#include "host/host.h"
#include "host/output_sink.h"
#include "host/writers.h"

#ifndef PAGES_EMBED_VERSION
#define PAGES_EMBED_VERSION ""
#endif
#ifndef PAGES_EMBED_BUILD_DIR
#define PAGES_EMBED_BUILD_DIR ""
#endif
#ifndef PAGES_EMBED_BUILD_FILTER
#define PAGES_EMBED_BUILD_FILTER ""
#endif
#ifndef PAGES_EMBED_INSTALL_LIBDIR
#define PAGES_EMBED_INSTALL_LIBDIR "/usr/local/lib"
#endif

static_assert(sizeof(pagesfilter_options) == 16);
static_assert(offsetof(pagesfilter_options, size) == 0);
static_assert(offsetof(pagesfilter_options, flags) == 4);
static_assert(offsetof(pagesfilter_options, max_xml_size) == 8);

struct pagesfilter_paragraph {
  struct Run {
    std::string text;
    bool ghost = false;
  };
  uint64_t index = 0;
  std::string text;
  std::vector<Run> runs;
  bool ghost = false;
  pages::host::ParagraphPlace place;
};

namespace pages::embed {
namespace {

constexpr uint64_t kDefaultMaxXmlSize = uint64_t{1} << 30;
// How far the reading may run ahead of the caller: this many paragraphs,
// or this many bytes of their text, whichever comes first (one paragraph
// is always let through, however large).
constexpr size_t kParagraphsAhead = 32;
constexpr size_t kBytesAhead = size_t{1} << 20;

// The folder of this library's own file, links resolved; "" unknown.
std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pagesfilter_open), &info) == 0 ||
      info.dli_fname == nullptr || *info.dli_fname == '\0')
    return {};
  std::error_code ec;
  const auto real = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string() : real.parent_path().string();
}

// The installed library lies beside the filter; in its build tree it takes
// that tree's filter.
const host::LibrarySearch& Search() {
  static const host::LibrarySearch search = {
      LibraryFolder(),
      ".",
      PAGES_EMBED_BUILD_DIR,
      PAGES_EMBED_BUILD_FILTER,
      PAGES_EMBED_INSTALL_LIBDIR,
      "pagesfilter_load_filter()",
      "pagesfilter_load_filter(PATH)",
      "library",
      "when the library is in its build tree",
  };
  return search;
}

// The filter, loaded once for the whole process.
struct LoadedFilter {
  std::mutex mutex;
  std::shared_ptr<const host::FilterLibrary> library;
  std::string path;
  // Every path loaded, in order, so that a path pagesfilter_filter_path()
  // handed out stays valid after UseFilter() replaced its filter.
  std::deque<std::string> paths;
  std::atomic<const char*> published_path{nullptr};
};

LoadedFilter& Filter() {
  static LoadedFilter* filter = new LoadedFilter;  // never destroyed: a
  // document may still be read on its thread while the process exits
  return *filter;
}

class DiscardSink : public host::OutputSink {
 public:
  void Write(std::string_view) override {}
};

}  // namespace

// Loads the filter at explicit_path, or the one the search finds when it is
// empty, unless one is loaded. PAGESFILTER_OK with *out set, else the
// status with *message set.
int LoadFilter(const std::string& explicit_path,
               std::shared_ptr<const host::FilterLibrary>* out,
               std::string* message) {
  LoadedFilter& f = Filter();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (f.library != nullptr) {
    if (!explicit_path.empty() && explicit_path != f.path) {
      *message = "another filter library is loaded already: " + f.path;
      return PAGESFILTER_NO_FILTER;
    }
    *out = f.library;
    return PAGESFILTER_OK;
  }
  const host::LibraryLocation where =
      host::LocateFilterLibrary(explicit_path, Search());
  if (where.path.empty()) {
    *message =
        "the filter library libpagesfilter.so was not found; looked at:\n" +
        host::LibrarySearchDescription(Search());
    return PAGESFILTER_NO_FILTER;
  }
  std::string error;
  std::unique_ptr<host::FilterLibrary> library =
      host::FilterLibrary::Load(where.path, &error);
  if (library == nullptr) {
    *message = "the filter library " + where.path + " (" + where.rule +
               ") could not be loaded: " + error;
    return PAGESFILTER_NO_FILTER;
  }
  f.library = std::move(library);
  f.path = where.path;
  f.paths.push_back(f.path);
  f.published_path.store(f.paths.back().c_str());
  *out = f.library;
  return PAGESFILTER_OK;
}

void UseFilter(std::shared_ptr<const host::FilterLibrary> library) {
  LoadedFilter& f = Filter();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.path = library->path();
  f.library = std::move(library);
  f.paths.push_back(f.path);
  f.published_path.store(f.paths.back().c_str());
}

// What the reading thread and the caller share, under mutex.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<pagesfilter_paragraph>> queue;
  size_t queued_bytes = 0;
  std::vector<host::Property> properties;
  bool body_started = false;
  bool finished = false;
  int status = PAGESFILTER_OK;  // once finished
  std::string error;
  std::atomic<bool> cancel{false};
};

namespace {

// The document shaped as the JSON form shapes it (StreamingWriter: the same
// runs, breaks and late properties), each paragraph put on the queue once
// it is whole.
class Collector : public host::StreamingWriter {
 public:
  explicit Collector(Shared& shared)
      : StreamingWriter(discard_), shared_(shared) {}

  // Ends the document: a paragraph left open is handed out.
  void End(const host::DocumentOutcome& outcome) {
    ending_ = true;
    EndDocument(outcome);
  }

 protected:
  void StartDocument() override {}
  void WriteProperty(const host::Property& property) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.properties.push_back(property);
  }
  void StartBody() override {
    // The end of a document that never reached its body starts one too,
    // an empty one: that is no body for the open to wait for.
    if (ending_) return;
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.body_started = true;
    shared_.changed.notify_all();
  }
  void OpenParagraph(bool) override { Start(); }
  void OpenRun(bool ghost, bool) override {
    building_->runs.push_back(pagesfilter_paragraph::Run{std::string(), ghost});
  }
  void RunText(std::string_view utf8) override {
    building_->runs.back().text.append(utf8);
  }
  void CloseRun(bool) override {}
  void CloseParagraph(bool empty, bool) override {
    if (empty) Start();
    building_->place = place();
    Publish();
  }
  void FinishDocument(const host::DocumentOutcome&) override {}

 private:
  void Start() {
    building_ = std::make_unique<pagesfilter_paragraph>();
    building_->index = paragraphs_++;
  }

  void Publish() {
    pagesfilter_paragraph& p = *building_;
    bool all_ghost = !p.runs.empty();
    for (const auto& run : p.runs) {
      p.text += run.text;
      all_ghost = all_ghost && run.ghost;
    }
    p.ghost = all_ghost && !p.text.empty();
    std::unique_lock<std::mutex> lock(shared_.mutex);
    shared_.changed.wait(lock, [&] {
      return shared_.cancel.load() || shared_.queue.empty() ||
             (shared_.queue.size() < kParagraphsAhead &&
              shared_.queued_bytes < kBytesAhead);
    });
    if (shared_.cancel.load()) return;  // nobody reads it any more
    shared_.queued_bytes += p.text.size();
    shared_.queue.push_back(std::move(building_));
    shared_.changed.notify_all();
  }

  DiscardSink discard_;
  Shared& shared_;
  std::unique_ptr<pagesfilter_paragraph> building_;
  uint64_t paragraphs_ = 0;
  bool ending_ = false;
};

// Reads the document on the calling thread to its end, its failure or the
// cancel flag, and leaves the outcome in shared.
void ReadInto(const host::FilterLibrary& filter, const std::string& path,
              uint64_t max_xml_size, bool document_order, Shared& shared) {
  int status = PAGESFILTER_OK;
  std::string error;
  try {
    Collector collector(shared);
    collector.BeginDocument(path);
    host::ReadOptions options;
    options.max_xml_size = max_xml_size;
    options.cancel = &shared.cancel;
    options.document_order = document_order;
    const host::ReadResult result =
        host::ReadDocument(filter, path, options, &collector, nullptr);
    host::DocumentOutcome outcome{result.ok, result.message};
    // What could not be placed is lost text, and said so, as the tool does.
    if (const std::string loss = collector.LossMessage(); !loss.empty()) {
      outcome.message = outcome.ok ? loss : outcome.message + "; also, " + loss;
      outcome.ok = false;
    }
    collector.End(outcome);
    if (!outcome.ok) {
      status = PAGESFILTER_FAILED;
      error = outcome.message;
    }
  } catch (const std::bad_alloc&) {
    status = PAGESFILTER_OUT_OF_MEMORY;
    error = "out of memory";
  } catch (const std::exception& e) {
    status = PAGESFILTER_FAILED;
    error = std::string("the reading failed: ") + e.what();
  } catch (...) {
    status = PAGESFILTER_FAILED;
    error = "the reading failed";
  }
  std::lock_guard<std::mutex> lock(shared.mutex);
  shared.finished = true;
  shared.status = status;
  shared.error = std::move(error);
  shared.changed.notify_all();
}

}  // namespace
}  // namespace pages::embed

using pages::embed::Shared;

struct pagesfilter_document {
  // Taken by every call on the document, so that calls from several
  // threads come one after the other.
  mutable std::mutex api;
  std::string path;
  // What the caller has been told: set once the reading has ended as far
  // as the caller sees it.
  int status = PAGESFILTER_OK;
  std::string error;
  bool ended = false;  // the last paragraph has been handed out
  std::vector<pages::host::Property> properties;
  std::vector<std::string> labels;
  std::unique_ptr<pagesfilter_paragraph> current;
  Shared shared;
  std::thread reader;
  int own_fd = -1;  // the duplicate or temporary file of an fd open

  void Fail(int code, std::string message) {
    status = code;
    error = std::move(message);
  }
};

namespace pages::embed {
namespace {

// Takes the outcome of a finished reading as what the caller is told.
void TakeOutcome(pagesfilter_document& doc) {
  doc.status = doc.shared.status;
  doc.error = doc.shared.error;
}

// Starts the reading of path and waits for its body to begin or for its
// end; the properties are then all there.
int StartReading(pagesfilter_document& doc, const std::string& path,
                 const pagesfilter_options* options) {
  uint64_t limit = kDefaultMaxXmlSize;
  if (options != nullptr && options->max_xml_size != 0)
    limit = options->max_xml_size;
  const bool document_order =
      options != nullptr && (options->flags & PAGESFILTER_DOCUMENT_ORDER) != 0;
  std::shared_ptr<const host::FilterLibrary> filter;
  std::string message;
  if (const int s = LoadFilter("", &filter, &message); s != PAGESFILTER_OK) {
    doc.Fail(s, std::move(message));
    return s;
  }
  Shared& shared = doc.shared;
  try {
    doc.reader = std::thread([filter, path, limit, document_order, &shared] {
      ReadInto(*filter, path, limit, document_order, shared);
    });
  } catch (const std::system_error& e) {
    doc.Fail(
        PAGESFILTER_FAILED,
        std::string("no thread could be started for the reading: ") + e.what());
    return doc.status;
  }
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.changed.wait(lock,
                      [&] { return shared.body_started || shared.finished; });
  doc.properties = shared.properties;
  for (const host::Property& p : doc.properties)
    doc.labels.push_back(host::PropertyLabel(p));
  // A document that failed before its body fails its open; one that failed
  // later fails at the paragraph where it stopped.
  if (shared.finished && shared.status != PAGESFILTER_OK &&
      !shared.body_started) {
    TakeOutcome(doc);
    doc.ended = true;
  }
  return doc.status;
}

bool ValidOptions(const pagesfilter_options* options) {
  return options == nullptr || options->size == sizeof(pagesfilter_options);
}

// A new document, or null when there is no memory for one.
pagesfilter_document* NewDocument(std::string path) {
  try {
    auto* doc = new pagesfilter_document;
    doc->path = std::move(path);
    return doc;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Copies fd to its end into a new temporary file, at most limit bytes;
// the file's descriptor, or -1 with *error set.
int CopyToTemporaryFile(int fd, uint64_t limit, std::string* error) {
  const int out = host::OpenTemporaryFile();
  if (out < 0) {
    *error = std::string("cannot make a temporary file for the document: ") +
             std::strerror(errno);
    return -1;
  }
  uint64_t total = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("reading the file descriptor failed: ") +
               std::strerror(errno);
      close(out);
      return -1;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > limit) {
      *error = "the file descriptor gives more than the limit of " +
               std::to_string(limit) + " bytes";
      close(out);
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w =
          write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *error = std::string("writing the temporary file failed: ") +
                 std::strerror(errno);
        close(out);
        return -1;
      }
      done += w;
    }
  }
  return out;
}

const std::string* PropertyText(const pagesfilter_document* doc, size_t index,
                                bool name) {
  if (doc == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(doc->api);
  if (index >= doc->properties.size()) return nullptr;
  const host::Property& p = doc->properties[index];
  if (name) return p.named ? &p.name : nullptr;
  return &p.value;
}

const char* WithSize(const std::string* text, size_t* size) {
  if (text == nullptr) {
    if (size != nullptr) *size = 0;
    return nullptr;
  }
  if (size != nullptr) *size = text->size();
  return text->c_str();
}

}  // namespace
}  // namespace pages::embed

namespace embed = pages::embed;

extern "C" {

void pagesfilter_options_init(pagesfilter_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

const char* pagesfilter_host_version(void) { return PAGES_EMBED_VERSION; }

int pagesfilter_load_filter(const char* path) {
  try {
    std::shared_ptr<const pages::host::FilterLibrary> filter;
    std::string message;
    return embed::LoadFilter(path != nullptr ? path : "", &filter, &message);
  } catch (const std::bad_alloc&) {
    return PAGESFILTER_OUT_OF_MEMORY;
  }
}

const char* pagesfilter_filter_path(void) {
  return embed::Filter().published_path.load();
}

int pagesfilter_open(const char* path, const pagesfilter_options* options,
                     pagesfilter_document** out) {
  if (out == nullptr) return PAGESFILTER_INVALID_ARGUMENT;
  *out = nullptr;
  if (path == nullptr || *path == '\0' || !embed::ValidOptions(options))
    return PAGESFILTER_INVALID_ARGUMENT;
  pagesfilter_document* doc = embed::NewDocument(path);
  if (doc == nullptr) return PAGESFILTER_OUT_OF_MEMORY;
  try {
    const int status = embed::StartReading(*doc, path, options);
    *out = doc;
    return status;
  } catch (const std::bad_alloc&) {
    pagesfilter_close(doc);
    return PAGESFILTER_OUT_OF_MEMORY;
  }
}

int pagesfilter_open_fd(int fd, const pagesfilter_options* options,
                        pagesfilter_document** out) {
  if (out == nullptr) return PAGESFILTER_INVALID_ARGUMENT;
  *out = nullptr;
  if (fd < 0 || !embed::ValidOptions(options))
    return PAGESFILTER_INVALID_ARGUMENT;
  pagesfilter_document* doc = embed::NewDocument("");
  if (doc == nullptr) return PAGESFILTER_OUT_OF_MEMORY;
  try {
    doc->path = "fd " + std::to_string(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) {
      doc->Fail(PAGESFILTER_FAILED, std::string("the file descriptor is not "
                                                "open: ") +
                                        std::strerror(errno));
      doc->ended = true;
      *out = doc;
      return doc->status;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      // A duplicate of its own, so that the caller may close fd at once.
      doc->own_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (doc->own_fd < 0) {
        doc->Fail(PAGESFILTER_FAILED,
                  std::string("the file descriptor could not be duplicated: ") +
                      std::strerror(errno));
      }
    } else {
      const uint64_t limit = options != nullptr && options->max_xml_size != 0
                                 ? options->max_xml_size
                                 : embed::kDefaultMaxXmlSize;
      std::string error;
      doc->own_fd = embed::CopyToTemporaryFile(fd, limit, &error);
      if (doc->own_fd < 0) doc->Fail(PAGESFILTER_FAILED, std::move(error));
    }
    if (doc->own_fd < 0) {
      doc->ended = true;
      *out = doc;
      return doc->status;
    }
    // The reading opens the document by the descriptor's own name, as it
    // opens any path (a folder's members below it).
    const std::string path = "/proc/self/fd/" + std::to_string(doc->own_fd);
    const int status = embed::StartReading(*doc, path, options);
    *out = doc;
    return status;
  } catch (const std::bad_alloc&) {
    pagesfilter_close(doc);
    return PAGESFILTER_OUT_OF_MEMORY;
  }
}

void pagesfilter_close(pagesfilter_document* doc) {
  if (doc == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(doc->shared.mutex);
    doc->shared.cancel = true;
    doc->shared.changed.notify_all();
  }
  if (doc->reader.joinable()) doc->reader.join();
  if (doc->own_fd >= 0) close(doc->own_fd);
  delete doc;
}

const char* pagesfilter_path(const pagesfilter_document* doc) {
  return doc != nullptr ? doc->path.c_str() : nullptr;
}

int pagesfilter_status(const pagesfilter_document* doc) {
  if (doc == nullptr) return PAGESFILTER_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(doc->api);
  return doc->status;
}

const char* pagesfilter_error(const pagesfilter_document* doc) {
  if (doc == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(doc->api);
  return doc->status == PAGESFILTER_OK ? nullptr : doc->error.c_str();
}

size_t pagesfilter_property_count(const pagesfilter_document* doc) {
  if (doc == nullptr) return 0;
  std::lock_guard<std::mutex> lock(doc->api);
  return doc->properties.size();
}

int32_t pagesfilter_property_id(const pagesfilter_document* doc, size_t index) {
  if (doc == nullptr) return 0;
  std::lock_guard<std::mutex> lock(doc->api);
  return index < doc->properties.size() ? doc->properties[index].id : 0;
}

const char* pagesfilter_property_name(const pagesfilter_document* doc,
                                      size_t index) {
  return embed::WithSize(embed::PropertyText(doc, index, true), nullptr);
}

const char* pagesfilter_property_value(const pagesfilter_document* doc,
                                       size_t index, size_t* size) {
  return embed::WithSize(embed::PropertyText(doc, index, false), size);
}

const char* pagesfilter_property_label(const pagesfilter_document* doc,
                                       size_t index) {
  if (doc == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(doc->api);
  return index < doc->labels.size() ? doc->labels[index].c_str() : nullptr;
}

int pagesfilter_next_paragraph(pagesfilter_document* doc,
                               const pagesfilter_paragraph** paragraph) {
  if (paragraph != nullptr) *paragraph = nullptr;
  if (doc == nullptr || paragraph == nullptr)
    return PAGESFILTER_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> api(doc->api);
  doc->current.reset();
  if (doc->ended)
    return doc->status == PAGESFILTER_OK ? PAGESFILTER_END : doc->status;
  Shared& shared = doc->shared;
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.changed.wait(lock,
                      [&] { return !shared.queue.empty() || shared.finished; });
  if (!shared.queue.empty()) {
    doc->current = std::move(shared.queue.front());
    shared.queue.pop_front();
    shared.queued_bytes -= doc->current->text.size();
    shared.changed.notify_all();
    *paragraph = doc->current.get();
    return PAGESFILTER_OK;
  }
  embed::TakeOutcome(*doc);
  doc->ended = true;
  return doc->status == PAGESFILTER_OK ? PAGESFILTER_END : doc->status;
}

uint64_t pagesfilter_paragraph_index(const pagesfilter_paragraph* p) {
  return p != nullptr ? p->index : 0;
}

const char* pagesfilter_paragraph_text(const pagesfilter_paragraph* p,
                                       size_t* size) {
  return embed::WithSize(p != nullptr ? &p->text : nullptr, size);
}

int pagesfilter_paragraph_ghost(const pagesfilter_paragraph* p) {
  return p != nullptr && p->ghost ? 1 : 0;
}

size_t pagesfilter_paragraph_run_count(const pagesfilter_paragraph* p) {
  return p != nullptr ? p->runs.size() : 0;
}

const char* pagesfilter_paragraph_run_text(const pagesfilter_paragraph* p,
                                           size_t index, size_t* size) {
  const std::string* text =
      p != nullptr && index < p->runs.size() ? &p->runs[index].text : nullptr;
  return embed::WithSize(text, size);
}

int pagesfilter_paragraph_run_ghost(const pagesfilter_paragraph* p,
                                    size_t index) {
  return p != nullptr && index < p->runs.size() && p->runs[index].ghost ? 1 : 0;
}

int pagesfilter_paragraph_part(const pagesfilter_paragraph* p) {
  if (p == nullptr) return PAGESFILTER_PART_BODY;
  switch (p->place.part) {
    case pages::host::Part::kFootnote:
      return PAGESFILTER_PART_FOOTNOTE;
    case pages::host::Part::kHeader:
      return PAGESFILTER_PART_HEADER;
    case pages::host::Part::kFooter:
      return PAGESFILTER_PART_FOOTER;
    case pages::host::Part::kFloating:
      return PAGESFILTER_PART_FLOATING;
    case pages::host::Part::kComment:
      return PAGESFILTER_PART_COMMENT;
    case pages::host::Part::kNone:
    case pages::host::Part::kBody:
      break;
  }
  return PAGESFILTER_PART_BODY;
}

const char* pagesfilter_part_name(int part) {
  switch (part) {
    case PAGESFILTER_PART_BODY:
      return "body";
    case PAGESFILTER_PART_FOOTNOTE:
      return "footnote";
    case PAGESFILTER_PART_HEADER:
      return "header";
    case PAGESFILTER_PART_FOOTER:
      return "footer";
    case PAGESFILTER_PART_FLOATING:
      return "floating";
    case PAGESFILTER_PART_COMMENT:
      return "comment";
    default:
      return nullptr;
  }
}

int pagesfilter_paragraph_table_cell(const pagesfilter_paragraph* p,
                                     uint32_t* table, uint32_t* row,
                                     uint32_t* column) {
  if (p == nullptr || !p->place.cell) return 0;
  if (table != nullptr) *table = p->place.cell->table;
  if (row != nullptr) *row = p->place.cell->row;
  if (column != nullptr) *column = p->place.cell->column;
  return 1;
}

}  // extern "C"
