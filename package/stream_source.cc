// stream_source.cc: the file source of stream_source.h.
#include "stream_source.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace pages::package {

// Reads an open file at explicit offsets with pread, which leaves the descriptor's file position
// alone, and closes the owned descriptor on destruction.
FileSource::~FileSource() { close(fd_); }

bool FileSource::ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got,
                        Failure* failure) {
  *got = 0;
  for (;;) {
    ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    // A signal can interrupt pread before any byte is read, so EINTR repeats the call; another
    // error fails with *got still 0.
    if (errno != EINTR) {
      return Fail(failure, PackageError::kIoError,
                  "the system failed a read: " +
                      std::generic_category().message(errno));
    }
  }
}

}  // namespace pages::package
