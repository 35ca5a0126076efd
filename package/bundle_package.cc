// bundle_package.cc: a directory bundle as a package.
//
// A bundle is untrusted input like any document: whoever made it chose its
// entries. A member is therefore opened only as a regular file that lies
// inside the bundle: every component of its name is opened relative to the
// bundle's directory with O_NOFOLLOW, so no symbolic link is followed (a
// link could point anywhere on the host, e.g. to a secret the host then
// shows as the document's text), and "." and ".." components are refused.
// O_NONBLOCK keeps a FIFO planted under the member's name from blocking the
// open; anything but a regular file is then refused.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "decoded_stream.h"
#include "document_kind.h"
#include "package_internal.h"
#include "stream_source.h"

namespace pages::package {

namespace {

std::string SystemMessage(const char* doing, int error) {
  return std::string(doing) + ": " + SystemReason(error);
}

// A plain member of a bundle: reads and seeks go straight to the file.
class FileMemberStream final : public MemberStream {
 public:
  FileMemberStream(std::unique_ptr<FileSource> file, uint64_t max_size)
      : file_(std::move(file)), max_size_(max_size) {}

  bool Read(void* buffer, size_t size, size_t* got, Failure* failure) override {
    *got = 0;
    if (size == 0) return true;
    const LimitedRead read(buffer, size, pos_, max_size_);
    size_t n = 0;
    if (!file_->ReadAt(pos_, read.out(), read.cap(), &n, failure)) return false;
    if (read.probing()) {
      return n == 0 ? true : FailPastLimit(failure, max_size_);
    }
    *got = n;
    pos_ += n;
    return true;
  }

  bool Seek(uint64_t target, Failure* failure) override {
    uint64_t size = 0;
    if (!Size(&size, failure)) return false;
    if (target > size) {
      return Fail(failure, PackageError::kInvalidRequest,
                  "seek to " + std::to_string(target) +
                      " beyond the member's end at " + std::to_string(size));
    }
    pos_ = target;
    return true;
  }

  bool Size(uint64_t* size, Failure* failure) override {
    struct stat st;
    if (fstat(file_->fd(), &st) != 0) {
      return Fail(failure, PackageError::kIoError,
                  SystemMessage("cannot examine the member", errno));
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  uint64_t Tell() const override { return pos_; }
  uint64_t SizeHint() const override {
    struct stat st;
    return fstat(file_->fd(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

 private:
  std::unique_ptr<FileSource> file_;
  uint64_t max_size_;
  uint64_t pos_ = 0;
};

enum class Lookup { kFound, kAbsent, kRefused };

// Opens name beneath the bundle directory dir as a regular file.
// kAbsent: nothing by that name. kRefused: something that is not a member
// (a link, a directory, a device); *why says what. false: a system failure.
bool OpenBeneath(int dir, const std::string& name, int* fd, Lookup* lookup,
                 std::string* why, Failure* failure) {
  *fd = -1;
  *lookup = Lookup::kAbsent;
  int at = dir;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    const bool last = slash == std::string::npos;
    std::string part =
        name.substr(start, last ? std::string::npos : slash - start);
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    flags |= last ? O_NONBLOCK : O_DIRECTORY;
    int next = openat(at, part.c_str(), flags);
    int error = errno;
    if (next < 0 && (error == EMFILE || error == ENFILE)) {
      // No descriptor to open it with: whether it is there at all decides
      // between a miss and this failure.
      struct stat st;
      if (fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          (errno == ENOENT || errno == ENOTDIR)) {
        error = errno;
      }
    }
    if (at != dir) close(at);
    if (next < 0) {
      if (error == ENOENT || error == ENOTDIR) return true;
      if (error == ELOOP) {
        *lookup = Lookup::kRefused;
        *why = name + " is a symbolic link, which is not followed in a bundle";
        return true;
      }
      return Fail(
          failure, PackageError::kIoError,
          SystemMessage(("cannot open the member " + name).c_str(), error));
    }
    if (last) {
      struct stat st;
      if (fstat(next, &st) != 0) {
        const int stat_error = errno;
        close(next);
        return Fail(failure, PackageError::kIoError,
                    SystemMessage("cannot examine the member", stat_error));
      }
      if (!S_ISREG(st.st_mode)) {
        close(next);
        *lookup = Lookup::kRefused;
        *why = name + " is not a regular file";
        return true;
      }
      // Reads of a regular file never block; the flag only guarded the open.
      fcntl(next, F_SETFL, fcntl(next, F_GETFL) & ~O_NONBLOCK);
      *fd = next;
      *lookup = Lookup::kFound;
      return true;
    }
    at = next;
    start = slash + 1;
  }
}

// A name of a member: relative, without empty, "." or ".." components.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

class BundlePackage final : public Package {
 public:
  explicit BundlePackage(int dir) : dir_(dir) {}
  ~BundlePackage() override { close(dir_); }
  BundlePackage(const BundlePackage&) = delete;
  BundlePackage& operator=(const BundlePackage&) = delete;

  bool OpenMember(const std::string& name, const PackageOptions& options,
                  std::unique_ptr<MemberStream>* stream, std::string* opened,
                  Failure* failure) override {
    if (!IsPlainName(name)) {
      return Fail(
          failure, PackageError::kInvalidRequest,
          "\"" + name + "\" is not the name of a member inside the bundle");
    }
    std::string refused;
    for (const std::string& candidate : {name, name + ".gz"}) {
      int fd = -1;
      Lookup lookup = Lookup::kAbsent;
      std::string why;
      if (!OpenBeneath(dir_, candidate, &fd, &lookup, &why, failure))
        return false;
      if (lookup == Lookup::kRefused && refused.empty()) refused = why;
      if (lookup != Lookup::kFound) continue;
      if (!OpenFile(fd, candidate, options, stream, failure)) return false;
      *opened = candidate;
      return true;
    }
    if (!refused.empty()) {
      Fail(failure, PackageError::kNoDocumentMember,
           NoMemberMessage(name) + "; " + refused);
      failure->refused = true;
      return false;
    }
    return FailMissingMember(failure, name, LaterGenerationSign());
  }

 private:
  static bool OpenFile(int fd, const std::string& name,
                       const PackageOptions& options,
                       std::unique_ptr<MemberStream>* stream,
                       Failure* failure) {
    std::unique_ptr<FileSource> file(new (std::nothrow) FileSource(fd));
    if (!file) {
      close(fd);
      return Fail(failure, PackageError::kIoError, "out of memory");
    }
    if (!EndsWith(name, ".gz")) {
      struct stat st;
      if (fstat(fd, &st) == 0 &&
          static_cast<uint64_t>(st.st_size) > options.max_member_size) {
        return Fail(failure, PackageError::kTooLarge,
                    "the document member " + name +
                        " is larger than the limit of " +
                        std::to_string(options.max_member_size) + " bytes");
      }
      stream->reset(new (std::nothrow) FileMemberStream(
          std::move(file), options.max_member_size));
      if (!*stream)
        return Fail(failure, PackageError::kIoError, "out of memory");
      return true;
    }
    const uint64_t trailer_size = GzipTrailerSize(fd);
    return DecodedStream::OpenGzip(std::move(file), options.max_member_size,
                                   stream, failure, trailer_size);
  }

  // The size that the last four bytes of a gzip file give (the size of its
  // last member modulo 2^32), or 0. It is the decoded size of a file of one
  // member, as such files are; anything else (several members, bytes after
  // the last) only makes it a poorer guess.
  static uint64_t GzipTrailerSize(int fd) {
    struct stat st;
    uint8_t size[4];
    if (fstat(fd, &st) != 0 || st.st_size < 18 ||
        pread(fd, size, sizeof size, st.st_size - 4) != 4)
      return 0;
    return static_cast<uint64_t>(size[0]) | size[1] << 8 | size[2] << 16 |
           static_cast<uint64_t>(size[3]) << 24;
  }

  // The first entry that marks a later generation's document (see
  // document_kind.h), or "". Only the two places that can hold one are
  // looked at: the top, and the Index folder if it is a folder.
  std::string LaterGenerationSign() const {
    struct stat st;
    if (fstatat(dir_, "Index.zip", &st, AT_SYMLINK_NOFOLLOW) == 0)
      return "Index.zip";
    const int index =
        openat(dir_, "Index", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (index < 0) return {};
    DIR* folder = fdopendir(index);
    if (folder == nullptr) {
      close(index);
      return {};
    }
    std::string sign;
    while (const dirent* entry = readdir(folder)) {
      const std::string path = std::string("Index/") + entry->d_name;
      if (IsLaterGenerationEntry(path) && (sign.empty() || path < sign))
        sign = path;  // the same entry whatever order the folder lists
    }
    closedir(folder);
    return sign;
  }

  int dir_;
};

}  // namespace

bool OpenBundlePackage(const std::string& path,
                       std::unique_ptr<Package>* package, Failure* failure) {
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    const int error = errno;
    if (error == ENOENT)
      return Fail(failure, PackageError::kNoSuchFile,
                  "the file does not exist");
    return Fail(failure, PackageError::kIoError,
                SystemMessage("cannot open the bundle", error));
  }
  package->reset(new (std::nothrow) BundlePackage(dir));
  if (!*package) {
    close(dir);
    return Fail(failure, PackageError::kIoError, "out of memory");
  }
  return true;
}

}  // namespace pages::package
