// zip_package.cc: a zip file as a package.
//
// One reading of the archive, ours (zip_directory.h): its directory is read
// once, the member's local header is read and checked against it, and the
// member's stored bytes are read from where that header ends. The decoding,
// and so the seeking in compressed data and the checksum, is the decoded
// stream's (decoded_stream.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "decoded_stream.h"
#include "document_kind.h"
#include "package_internal.h"
#include "stream_source.h"
#include "zip_directory.h"

namespace pages::package {
namespace {

// Methods that the password-protected documents of the word processor put on
// their members; no zip reader knows them, and the data is not readable
// without the password. The general-purpose flags of those archives do not
// say "encrypted", so the method is the only sign.
constexpr uint16_t kProtectedMethodA = 25451;
constexpr uint16_t kProtectedMethodB = 25452;

constexpr char kMacResourceFolder[] = "__MACOSX/";

// Owns the file and its directory; member streams share it, so closing the
// package before its members is safe.
struct ZipArchive {
  explicit ZipArchive(int fd) : file(fd) {}
  ZipFile file;
  ZipDirectory directory;
};

// The stored bytes of one member: compressed_size bytes from data_offset.
class ZipRawSource final : public RawSource {
 public:
  ZipRawSource(std::shared_ptr<ZipArchive> archive, uint64_t data_offset,
               uint64_t compressed_size)
      : archive_(std::move(archive)),
        data_offset_(data_offset),
        compressed_size_(compressed_size) {}

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got,
              Failure* failure) override {
    *got = 0;
    if (offset >= compressed_size_) return true;
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>(size, compressed_size_ - offset));
    if (!archive_->file.ReadSome(data_offset_ + offset, buffer, n, got)) {
      return Fail(failure, PackageError::kIoError,
                  "cannot read the member: " + SystemReason(errno));
    }
    if (*got == 0) {
      // The directory placed the member inside the file when it was read.
      return Fail(
          failure, PackageError::kDamaged,
          "cannot read the member: the zip package ends inside it (did it change while it was read?)");
    }
    return true;
  }

 private:
  std::shared_ptr<ZipArchive> archive_;
  uint64_t data_offset_;
  uint64_t compressed_size_;
};

class ZipPackage final : public Package {
 public:
  explicit ZipPackage(std::shared_ptr<ZipArchive> archive)
      : archive_(std::move(archive)) {
    FindTopFolder();
  }

  bool OpenMember(const std::string& name, const PackageOptions& options,
                  std::unique_ptr<MemberStream>* stream, std::string* opened,
                  Failure* failure) override {
    std::vector<std::string> candidates{name, name + ".gz"};
    if (!top_folder_.empty()) {
      candidates.push_back(top_folder_ + name);
      candidates.push_back(top_folder_ + name + ".gz");
    }
    for (const std::string& candidate : candidates) {
      const size_t index = Locate(candidate);
      if (index == kNone) continue;
      if (!OpenIndex(index, candidate, options, stream, failure)) return false;
      *opened = candidate;
      return true;
    }
    return FailMissingMember(failure, name, LaterGenerationSign());
  }

 private:
  static constexpr size_t kNone = ~size_t{0};

  const std::vector<CentralEntry>& entries() const {
    return archive_->directory.entries;
  }

  // A bundle zipped as a folder: every entry lies in one top-level folder.
  void FindTopFolder() {
    std::string folder;
    for (const CentralEntry& entry : entries()) {
      const std::string& path = entry.name;
      if (path.compare(0, sizeof kMacResourceFolder - 1, kMacResourceFolder) ==
          0)
        continue;
      size_t slash = path.find('/');
      if (slash == std::string::npos || slash == 0)
        return;  // an entry at the top
      if (folder.empty()) {
        folder = path.substr(0, slash + 1);
      } else if (path.compare(0, slash + 1, folder) != 0 ||
                 folder.size() != slash + 1) {
        return;
      }
    }
    top_folder_ = folder;
  }

  // The index of the first entry called name; kNone when there is none, or
  // when that entry is a directory.
  size_t Locate(const std::string& name) const {
    for (size_t i = 0; i < entries().size(); ++i) {
      if (entries()[i].name != name) continue;
      return IsDirectory(entries()[i]) ? kNone : i;
    }
    return kNone;
  }

  static bool IsDirectory(const CentralEntry& entry) {
    if (EndsWith(entry.name, "/")) return true;
    if (entry.system == kSystemUnix)
      return ((entry.external_attributes >> 16) & S_IFMT) == S_IFDIR;
    if (entry.system == kSystemMsDos)
      return (entry.external_attributes & 0x10) != 0;  // the directory bit
    return false;
  }

  std::string LaterGenerationSign() const {
    for (const CentralEntry& entry : entries()) {
      // At the top, or in the one folder that holds everything (a bundle
      // zipped as a folder); that folder may be Index/ itself.
      if (IsLaterGenerationEntry(entry.name)) return entry.name;
      if (!top_folder_.empty() &&
          entry.name.compare(0, top_folder_.size(), top_folder_) == 0 &&
          IsLaterGenerationEntry(entry.name.substr(top_folder_.size())))
        return entry.name;
    }
    return {};
  }

  bool OpenIndex(size_t index, const std::string& name,
                 const PackageOptions& options,
                 std::unique_ptr<MemberStream>* stream, Failure* failure) {
    // The member must read the same to every reader (see zip_directory.h).
    uint64_t data_offset = 0;
    if (!CheckUnambiguous(archive_->file, archive_->directory, index,
                          &data_offset, failure))
      return false;
    const CentralEntry& entry = entries()[index];
    if ((entry.flags & kFlagEncrypted) != 0 || entry.method == kMethodAes ||
        entry.method == kProtectedMethodA ||
        entry.method == kProtectedMethodB) {
      return Fail(failure, PackageError::kEncrypted,
                  "the document is password-protected: its member " + name +
                      " is encrypted");
    }
    DecodedStreamOptions decoding;
    switch (entry.method) {
      case kMethodStored:
        decoding.coding = Coding::kStored;
        break;
      case kMethodDeflated:
        decoding.coding = Coding::kRawDeflate;
        break;
      default:
        return Fail(failure, PackageError::kUnsupportedCompression,
                    "the member " + name + " uses compression method " +
                        std::to_string(entry.method) +
                        ", which cannot be read");
    }
    // The declared size is only a first check; reading enforces the limit.
    if (entry.size > options.max_member_size) {
      return Fail(failure, PackageError::kTooLarge,
                  "the document member " + name +
                      " is larger than the limit of " +
                      std::to_string(options.max_member_size) + " bytes");
    }
    decoding.max_size = options.max_member_size;
    decoding.has_expected = true;
    decoding.expected_size = entry.size;
    decoding.expected_crc = entry.crc;
    decoding.raw_size = entry.compressed_size;
    std::unique_ptr<RawSource> raw(new (std::nothrow) ZipRawSource(
        archive_, data_offset, entry.compressed_size));
    if (!raw) return Fail(failure, PackageError::kIoError, "out of memory");
    std::unique_ptr<DecodedStream> member;
    if (!DecodedStream::Create(std::move(raw), decoding, &member, failure))
      return false;
    if (!EndsWith(name, ".gz")) {
      *stream = std::move(member);
      return true;
    }
    // A gzip file inside the zip: decode the zip member, then the gzip.
    std::unique_ptr<RawSource> inner(new (std::nothrow)
                                         StreamSource(std::move(member)));
    if (!inner) return Fail(failure, PackageError::kIoError, "out of memory");
    return DecodedStream::OpenGzip(std::move(inner), options.max_member_size,
                                   stream, failure);
  }

  std::shared_ptr<ZipArchive> archive_;
  std::string top_folder_;  // with its trailing '/', or empty
};

}  // namespace

bool OpenZipPackage(const std::string& path, std::unique_ptr<Package>* package,
                    Failure* failure) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      return Fail(failure, PackageError::kNoSuchFile,
                  "the file does not exist");
    }
    return Fail(failure, PackageError::kIoError,
                "cannot open the zip package: " + SystemReason(error));
  }
  std::shared_ptr<ZipArchive> archive;
  try {
    archive = std::make_shared<ZipArchive>(fd);
  } catch (const std::bad_alloc&) {
    close(fd);
    return Fail(failure, PackageError::kIoError, "out of memory");
  }
  if (!archive->file.Start(failure) ||
      !ReadZipDirectory(archive->file, &archive->directory, failure))
    return false;
  package->reset(new (std::nothrow) ZipPackage(std::move(archive)));
  if (!*package) return Fail(failure, PackageError::kIoError, "out of memory");
  return true;
}

}  // namespace pages::package
