/*
 * Turns a mixed list of paths, directories and list streams into single documents, and runs them
 * on several threads while keeping their output in input order. InputList yields one path at a
 * time, expanding a directory when it comes to it. Each worker takes a path and a Slot under one
 * mutex, processes the document without holding it, and writes through a SlotSink that goes either
 * straight to the output or into the slot. When a document finishes, its worker retires every
 * finished slot at the front of the queue, which makes room in the window for new ones.
 */
#include "batch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace pages::host {

namespace fs = std::filesystem;

// Trailing slashes are dropped first, so "a/x.pages/" counts as "a/x.pages"; both ".pages" and
// "a/.pages" are refused for having no name before the suffix.
bool HasDocumentSuffix(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  constexpr std::string_view kSuffix = ".pages";
  if (p.size() <= kSuffix.size() ||
      p.substr(p.size() - kSuffix.size()) != kSuffix)
    return false;
  return p[p.size() - kSuffix.size() - 1] != '/';  // not a bare ".pages"
}

namespace {

// Errors are not reported: a directory that cannot be opened adds nothing, and one whose listing
// breaks off gives the entries read so far.
void Search(const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(*it);
  }
  // Directory iteration has no defined order, so sorting is what makes the order of documents
  // repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename() < b.path().filename();
  });
  for (const auto& entry : entries) {
    const std::string path = entry.path().string();
    std::error_code e1;
    const bool is_link = entry.is_symlink(e1);
    // This test follows links, unlike is_symlink, so a link named x.pages that leads to a
    // directory is still listed as a document.
    const bool is_dir = entry.is_directory(e1);
    if (HasDocumentSuffix(path)) {
      if (is_dir || entry.is_regular_file(e1)) out.push_back(path);
    } else if (is_dir && !is_link) {
      Search(entry.path(), out);
    }
  }
}

}  // namespace

std::vector<std::string> FindDocuments(const std::string& directory) {
  std::vector<std::string> out;
  Search(fs::path(directory), out);
  return out;
}

bool InputList::Next(std::string& path) {
  for (;;) {
    // Documents of an expanded directory go out before the next item or list line is looked at,
    // which keeps them in the place where the directory was named.
    if (next_found_ < found_.size()) {
      path = std::move(found_[next_found_++]);
      return true;
    }
    found_.clear();
    next_found_ = 0;
    if (next_item_ >= items_.size()) return false;
    Item& item = items_[next_item_];
    std::string candidate;
    if (item.list != nullptr) {
      // next_item_ moves on only when the stream has no more lines, so a list stays the current
      // item across calls.
      if (!std::getline(*item.list, candidate)) {
        ++next_item_;
        continue;
      }
      // Lists with CRLF line ends leave a '\r' after getline; a line holding only that is skipped
      // as empty.
      if (!candidate.empty() && candidate.back() == '\r') candidate.pop_back();
      if (candidate.empty()) continue;
    } else {
      candidate = std::move(item.path);
      ++next_item_;
    }
    std::error_code ec;
    // The error_code overload makes a missing path answer false instead of throwing, so it is
    // handed out like a document.
    if (!HasDocumentSuffix(candidate) && fs::is_directory(candidate, ec)) {
      found_ = FindDocuments(candidate);
      continue;
    }
    path = std::move(candidate);
    return true;
  }
}

void FileSink::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    failed_ = true;
}

// ---------------------------------------------------------------------------
// The ordered runner

namespace {

// The output of one document that is not yet first in line.
struct Slot {
  size_t index = 0;
  std::string path;
  std::string held;            // output held in memory
  std::FILE* spill = nullptr;  // output beyond the memory share
  bool done = false;
  DocumentOutcome outcome;
};

// mutex_ guards the queue, the counters, the slots' buffers and every write to out_; only process_
// runs outside it.
class Runner {
 public:
  Runner(InputList& inputs, const ProcessFn& process, const DoneFn& done,
         OutputSink& out, const BatchOptions& options)
      : inputs_(inputs),
        process_(process),
        done_(done),
        out_(out),
        options_(options) {
    jobs_ = std::max(1, options.jobs);
    // With 4 jobs the default window is 9: finished documents waiting for an earlier one count
    // too, so a slow first document holds the others back once 9 slots are in use.
    window_ = options.window != 0 ? options.window
                                  : static_cast<size_t>(2 * jobs_ + 1);
  }

  size_t Run() {
    std::vector<std::thread> threads;
    // The calling thread works as well, so only jobs_ - 1 threads are started; with one job there
    // are none.
    for (int i = 1; i < jobs_; ++i) threads.emplace_back([this] { Work(); });
    Work();
    for (auto& t : threads) t.join();
    return failures_;
  }

 private:
  class SlotSink : public OutputSink {
   public:
    SlotSink(Runner& runner, Slot& slot) : runner_(runner), slot_(slot) {}
    void Write(std::string_view bytes) override {
      runner_.WriteFor(slot_, bytes);
    }

   private:
    Runner& runner_;
    Slot& slot_;
  };

  void Work() {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return exhausted_ || slots_.size() < window_; });
        if (exhausted_) return;
        std::string path;
        // Taking the path and the index under the same lock makes the queue order equal the input
        // order.
        if (!inputs_.Next(path)) {
          exhausted_ = true;
          cv_.notify_all();
          return;
        }
        slots_.push_back(std::make_unique<Slot>());
        // The deque holds pointers, so this address stays good while other slots are added or
        // removed.
        slot = slots_.back().get();
        slot->index = next_index_++;
        slot->path = std::move(path);
      }
      SlotSink sink(*this, *slot);
      DocumentOutcome outcome = process_(slot->index, slot->path, sink);
      std::lock_guard<std::mutex> lock(mutex_);
      slot->outcome = std::move(outcome);
      slot->done = true;
      // The slot may be destroyed in here, so it must not be touched afterwards.
      Retire();
      cv_.notify_all();
    }
  }

  // Writes out, in order, every finished document at the front of the line,
  // then what the new first one has produced so far: from then on it writes
  // straight through.
  void Retire() {
    // If documents 1 and 2 finish while 0 is still running, the call made when 0 ends writes all
    // three; if 1 is still running, it stops after writing what 1 has gathered.
    while (!slots_.empty() && slots_.front()->done) {
      Slot& front = *slots_.front();
      Drain(front);
      if (!front.outcome.ok) ++failures_;
      done_(front.index, front.path, front.outcome);
      slots_.pop_front();
      if (!slots_.empty()) Drain(*slots_.front());
    }
  }

  // Needs mutex_ held. It leaves the slot without file or held bytes, so draining a new front that
  // is already done a second time writes nothing.
  void Drain(Slot& slot) {
    if (slot.spill != nullptr) {
      std::rewind(slot.spill);
      char buf[1 << 16];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, slot.spill)) > 0) {
        out_.Write(std::string_view(buf, n));
      }
      std::fclose(slot.spill);
      slot.spill = nullptr;
    }
    if (!slot.held.empty()) {
      out_.Write(slot.held);
      slot.held.clear();
      slot.held.shrink_to_fit();
    }
  }

  void WriteFor(Slot& slot, std::string_view bytes) {
    // The lock also keeps Retire from moving this slot to the front between the test and the
    // write.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!slots_.empty() && slots_.front().get() == &slot) {
      out_.Write(bytes);  // first in line: nothing before it is pending
      return;
    }
    // The limit applies to the sum: with 4 MiB allowed and 3 MiB held, a 2 MiB piece starts the
    // file, while a 1 MiB piece still fits.
    if (slot.spill == nullptr &&
        slot.held.size() + bytes.size() > options_.memory_per_document) {
      slot.spill = std::tmpfile();
      if (slot.spill != nullptr) {
        // What was held goes into the file first, so that the new bytes follow it; if that copy
        // fails, the file is dropped and held remains whole.
        if (std::fwrite(slot.held.data(), 1, slot.held.size(), slot.spill) !=
            slot.held.size()) {
          std::fclose(slot.spill);
          slot.spill = nullptr;
        } else {
          slot.held.clear();
          slot.held.shrink_to_fit();
        }
      }
    }
    if (slot.spill != nullptr) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), slot.spill) ==
          bytes.size())
        return;
    }
    // No temporary file to be had: keep it in memory rather than lose it.
    slot.held.append(bytes);
  }

  InputList& inputs_;
  const ProcessFn& process_;
  const DoneFn& done_;
  OutputSink& out_;
  const BatchOptions options_;
  int jobs_ = 1;
  size_t window_ = 3;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Slot>> slots_;  // started, not yet written out
  size_t next_index_ = 0;
  bool exhausted_ = false;
  size_t failures_ = 0;
};

}  // namespace

size_t RunBatch(InputList& inputs, const ProcessFn& process, const DoneFn& done,
                OutputSink& out, const BatchOptions& options) {
  Runner runner(inputs, process, done, out, options);
  return runner.Run();
}

}  // namespace pages::host
