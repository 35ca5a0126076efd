// package_internal.h: the pieces behind the host objects of package.h.
//
// A Package finds members by name and opens MemberStreams over them. A
// MemberStream reads decoded bytes at a position. Failures are values: each
// fallible call answers false and fills a Failure.
#ifndef PAGES_PACKAGE_PACKAGE_INTERNAL_H
#define PAGES_PACKAGE_PACKAGE_INTERNAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "package.h"

namespace pages::package {

struct Failure {
  PackageError error = PackageError::kNone;
  std::string message;
  // Set with kNoDocumentMember when something by the name exists but is not
  // a member (a link or a device in a bundle): it says more than a miss.
  bool refused = false;
};

// Fills *failure and answers false, so callers can `return Fail(...)`.
bool Fail(Failure* failure, PackageError error, std::string message);

// Bytes of a member as stored: the compressed data of a zip member, or a
// whole file of a bundle. Positions are from the start of those bytes.
class RawSource {
 public:
  virtual ~RawSource() = default;
  // Reads up to size bytes at offset into buffer. *got is 0 only at the end.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got,
                      Failure* failure) = 0;
};

// Decoded bytes of one member, with a position.
class MemberStream {
 public:
  virtual ~MemberStream() = default;
  // Reads up to size bytes at the position; *got is 0 only at the end. On
  // failure *got is 0.
  virtual bool Read(void* buffer, size_t size, size_t* got,
                    Failure* failure) = 0;
  // Moves to target, which must lie within 0 and the end; on failure the
  // position is unchanged unless the failure is a read failure.
  virtual bool Seek(uint64_t target, Failure* failure) = 0;
  // The member's size; may have to decode the whole member once.
  virtual bool Size(uint64_t* size, Failure* failure) = 0;
  virtual uint64_t Tell() const = 0;
  // The member's size as its package declares it before a byte is read (a
  // zip entry's, a file's, a gzip trailer's), 0 when it declares none.
  // Never checked here: only for choosing how much memory to set aside.
  virtual uint64_t SizeHint() const { return 0; }
};

// An opened package: a zip archive or a directory bundle.
class Package {
 public:
  virtual ~Package() = default;
  // Looks name up (see package.h for the order) and opens it. *opened gets
  // the name under which it was found.
  virtual bool OpenMember(const std::string& name,
                          const PackageOptions& options,
                          std::unique_ptr<MemberStream>* stream,
                          std::string* opened, Failure* failure) = 0;
};

// Opens path as a zip package. Fails with kNotAPackage when it is no zip,
// kDamaged when it looks like a zip but cannot be read as one.
bool OpenZipPackage(const std::string& path, std::unique_ptr<Package>* package,
                    Failure* failure);

// Opens path, a directory, as a bundle.
bool OpenBundlePackage(const std::string& path,
                       std::unique_ptr<Package>* package, Failure* failure);

// What a system error number means, for a message: "too many open files"
// for EMFILE and ENFILE, else the system's sentence.
std::string SystemReason(int error);

// The message of a member that is not there, for both package kinds.
std::string NoMemberMessage(const std::string& name);

// A read of a member that may hold at most limit bytes, at position pos:
// below the limit it takes at most what is left of it; at the limit it
// takes one byte into a probe of its own, which tells a member that ends
// there from one that goes on, and the caller gets nothing past the limit.
class LimitedRead {
 public:
  LimitedRead(void* buffer, size_t size, uint64_t pos, uint64_t limit)
      : probing_(pos >= limit),
        out_(probing_ ? &probe_ : static_cast<uint8_t*>(buffer)),
        cap_(probing_
                 ? 1
                 : static_cast<size_t>(std::min<uint64_t>(size, limit - pos))) {
  }
  LimitedRead(const LimitedRead&) = delete;
  LimitedRead& operator=(const LimitedRead&) = delete;

  // Whether this read is the probe: a byte it gets means the member is
  // longer than the limit.
  bool probing() const { return probing_; }
  uint8_t* out() const { return out_; }
  size_t cap() const { return cap_; }

 private:
  uint8_t probe_ = 0;
  const bool probing_;
  uint8_t* const out_;
  const size_t cap_;
};

// Records that the document member goes on past the limit of limit bytes
// and answers false.
bool FailPastLimit(Failure* failure, uint64_t limit);

// Whether text ends with tail.
bool EndsWith(std::string_view text, std::string_view tail);

// Records the failure of a member request that found nothing: a later
// generation's document when sign names what shows it (non-empty), else no
// document member. Answers false.
bool FailMissingMember(Failure* failure, const std::string& name,
                       const std::string& sign);

}  // namespace pages::package

#endif  // PAGES_PACKAGE_PACKAGE_INTERNAL_H
