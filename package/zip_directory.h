// zip_directory.h: our reading of a zip file: its end records, its central
// directory, and the local header of the member we read, which must agree.
//
// A zip can show one text to one reader and another to the next: two
// entries under the document member's name (a reader takes the first,
// another the last, a third both), a directory entry pointing into another
// entry's bytes, a local header that names another file than the central
// directory does. A careful reader refuses them; so do we, for the member
// we are about to read.
#ifndef PAGES_PACKAGE_ZIP_DIRECTORY_H
#define PAGES_PACKAGE_ZIP_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "package_internal.h"

namespace pages::package {

// The bytes of a zip file, read with pread. Its last bytes, where the end
// records lie (in a small zip: all of it, and the directory of most), are
// read once when it starts and served from memory after that.
class ZipFile {
 public:
  // Takes fd, open for reading; closes it when destroyed.
  explicit ZipFile(int fd) : fd_(fd) {}
  ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  // Learns the file's size and reads its tail. kIoError when the system
  // fails.
  bool Start(Failure* failure);
  uint64_t size() const { return size_; }

  // Up to size bytes at offset; *got is 0 only at the end of the file. On a
  // failure of the system, false with errno set.
  bool ReadSome(uint64_t offset, void* buffer, size_t size, size_t* got) const;
  // Exactly size bytes at offset: false when the file ends first (errno 0)
  // or the system fails (errno set).
  bool ReadExactly(uint64_t offset, void* buffer, size_t size) const;
  // The bytes from offset to offset + size when they are in memory, else
  // null.
  const uint8_t* Held(uint64_t offset, uint64_t size) const;

 private:
  int fd_;
  uint64_t size_ = 0;
  std::unique_ptr<uint8_t[]> tail_;
  uint64_t tail_start_ = 0;
  size_t tail_size_ = 0;
};

// Compression methods and flags of entries.
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kMethodAes = 99;  // its data is encrypted
inline constexpr uint16_t kFlagEncrypted = 1;
// The systems that an entry was made on, in the upper byte of "made by".
inline constexpr uint8_t kSystemMsDos = 0;
inline constexpr uint8_t kSystemUnix = 3;

struct CentralEntry {
  std::string name;           // as stored, raw bytes
  uint64_t local_offset = 0;  // of its local header
  uint64_t compressed_size = 0;
  uint64_t size = 0;  // uncompressed
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;  // general-purpose flags
  uint8_t system = 0;  // made on
  uint32_t external_attributes = 0;
};

struct ZipDirectory {
  std::vector<CentralEntry> entries;  // in the central directory's order
  uint64_t directory_offset = 0;      // where the central directory starts
};

// The largest central directory read: a package whose directory is larger
// is refused (kDirectoryTooLarge).
inline constexpr uint64_t kMaxDirectory = uint64_t{64} << 20;

// The offset of the last end record signature that starts below limit in
// bytes (which holds limit + 3 bytes at least), or kNoSignature.
inline constexpr size_t kNoSignature = ~size_t{0};
size_t LastEndSignature(const uint8_t* bytes, size_t limit);

// Reads the central directory of file (its end record, ZIP64 records
// included) to its end, however many entries the end record counts. The
// end record is the one whose comment reaches to the end of the file and
// whose directory ends where it starts; when two give a reading, fails with
// kAmbiguousDirectory. A file without an end record fails with
// kNotAPackage, or kDamaged when it starts as a zip does (a zip cut short).
// A directory over max_directory fails with kDirectoryTooLarge; one that
// does not read, with kDamaged or kIoError.
bool ReadZipDirectory(const ZipFile& file, ZipDirectory* directory,
                      Failure* failure, uint64_t max_directory = kMaxDirectory);

// Checks that entry index of directory is unambiguous: no other entry has
// its name, its bytes (local header and data) overlap no other entry nor the
// central directory, and its local header holds the same name. Fails with
// kDuplicateMember, kOverlappingEntries, kNameMismatch, or kDamaged when its
// local header cannot be read. *data_offset gets where its stored bytes
// start, after its local header.
bool CheckUnambiguous(const ZipFile& file, const ZipDirectory& directory,
                      size_t index, uint64_t* data_offset, Failure* failure);

}  // namespace pages::package

#endif  // PAGES_PACKAGE_ZIP_DIRECTORY_H
