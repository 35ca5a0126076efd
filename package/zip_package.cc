// zip_package.cc: a zip file as a package.
//
// libzip reads the archive's directory and hands us each member's stored
// bytes (ZIP_FL_COMPRESSED), which it can seek in; the decoding, and so the
// seeking in compressed data and the checksum, is ours (decoded_stream.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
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

PackageError ErrorOfLibzip(int code) {
  switch (code) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_TELL:
    case ZIP_ER_MEMORY:
      return PackageError::kIoError;
    case ZIP_ER_NOENT:
      return PackageError::kNoSuchFile;
    case ZIP_ER_COMPNOTSUPP:
      return PackageError::kUnsupportedCompression;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return PackageError::kEncrypted;
    default:
      return PackageError::kDamaged;
  }
}

bool FailFromLibzip(Failure* failure, zip_error_t* error, const char* doing) {
  // libzip checks stored members itself, before our own check at the end.
  if (zip_error_code_zip(error) == ZIP_ER_CRC) {
    return Fail(failure, PackageError::kDamaged,
                "the member's checksum does not match: its data is damaged");
  }
  if (zip_error_code_zip(error) == ZIP_ER_INCONS) {
    return Fail(failure, PackageError::kDamaged,
                std::string(doing) +
                    ": its size does not match what the archive declares");
  }
  return Fail(failure, ErrorOfLibzip(zip_error_code_zip(error)),
              std::string(doing) + ": " + zip_error_strerror(error));
}

// Owns the archive; member streams share it, so closing the package before
// its members is safe. fd is the archive's own descriptor (libzip closes it
// with the archive), read here only with pread for our own checks.
struct ZipArchive {
  ZipArchive(zip_t* opened, int descriptor) : archive(opened), fd(descriptor) {}
  ~ZipArchive() { zip_discard(archive); }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  zip_t* archive;
  int fd;
  bool directory_read = false;
  ZipDirectory directory;
};

// The stored bytes of one member, bounded by its compressed size.
class ZipRawSource final : public RawSource {
 public:
  ZipRawSource(std::shared_ptr<ZipArchive> archive, zip_uint64_t index)
      : archive_(std::move(archive)), index_(index) {}
  ~ZipRawSource() override {
    if (file_ != nullptr) zip_fclose(file_);
  }
  ZipRawSource(const ZipRawSource&) = delete;
  ZipRawSource& operator=(const ZipRawSource&) = delete;

  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got,
              Failure* failure) override {
    *got = 0;
    if (file_ != nullptr && offset < at_) {
      // Back to an earlier offset on a fresh file: libzip may have flagged
      // an error at the member's end (its own size and CRC checks of stored
      // data) that would fail every later read, the good ones included.
      zip_fclose(file_);
      file_ = nullptr;
    }
    if (file_ == nullptr) {
      file_ = zip_fopen_index(archive_->archive, index_, ZIP_FL_COMPRESSED);
      if (file_ == nullptr) {
        return FailFromLibzip(failure, zip_get_error(archive_->archive),
                              "cannot read the member");
      }
      at_ = 0;
    }
    if (offset != at_) {
      if (zip_fseek(file_, static_cast<zip_int64_t>(offset), SEEK_SET) != 0) {
        return FailFromLibzip(failure, zip_file_get_error(file_),
                              "cannot seek in the member");
      }
      at_ = offset;
    }
    zip_int64_t n = zip_fread(file_, buffer, size);
    if (n < 0) {
      FailFromLibzip(failure, zip_file_get_error(file_),
                     "cannot read the member");
      // libzip keeps failing a file after a read error: a later read (after
      // a seek back) opens the member afresh.
      zip_fclose(file_);
      file_ = nullptr;
      return false;
    }
    at_ += static_cast<uint64_t>(n);
    *got = static_cast<size_t>(n);
    return true;
  }

 private:
  std::shared_ptr<ZipArchive> archive_;
  zip_uint64_t index_;
  zip_file_t* file_ = nullptr;
  uint64_t at_ = 0;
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
      zip_int64_t index = Locate(candidate);
      if (index < 0) continue;
      if (!OpenIndex(static_cast<zip_uint64_t>(index), candidate, options,
                     stream, failure)) {
        return false;
      }
      *opened = candidate;
      return true;
    }
    return FailMissingMember(failure, name, LaterGenerationSign());
  }

 private:
  // A bundle zipped as a folder: every entry lies in one top-level folder.
  void FindTopFolder() {
    zip_int64_t count = zip_get_num_entries(archive_->archive, 0);
    std::string folder;
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* entry =
          zip_get_name(archive_->archive, static_cast<zip_uint64_t>(i), 0);
      if (entry == nullptr) continue;
      std::string path(entry);
      if (path.compare(0, sizeof kMacResourceFolder - 1, kMacResourceFolder) ==
          0)
        continue;
      size_t slash = path.find('/');
      if (slash == std::string::npos || slash == 0)
        return;  // an entry at the top
      std::string first = path.substr(0, slash + 1);
      if (folder.empty()) {
        folder = first;
      } else if (folder != first) {
        return;
      }
    }
    top_folder_ = folder;
  }

  // The index of the member called name; -1 when there is none, or when the
  // entry is a directory.
  zip_int64_t Locate(const std::string& name) const {
    zip_int64_t index = zip_name_locate(archive_->archive, name.c_str(), 0);
    if (index < 0 || IsDirectory(static_cast<zip_uint64_t>(index))) return -1;
    return index;
  }

  bool IsDirectory(zip_uint64_t index) const {
    const char* entry = zip_get_name(archive_->archive, index, 0);
    if (entry != nullptr && EndsWith(entry, "/")) return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_->archive, index, 0, &system,
                                         &attributes) != 0) {
      return false;
    }
    if (system == ZIP_OPSYS_UNIX)
      return ((attributes >> 16) & S_IFMT) == S_IFDIR;
    if (system == ZIP_OPSYS_DOS)
      return (attributes & 0x10) != 0;  // MS-DOS directory bit
    return false;
  }

  std::string LaterGenerationSign() const {
    zip_int64_t count = zip_get_num_entries(archive_->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* entry =
          zip_get_name(archive_->archive, static_cast<zip_uint64_t>(i), 0);
      if (entry == nullptr) continue;
      // At the top, or in the one folder that holds everything (a bundle
      // zipped as a folder); that folder may be Index/ itself.
      if (IsLaterGenerationEntry(entry)) return entry;
      std::string path(entry);
      if (!top_folder_.empty() &&
          path.compare(0, top_folder_.size(), top_folder_) == 0) {
        path.erase(0, top_folder_.size());
        if (IsLaterGenerationEntry(path)) return entry;
      }
    }
    return {};
  }

  // The member at index must read the same to every reader (see
  // zip_directory.h); our reading of the directory must agree with libzip's.
  bool CheckAmbiguity(zip_uint64_t index, Failure* failure) const {
    const ZipArchive& zip = *archive_;
    const char* raw = zip_get_name(zip.archive, index, ZIP_FL_ENC_RAW);
    if (!zip.directory_read || raw == nullptr ||
        zip.directory.entries.size() !=
            static_cast<uint64_t>(zip_get_num_entries(zip.archive, 0)) ||
        zip.directory.entries[index].name != raw) {
      return Fail(
          failure, PackageError::kDamaged,
          "the zip package is damaged: its central directory does not read the same way twice");
    }
    return CheckUnambiguous(zip.fd, zip.directory, index, failure);
  }

  bool OpenIndex(zip_uint64_t index, const std::string& name,
                 const PackageOptions& options,
                 std::unique_ptr<MemberStream>* stream, Failure* failure) {
    if (!CheckAmbiguity(index, failure)) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_->archive, index, 0, &st) != 0) {
      return FailFromLibzip(failure, zip_get_error(archive_->archive),
                            "cannot read the member");
    }
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                                ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                                ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & needed) != needed) {
      return Fail(failure, PackageError::kDamaged,
                  "the archive's entry for " + name + " is incomplete");
    }
    if (st.encryption_method != ZIP_EM_NONE ||
        st.comp_method == kProtectedMethodA ||
        st.comp_method == kProtectedMethodB) {
      return Fail(failure, PackageError::kEncrypted,
                  "the document is password-protected: its member " + name +
                      " is encrypted");
    }
    DecodedStreamOptions decoding;
    switch (st.comp_method) {
      case ZIP_CM_STORE:
        decoding.coding = Coding::kStored;
        break;
      case ZIP_CM_DEFLATE:
        decoding.coding = Coding::kRawDeflate;
        break;
      default:
        return Fail(failure, PackageError::kUnsupportedCompression,
                    "the member " + name + " uses compression method " +
                        std::to_string(st.comp_method) +
                        ", which cannot be read");
    }
    // The declared size is only a first check; reading enforces the limit.
    if (st.size > options.max_member_size) {
      return Fail(failure, PackageError::kTooLarge,
                  "the document member " + name +
                      " is larger than the limit of " +
                      std::to_string(options.max_member_size) + " bytes");
    }
    decoding.max_size = options.max_member_size;
    decoding.has_expected = true;
    decoding.expected_size = st.size;
    decoding.expected_crc = st.crc;
    std::unique_ptr<RawSource> raw(new (std::nothrow)
                                       ZipRawSource(archive_, index));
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

// What the first bytes say when libzip finds no zip: a local header or an
// end record means a zip that lost its directory (a truncated download).
bool StartsLikeZip(int fd) {
  unsigned char head[4] = {};
  ssize_t n = pread(fd, head, sizeof head, 0);
  return n == 4 && head[0] == 'P' && head[1] == 'K' &&
         ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) ||
          (head[2] == 7 && head[3] == 8));
}

bool FailToOpen(Failure* failure, int code, int fd) {
  if (code == ZIP_ER_NOZIP && !StartsLikeZip(fd)) {
    return Fail(failure, PackageError::kNotAPackage,
                "the file is neither a zip package nor a directory bundle");
  }
  if (code == ZIP_ER_NOZIP) {
    return Fail(
        failure, PackageError::kDamaged,
        "the zip package is damaged: its directory is missing (is the file truncated?)");
  }
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  FailFromLibzip(failure, &error, "cannot open the zip package");
  zip_error_fini(&error);
  return false;
}

}  // namespace

bool OpenZipPackage(const std::string& path, std::unique_ptr<Package>* package,
                    Failure* failure) {
  // One descriptor, ours first (our own reading of the directory), then
  // libzip's through a stdio stream over it.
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
  std::unique_ptr<ZipDirectory> directory(new (std::nothrow) ZipDirectory);
  Failure directory_failure;
  const bool directory_read =
      directory != nullptr &&
      ReadZipDirectory(fd, directory.get(), &directory_failure);
  // A zip that two readings fit, or whose directory we do not hold, is
  // refused at once: libzip would read one of the readings, or hold it all.
  if (!directory_read &&
      (directory_failure.error == PackageError::kAmbiguousDirectory ||
       directory_failure.error == PackageError::kDirectoryTooLarge)) {
    close(fd);
    return Fail(failure, directory_failure.error,
                std::move(directory_failure.message));
  }
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    return Fail(failure, PackageError::kIoError,
                "cannot open the zip package: " + SystemReason(error));
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    fclose(stream);
    FailFromLibzip(failure, &error, "cannot open the zip package");
    zip_error_fini(&error);
    return false;
  }
  zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (opened == nullptr) {
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    FailToOpen(failure, code, fd);
    zip_source_free(source);  // closes the stream and fd
    return false;
  }
  zip_error_fini(&error);
  std::shared_ptr<ZipArchive> archive;
  try {
    archive = std::make_shared<ZipArchive>(opened, fd);
  } catch (const std::bad_alloc&) {
    zip_discard(opened);
    return Fail(failure, PackageError::kIoError, "out of memory");
  }
  archive->directory_read = directory_read;
  if (directory_read) archive->directory = std::move(*directory);
  package->reset(new (std::nothrow) ZipPackage(std::move(archive)));
  if (!*package) return Fail(failure, PackageError::kIoError, "out of memory");
  return true;
}

}  // namespace pages::package
