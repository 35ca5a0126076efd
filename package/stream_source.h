// stream_source.h: raw sources over other streams and over files.
#ifndef PAGES_PACKAGE_STREAM_SOURCE_H
#define PAGES_PACKAGE_STREAM_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "package_internal.h"

namespace pages::package {

// The decoded bytes of one stream as the raw bytes of another: a gzip file
// stored in a zip is decoded twice.
class StreamSource final : public RawSource {
 public:
  explicit StreamSource(std::unique_ptr<MemberStream> stream)
      : stream_(std::move(stream)) {}
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got,
              Failure* failure) override {
    *got = 0;
    if (stream_->Tell() != offset && !stream_->Seek(offset, failure))
      return false;
    return stream_->Read(buffer, size, got, failure);
  }

 private:
  std::unique_ptr<MemberStream> stream_;
};

// The bytes of an open file, read with pread. Owns the descriptor.
class FileSource final : public RawSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got,
              Failure* failure) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace pages::package

#endif  // PAGES_PACKAGE_STREAM_SOURCE_H
