// spill_buffer.cc: bytes kept for later, in memory or a temporary file.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/batch.h"
#include "host/writers.h"

namespace pages::host {

namespace {

// Writes first and then second to fd in one call where it can, so that the
// kernel sees one write of both; answers how many bytes were written before
// a failure.
size_t WriteSome(int fd, std::string_view first, std::string_view second) {
  size_t done = 0;
  const size_t total = first.size() + second.size();
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < first.size()) {
      parts[count++] = {const_cast<char*>(first.data()) + done,
                        first.size() - done};
    }
    const size_t into_second = done > first.size() ? done - first.size() : 0;
    if (into_second < second.size()) {
      parts[count++] = {const_cast<char*>(second.data()) + into_second,
                        second.size() - into_second};
    }
    const ssize_t n = writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

SpillBuffer::~SpillBuffer() {
  if (fd_ >= 0) close(fd_);
}

void SpillBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  if (fd_ < 0 && !file_failed_ && memory_.size() + bytes.size() > limit_) {
    fd_ = OpenTemporaryFile();
    if (fd_ < 0) file_failed_ = true;
  }
  // Once a write to the file fails, the rest stays in memory, after what
  // the file holds.
  if (fd_ < 0 || file_failed_) {
    memory_.append(bytes);
    return;
  }
  // What memory holds goes first, so the order stays; the whole blocks of
  // it and of bytes go to the file in one write, and what is left over
  // waits in memory.
  const size_t held = memory_.size();
  const size_t blocks = (held + bytes.size()) / kSpillBlock * kSpillBlock;
  if (blocks == 0) {
    memory_.append(bytes);
    return;
  }
  const size_t from_memory = std::min(held, blocks);
  const size_t from_bytes = blocks - from_memory;
  const size_t done =
      WriteSome(fd_, std::string_view(memory_).substr(0, from_memory),
                bytes.substr(0, from_bytes));
  file_size_ += done;
  if (done < blocks) file_failed_ = true;
  memory_.erase(0, std::min(done, from_memory));
  memory_.append(bytes.substr(done > from_memory ? done - from_memory : 0));
  // The memory that held up to the limit before the file was opened is
  // not kept for the few blocks' worth that wait from now on.
  if (memory_.capacity() > 4 * kSpillBlock && memory_.size() < kSpillBlock)
    memory_.shrink_to_fit();
}

void SpillBuffer::DrainTo(OutputSink* direct,
                          const std::function<void(std::string_view)>& write) {
  if (fd_ >= 0 && file_size_ > 0) {
    uint64_t at = 0;
    if (direct != nullptr) {
      at = std::min(direct->WriteFileRange(fd_, 0, file_size_), file_size_);
    }
    char buf[1 << 16];
    while (at < file_size_) {
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(sizeof buf, file_size_ - at));
      const ssize_t n = pread(fd_, buf, want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write(std::string_view(buf, static_cast<size_t>(n)));
      at += static_cast<uint64_t>(n);
    }
  }
  for (size_t at = 0; at < memory_.size(); at += 1 << 16)
    write(std::string_view(memory_).substr(at, 1 << 16));
  Clear();
}

void SpillBuffer::Reset() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  file_failed_ = false;
  file_size_ = 0;
  memory_.clear();
  memory_.shrink_to_fit();
  size_ = 0;
}

}  // namespace pages::host
