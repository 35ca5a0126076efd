// spill_buffer.cc: bytes kept for later, in memory or a temporary file.
#include <unistd.h>

#include <cerrno>

#include "host/batch.h"
#include "host/writers.h"

namespace pages::host {

namespace {

// Writes bytes to fd; answers how many were written before a failure.
size_t WriteSome(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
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
    if (fd_ < 0) {
      file_failed_ = true;
    } else {
      // What memory holds goes first into the file, so the order stays.
      memory_.erase(0, WriteSome(fd_, memory_));
      if (memory_.empty()) {
        memory_.shrink_to_fit();
      } else {
        file_failed_ = true;
      }
    }
  }
  // While the file takes everything, memory holds nothing; once a write to
  // it fails, the rest stays in memory, after what the file holds.
  if (fd_ >= 0 && !file_failed_) {
    bytes.remove_prefix(WriteSome(fd_, bytes));
    if (bytes.empty()) return;
    file_failed_ = true;
  }
  memory_.append(bytes);
}

void SpillBuffer::DrainTo(const std::function<void(std::string_view)>& write) {
  if (fd_ >= 0) {
    if (lseek(fd_, 0, SEEK_SET) == 0) {
      char buf[1 << 16];
      for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        write(std::string_view(buf, static_cast<size_t>(n)));
      }
    }
  }
  for (size_t at = 0; at < memory_.size(); at += 1 << 16)
    write(std::string_view(memory_).substr(at, 1 << 16));
  Clear();
}

void SpillBuffer::Clear() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  file_failed_ = false;
  memory_.clear();
  memory_.shrink_to_fit();
  size_ = 0;
}

}  // namespace pages::host
