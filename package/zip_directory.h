// zip_directory.h: our own reading of a zip's central directory and local
// headers, to refuse ambiguous zips before libzip reads a member.
//
// A zip can show one text to one reader and another to the next: two
// entries under the document member's name (a reader takes the first,
// another the last, a third both), a directory entry pointing into another
// entry's bytes, a local header that names another file than the central
// directory does. A careful reader refuses them; so do we, for the member
// we are about to read.
#ifndef PAGES_PACKAGE_ZIP_DIRECTORY_H
#define PAGES_PACKAGE_ZIP_DIRECTORY_H

#include <cstdint>
#include <string>
#include <vector>

#include "package_internal.h"

namespace pages::package {

struct CentralEntry {
  std::string name;           // as stored, raw bytes
  uint64_t local_offset = 0;  // of its local header
  uint64_t compressed_size = 0;
};

struct ZipDirectory {
  std::vector<CentralEntry> entries;  // in the central directory's order
  uint64_t directory_offset = 0;      // where the central directory starts
};

// The largest central directory read: a package whose directory is larger
// is refused (kDirectoryTooLarge).
inline constexpr uint64_t kMaxDirectory = uint64_t{64} << 20;

// Reads the central directory of the zip open on fd (its end record, ZIP64
// records included) to its end, however many entries the end record
// counts. The end record is the one whose comment reaches to the end of the
// file and whose directory ends where it starts; when two give a reading,
// fails with kAmbiguousDirectory. A directory over max_directory fails with
// kDirectoryTooLarge; one that does not read, with kDamaged (the caller
// then has libzip's verdict alone) or kIoError.
bool ReadZipDirectory(int fd, ZipDirectory* directory, Failure* failure,
                      uint64_t max_directory = kMaxDirectory);

// Checks that entry index of directory (named shown_name to the user) is
// unambiguous: no other entry has its name, its bytes (local header and
// data) overlap no other entry nor the central directory, and its local
// header holds the same name. Fails with kDuplicateMember,
// kOverlappingEntries, kNameMismatch, or kDamaged when its local header
// cannot be read.
bool CheckUnambiguous(int fd, const ZipDirectory& directory, size_t index,
                      Failure* failure);

}  // namespace pages::package

#endif  // PAGES_PACKAGE_ZIP_DIRECTORY_H
