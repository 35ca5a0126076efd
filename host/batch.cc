#include "host/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "host/quote.h"

namespace pages::host {

namespace fs = std::filesystem;

bool HasDocumentSuffix(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  constexpr std::string_view kSuffix = ".pages";
  if (p.size() <= kSuffix.size()) return false;
  const std::string_view end = p.substr(p.size() - kSuffix.size());
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return p[p.size() - kSuffix.size() - 1] != '/';  // not a bare ".pages"
}

namespace {

InputEntry Problem(const std::string& path, std::string message) {
  InputEntry e;
  e.path = path;
  e.kind = InputEntry::Kind::kProblem;
  e.problem = std::move(message);
  return e;
}

InputEntry Document(std::string path) {
  InputEntry e;
  e.path = std::move(path);
  return e;
}

void Search(const fs::path& dir, std::vector<InputEntry>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(dir, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) {
    out.push_back(
        Problem(dir.string(), "cannot read the directory: " + ec.message()));
    if (entries.empty()) return;  // what was read before the failure stays
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename() < b.path().filename();
  });
  for (const auto& entry : entries) {
    const std::string path = entry.path().string();
    if (HasDocumentSuffix(path)) {
      // Files and bundles are documents; so is anything else of the name (a
      // dangling link, a pipe), whose reading tells what it is.
      out.push_back(Document(path));
      continue;
    }
    std::error_code e1;
    const bool is_link = entry.is_symlink(e1);
    if (!is_link && entry.is_directory(e1)) Search(entry.path(), out);
  }
}

// A line of a list that no path can be: named by the list, its number and
// its first bytes, never the whole of it.
InputEntry OverlongLine(const ListReader& list, const std::string& head) {
  const char* what = list.separator() == '\n' ? "line" : "entry";
  return Problem(list.name() == "-" ? "standard input" : list.name(),
                 std::string(what) + " " + std::to_string(list.line()) +
                     " has " + std::to_string(list.overlong_length()) +
                     " bytes, more than a path can have (" +
                     std::to_string(ListReader::kMaxPath) + "); it begins " +
                     QuotedName(head));
}

}  // namespace

std::vector<InputEntry> SearchDirectory(const std::string& directory) {
  std::vector<InputEntry> out;
  Search(fs::path(directory), out);
  if (out.empty()) out.push_back(Problem(directory, kNoDocumentsFound));
  return out;
}

std::vector<std::string> FindDocuments(const std::string& directory) {
  std::vector<std::string> out;
  for (InputEntry& e : SearchDirectory(directory)) {
    if (e.kind == InputEntry::Kind::kDocument) out.push_back(std::move(e.path));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Lists of paths

bool ListReader::TakeLine(size_t end, bool has_separator, std::string& path) {
  ++line_;
  size_t length = end - start_;
  if (separator_ == '\n' && length > 0 && buffer_[end - 1] == '\r') --length;
  overlong_ = skipping_ || length > kMaxPath;
  if (overlong_) {
    if (!skipping_) head_.assign(buffer_, start_, kShownBytes);
    overlong_length_ = skipped_ + length;
    path = head_;
    skipping_ = false;
    skipped_ = 0;
  } else {
    path.assign(buffer_, start_, length);
  }
  start_ = scanned_ = end + (has_separator ? 1 : 0);
  return overlong_ || !path.empty();
}

std::optional<uint64_t> ListReader::CountAhead() const {
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t at = lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  uint64_t paths = 0;
  // The line so far: whether it holds a byte, and more than a last "\r"
  // (which the reading drops before a "\n").
  bool any = false, more_than_cr = false, last_cr = false;
  const auto end_line = [&] {
    paths += separator_ == '\n' ? more_than_cr : any;
    any = more_than_cr = last_cr = false;
  };
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = pread(fd_, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (c == separator_) {
        end_line();
        continue;
      }
      if (last_cr) more_than_cr = true;
      if (c != '\r') more_than_cr = true;
      any = true;
      last_cr = c == '\r';
    }
    at += n;
  }
  end_line();  // the last line, without its separator
  return paths;
}

bool ListReader::Next(std::string& path, const std::atomic<bool>* stop) {
  for (;;) {
    const size_t sep = buffer_.find(separator_, scanned_);
    if (sep != std::string::npos) {
      if (TakeLine(sep, true, path)) return true;
      continue;
    }
    if (end_) {
      if ((start_ < buffer_.size() || skipping_) &&
          TakeLine(buffer_.size(), false, path))
        return true;
      return false;
    }
    scanned_ = buffer_.size();
    if (!skipping_ && scanned_ - start_ > kMaxPath + 1) {
      // Longer than any path (a "\r" allowed for): keep its head only.
      head_.assign(buffer_, start_, kShownBytes);
      skipping_ = true;
    }
    if (skipping_) {
      // What is skipped is counted and let go; what stays is the head.
      skipped_ += scanned_ - start_;
      start_ = scanned_;
      // A "\r" that may end the line is counted when the line ends.
      if (separator_ == '\n' && start_ > 0 && buffer_[start_ - 1] == '\r') {
        --start_;
        --skipped_;
      }
    }
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    // Wait for more, looking at the stop flag now and then: a producer that
    // keeps its end open must not keep a stopped batch alive.
    for (;;) {
      if (stop != nullptr && stop->load()) return false;
      struct pollfd p = {fd_, POLLIN, 0};
      const int r = poll(&p, 1, 100);
      if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
    char chunk[4096];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      end_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void InputList::AddPath(std::string path) {
  Item item;
  item.entries.push_back(Document(std::move(path)));
  items_.push_back(std::move(item));
}

void InputList::AddStandardInput() {
  Item item;
  InputEntry e;
  e.path = "-";
  e.kind = InputEntry::Kind::kStandardInput;
  item.entries.push_back(std::move(e));
  items_.push_back(std::move(item));
}

void InputList::AddList(ListReader* reader) {
  Item item;
  item.list = reader;
  items_.push_back(std::move(item));
  ++open_lists_;
}

std::vector<InputEntry> InputList::Resolve(std::string path) const {
  std::error_code ec;
  if (!HasDocumentSuffix(path) && fs::is_directory(path, ec))
    return SearchDirectory(path);
  std::vector<InputEntry> one;
  one.push_back(Document(std::move(path)));
  return one;
}

void InputList::CountResolved(const std::vector<InputEntry>& entries) {
  for (const InputEntry& e : entries) {
    if (e.kind != InputEntry::Kind::kProblem) ++documents_;
  }
}

void InputList::UpdateTotal() {
  if (!prepared_) return;
  if (open_lists_ == 0) {
    total_.store(static_cast<long long>(documents_));
    expected_.store(static_cast<long long>(documents_));
    return;
  }
  uint64_t ahead = 0;
  for (size_t i = next_item_; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.list == nullptr) continue;
    if (!item.counted) {
      expected_.store(-1);
      return;
    }
    ahead += *item.counted > item.taken ? *item.counted - item.taken : 0;
  }
  expected_.store(static_cast<long long>(documents_ + ahead));
}

void InputList::Prepare() {
  if (prepared_) return;
  for (Item& item : items_) {
    if (item.list != nullptr) {
      item.counted = item.list->CountAhead();
      continue;
    }
    if (item.entries.size() == 1 &&
        item.entries[0].kind == InputEntry::Kind::kDocument) {
      item.entries = Resolve(std::move(item.entries[0].path));
    }
    CountResolved(item.entries);
  }
  prepared_ = true;
  UpdateTotal();
}

bool InputList::Next(InputEntry& entry) {
  Prepare();
  for (;;) {
    if (stop_ != nullptr && stop_->load()) return false;
    if (next_item_ >= items_.size()) return false;
    Item& item = items_[next_item_];
    if (item.list == nullptr) {
      if (next_entry_ < item.entries.size()) {
        entry = std::move(item.entries[next_entry_++]);
        return true;
      }
      item.entries.clear();
      ++next_item_;
      next_entry_ = 0;
      continue;
    }
    if (next_from_list_ < from_list_.size()) {
      entry = std::move(from_list_[next_from_list_++]);
      return true;
    }
    from_list_.clear();
    next_from_list_ = 0;
    std::string line;
    if (!item.list->Next(line, stop_)) {
      if (stop_ != nullptr && stop_->load()) return false;
      ++next_item_;
      --open_lists_;
      UpdateTotal();
      continue;
    }
    ++item.taken;
    if (item.list->overlong()) {
      from_list_.push_back(OverlongLine(*item.list, line));
      UpdateTotal();
      continue;
    }
    from_list_ = Resolve(std::move(line));
    CountResolved(from_list_);
    UpdateTotal();
  }
}

void InputList::ForEachKnown(
    const std::function<void(const InputEntry&, bool)>& fn) const {
  bool after_list = false;
  for (size_t i = next_item_; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.list != nullptr) {
      after_list = true;
      continue;
    }
    for (size_t k = i == next_item_ ? next_entry_ : 0; k < item.entries.size();
         ++k)
      fn(item.entries[k], after_list);
  }
}

// ---------------------------------------------------------------------------
// Temporary files

int OpenTemporaryFile() {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
    // Not every file system has unnamed files: fall back to a name that lives
    // only for a moment.
#endif
  std::string name = dir + "/pagesfilter-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(name.c_str());
  return fd;
}

int SpoolToTemporaryFile(int in, uint64_t limit, std::string* error) {
  const int fd = OpenTemporaryFile();
  if (fd < 0) {
    *error = std::string("cannot make a temporary file for it: ") +
             std::strerror(errno);
    return -1;
  }
  uint64_t total = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error =
          std::string("reading standard input failed: ") + std::strerror(errno);
      close(fd);
      return -1;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > limit) {
      *error = "standard input holds more than the limit of " +
               std::to_string(limit) + " bytes (see --max-xml-size)";
      close(fd);
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *error =
            std::string("cannot keep standard input in a temporary file: ") +
            std::strerror(w < 0 ? errno : ENOSPC);
        close(fd);
        return -1;
      }
      done += w;
    }
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    *error = std::string("cannot rewind the temporary file: ") +
             std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// ---------------------------------------------------------------------------
// Output

void FdSink::Write(std::string_view bytes) {
  if (bytes.empty() || error_ != 0) return;
  if (before_write) before_write();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      if (stop_ != nullptr) stop_->store(true);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (after_write && done > 0) after_write(bytes.substr(0, done));
}

uint64_t FdSink::WriteFileRange(int fd, uint64_t offset, uint64_t length) {
  if (length == 0) return 0;
  if (error_ != 0) return length;
  if (before_write) before_write();
  uint64_t done = 0;
  off_t at = static_cast<off_t>(offset);
  while (done < length) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30));
    const ssize_t n = sendfile(fd_, fd, &at, want);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor cannot take a copy by the kernel: the caller writes
    // the rest itself.
    if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
      break;
    if (n < 0) {
      error_ = errno;
      if (stop_ != nullptr) stop_->store(true);
      return length;
    }
    if (n == 0) break;  // the file ends before the range does
    done += static_cast<uint64_t>(n);
  }
  if (after_write && done > 0) {
    char last = 0;
    if (pread(fd, &last, 1, static_cast<off_t>(offset + done - 1)) == 1)
      after_write(std::string_view(&last, 1));
  }
  return done;
}

int EffectiveJobs(int requested, unsigned cores, std::optional<size_t> known) {
  const long long c = std::max(1u, cores);
  long long jobs = requested <= 0 ? c : requested;
  jobs = std::min(jobs, 4 * c);
  if (known) jobs = std::min<long long>(jobs, static_cast<long long>(*known));
  return static_cast<int>(std::max(1ll, jobs));
}

// ---------------------------------------------------------------------------
// The ordered runner

namespace {

// Tests set a small share to make waiting output spill at once.
size_t SpillThreshold(size_t configured) {
  const char* env = std::getenv("PAGESFILTER_SPILL_THRESHOLD");
  if (env == nullptr || *env == '\0') return configured;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(env, &end, 10);
  if (errno != 0 || end == env || *end != '\0') return configured;
  return static_cast<size_t>(v);
}

// The output of one entry that is not yet first in line.
struct Slot {
  size_t index = 0;
  InputEntry entry;
  explicit Slot(size_t memory_share) : output(memory_share) {}
  // Its output, in memory up to its share, beyond that in a temporary file.
  SpillBuffer output;
  bool done = false;
  DocumentOutcome outcome;
};

class Runner {
 public:
  Runner(InputList& inputs, const ProcessFn& process, const DoneFn& done,
         OutputSink& out, const BatchOptions& options)
      : inputs_(inputs),
        process_(process),
        done_(done),
        out_(out),
        options_(options),
        stop_(options.stop != nullptr ? options.stop : &own_stop_) {
    jobs_ = std::max(1, options.jobs);
    window_ = options.window != 0 ? options.window
                                  : static_cast<size_t>(2 * jobs_ + 1);
    memory_per_document_ = SpillThreshold(options.memory_per_document);
    inputs_.SetStop(stop_);
  }

  size_t Run() {
    // A thread that cannot be started (no memory for its stack, a limit on
    // processes) leaves the batch with the jobs it has; the calling thread
    // always works too, so there is at least one.
    std::vector<std::thread> threads;
    int refused_error = 0;
    try {
      threads.reserve(static_cast<size_t>(jobs_ - 1));
      for (int i = 1; i < jobs_; ++i) threads.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      refused_error = e.code().value();
    } catch (const std::bad_alloc&) {
      refused_error = ENOMEM;
    }
    if (refused_error != 0 && options_.on_fewer_jobs) {
      options_.on_fewer_jobs(static_cast<int>(threads.size()) + 1, jobs_,
                             refused_error);
    }
    Work();
    for (auto& t : threads) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.clear();
    if (out_of_memory_) throw std::bad_alloc();
    return failures_;
  }

 private:
  class SlotSink : public OutputSink {
   public:
    SlotSink(Runner& runner, Slot& slot) : runner_(runner), slot_(slot) {}
    void Write(std::string_view bytes) override {
      runner_.WriteFor(slot_, bytes);
    }
    uint64_t WriteFileRange(int fd, uint64_t offset, uint64_t length) override {
      return runner_.WriteFileRangeFor(slot_, fd, offset, length);
    }

   private:
    Runner& runner_;
    Slot& slot_;
  };

  bool stopped() const { return stop_->load(); }

  // Takes the next entry. Only one thread reads the inputs at a time, and it
  // does so without the batch's lock: a list that waits for its next path
  // (a producer on standard input) holds back no finished document.
  // False when there is nothing more; *slot is null when the entry taken
  // needs no reading (a problem, retired at once).
  bool Take(Slot** taken) {
    *taken = nullptr;
    std::unique_lock<std::mutex> reading(input_mutex_);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] {
        return exhausted_ || stopped() || slots_.size() < window_;
      });
      if (exhausted_ || stopped()) return false;
    }
    // Only the reader adds slots, so the window still has room.
    InputEntry entry;
    const bool got = inputs_.Next(entry);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!got || stopped()) {
      exhausted_ = true;
      cv_.notify_all();
      return false;
    }
    if (entry.kind != InputEntry::Kind::kProblem)
      entry.document_number = documents_++;
    slots_.push_back(std::make_unique<Slot>(memory_per_document_));
    Slot* slot = slots_.back().get();
    slot->index = next_index_++;
    slot->entry = std::move(entry);
    if (options_.on_start) options_.on_start(slot->index, slot->entry);
    if (slot->entry.kind == InputEntry::Kind::kProblem) {
      slot->outcome.ok = false;
      slot->outcome.message = slot->entry.problem;
      slot->done = true;
      Retire();
      cv_.notify_all();
      return true;
    }
    *taken = slot;
    return true;
  }

  // A document that runs out of memory fails as such and the batch goes
  // on; memory that runs out in the batch's own work stops the batch, and
  // Run() throws std::bad_alloc on the calling thread once every thread is
  // back: an exception never ends a thread.
  void Work() {
    try {
      for (;;) {
        Slot* slot = nullptr;
        if (!Take(&slot)) return;
        if (slot == nullptr) continue;
        SlotSink sink(*this, *slot);
        DocumentOutcome outcome;
        try {
          outcome = process_(slot->index, slot->entry, sink);
        } catch (const std::bad_alloc&) {
          outcome = DocumentOutcome{false, "out of memory"};
        }
        std::lock_guard<std::mutex> lock(mutex_);
        slot->outcome = std::move(outcome);
        slot->done = true;
        Retire();
        cv_.notify_all();
      }
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lock(mutex_);
      out_of_memory_ = true;
      stop_->store(true);
      cv_.notify_all();
    }
  }

  // Writes out, in order, every finished entry at the front of the line,
  // then what the new first one has produced so far: from then on it writes
  // straight through. Once stopped, nothing more is written or reported.
  void Retire() {
    while (!slots_.empty() && slots_.front()->done) {
      Slot& front = *slots_.front();
      if (!stopped()) Drain(front);
      if (!stopped()) {
        if (!front.outcome.ok) ++failures_;
        done_(front.index, front.entry, front.outcome);
      }
      slots_.pop_front();
      if (!slots_.empty() && !stopped()) Drain(*slots_.front());
    }
  }

  void Drain(Slot& slot) {
    if (stopped()) return;
    slot.output.Drain(out_, [&](std::string_view piece) {
      if (!stopped()) out_.Write(piece);
    });
  }

  void WriteFor(Slot& slot, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped()) return;
    if (!slots_.empty() && slots_.front().get() == &slot) {
      out_.Write(bytes);  // first in line: nothing before it is pending
      return;
    }
    slot.output.Append(bytes);
  }

  // A file range goes straight out only for the first in line; another's
  // is read by the caller and kept as its bytes.
  uint64_t WriteFileRangeFor(Slot& slot, int fd, uint64_t offset,
                             uint64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped()) return length;
    if (!slots_.empty() && slots_.front().get() == &slot)
      return out_.WriteFileRange(fd, offset, length);
    return 0;
  }

  InputList& inputs_;
  const ProcessFn& process_;
  const DoneFn& done_;
  OutputSink& out_;
  const BatchOptions options_;
  std::atomic<bool> own_stop_{false};
  std::atomic<bool>* stop_;
  int jobs_ = 1;
  size_t window_ = 3;
  size_t memory_per_document_ = 4u << 20;

  std::mutex input_mutex_;  // held by the one thread reading the inputs
  std::mutex mutex_;        // everything below, and all output
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Slot>> slots_;  // started, not yet written out
  size_t next_index_ = 0;
  size_t documents_ = 0;
  bool exhausted_ = false;
  bool out_of_memory_ = false;
  size_t failures_ = 0;
};

}  // namespace

size_t RunBatch(InputList& inputs, const ProcessFn& process, const DoneFn& done,
                OutputSink& out, const BatchOptions& options) {
  Runner runner(inputs, process, done, out, options);
  return runner.Run();
}

}  // namespace pages::host
