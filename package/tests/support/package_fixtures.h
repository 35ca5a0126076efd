// package_fixtures.h: packages made at test time, expected bytes computed
// with unzip and zlib, and a driver that opens packages through the routine
// tables exactly as the filter does.
#ifndef PAGES_PACKAGE_TESTS_SUPPORT_PACKAGE_FIXTURES_H
#define PAGES_PACKAGE_TESTS_SUPPORT_PACKAGE_FIXTURES_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "package/package.h"
#include "temp_dir.h"

namespace pages::package::testing {

using Bytes = std::vector<uint8_t>;

std::string CorpusPath(const std::string& relative);
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ToBytes(const std::string& text);

// Decoded bytes of a zip member, read by Info-ZIP's unzip, another reader
// (which checks the CRC). Throws when it fails.
Bytes ZipMemberBytes(const std::string& zip, const std::string& name);
// Decompressed bytes of a gzip file, read with zlib's gz functions.
Bytes GunzipFile(const std::string& path);
Bytes GzipBytes(const Bytes& plain);
Bytes RawDeflateBytes(const Bytes& plain);
// Text-like bytes that compress, with some variety: size bytes, seeded.
Bytes SampleText(size_t size, uint32_t seed);

// One entry of a zip written byte by byte (with the shared zip builder), so
// that every field can lie: the plain bytes, and what is written about them.
struct ZipEntry {
  std::string name;
  Bytes content;                   // plain bytes
  bool deflate = false;            // store deflated, else stored
  std::optional<uint16_t> method;  // the method written, if not 0 / 8
  std::optional<uint32_t> crc;     // the CRC written, if not the true one
  std::optional<uint32_t> size;    // the uncompressed size written
  std::optional<uint32_t> compressed_size;  // the compressed size written
  uint16_t flags = 0;                       // general-purpose flags
  uint8_t system = 3;                       // "made by": 3 Unix, 0 MS-DOS
  uint32_t external = 0100644u << 16;       // external attributes
};
Bytes BuildZip(const std::vector<ZipEntry>& entries);

// A fresh directory, removed with everything in it at the end of the test.
using pages::testing::TempDir;

// Opens a package the way the filter does: a package request on the field
// that holds the file handle, then member requests "index.xml" and, when
// that fails, "index.apxl" with the same record; after two misses the
// package is closed. The destructor closes member, package, file handle.
class FilterSession {
 public:
  explicit FilterSession(const std::string& path,
                         const PackageOptions& options = {});
  ~FilterSession();
  FilterSession(const FilterSession&) = delete;
  FilterSession& operator=(const FilterSession&) = delete;

  // True when a member stream is open.
  bool Open();
  // The member request alone, with the given name bytes in the record.
  int32_t RequestMember(const char* name);

  HostObject* file() const { return file_; }
  HostObject* package() const { return package_open_ ? package_ : nullptr; }
  HostObject* member() const { return member_; }
  int member_requests() const { return member_requests_; }
  PackageError error() const { return LastError(file_); }
  std::string message() const { return LastErrorMessage(file_); }
  std::string opened() const { return OpenedMemberName(file_); }
  // Closes the package now (the member stays open).
  void ClosePackage();

 private:
  HostObject* file_ = nullptr;
  HostObject* package_ = nullptr;  // the package-object field
  HostObject* member_ = nullptr;   // the member-stream field
  bool package_open_ = false;
  int member_requests_ = 0;
};

// Reads a member through its read entry in chunks until the end or a
// failure; *status gets the failing result (0 when it read to the end).
Bytes ReadAll(HostObject* member, uint32_t chunk, int32_t* status);

}  // namespace pages::package::testing

#endif  // PAGES_PACKAGE_TESTS_SUPPORT_PACKAGE_FIXTURES_H
