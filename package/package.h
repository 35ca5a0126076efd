// package.h: host-side file objects over Pages packages.
//
// A host hands the filter a file handle made here. The filter turns it into
// a package object with the request entry (code 39) and opens the document
// member with the package object's request entry (code 40). The package is a
// zip file or a directory bundle; the member stream reads, seeks and tells,
// also on compressed members, in bounded memory.
//
// Every object is a HostObject: a record whose first member is the table of
// seven routines. Nothing here throws across the routines; every failure is a
// non-zero result whose reason LastError and LastErrorMessage tell.
//
// Closing order: member stream, package object, then the file handle. Any
// other order is safe too: a member stream keeps what it reads from alive.
#ifndef PAGES_PACKAGE_PACKAGE_H
#define PAGES_PACKAGE_PACKAGE_H

#include <cstdint>

#include "pages_abi.h"

namespace pages::package {

// Reasons of a failure. Values only grow at the end.
enum class PackageError : int {
  kNone = 0,
  kNoSuchFile,        // the path does not exist
  kNotAPackage,       // neither a zip nor a directory
  kNoDocumentMember,  // "no index.xml or index.apxl"
  // No index.xml/index.apxl, but the package looks like a later-generation
  // document (Index/Document.iwa, Index.zip, ...).
  kLaterGeneration,
  kEncrypted,               // encrypted member: password-protected documents
  kUnsupportedCompression,  // a compression method we cannot read
  kDamaged,   // damaged archive or member (bad checksum, truncated, bad data)
  kIoError,   // the system failed a read (or could not give memory)
  kTooLarge,  // the document XML is larger than the limit of ours
  kInvalidRequest,  // the caller asked for the impossible: an unknown request
                    // code, a member name without its terminating zero, a seek
                    // outside the member
  // Ambiguous zips, refused: readers differ on what their document member
  // holds (one text to us, another to other programs).
  kDuplicateMember,     // two entries of the zip have the member's name
  kOverlappingEntries,  // the member's bytes are also another entry's
  kNameMismatch,        // its local header names another member
  kAmbiguousDirectory,  // two end records, each a whole reading of the zip
  kDirectoryTooLarge,   // a central directory larger than we read
};

struct PackageOptions {
  // Limit on a member's uncompressed size.
  uint64_t max_member_size = uint64_t{1} << 30;
  // Bytes of a member, from its start, kept in memory once read, for a host
  // whose filter goes back to earlier places (0: none kept). Returning into
  // them costs a copy instead of decoding again.
  uint64_t keep_member_bytes = 0;
};

// A file-handle host object for path (copied). Never opens anything yet:
// problems with the path surface at the package request (code 39) as a
// failure whose reason LastError tells. Null only when out of memory.
//
// Request entry (6), code 39: opens path as a package and writes the package
// object into *field, which holds this file handle at the time of the call.
// On failure *field is left as it was. The record's 16-bit value is not used.
// Any other code fails.
// Close entry (0): the same as CloseFileHandle.
HostObject* OpenFileHandle(const char* path,
                           const PackageOptions& options = {});

// Releases the file handle (the filter never closes it; the host does, after
// VwStreamClose). Null is ignored. Objects opened from it stay usable.
void CloseFileHandle(HostObject* file);

// The latest failure of this file handle, of the package opened from it or
// of a member stream opened from that package (a failed read included), and
// a sentence a person understands. A successful package or member request
// clears it. kNone and "" when there is none, or when file is null.
// When a member exists but cannot be opened (no file descriptor is free:
// "too many open files", or any other reason), a later request of the same
// package object for another name tells that reason, not its own: the
// filter asks for index.apxl after index.xml.
PackageError LastError(HostObject* file);
const char* LastErrorMessage(HostObject* file);  // "" when there is none

// The name of the member that the latest successful member request opened,
// as stored in the package (e.g. "index.xml.gz", "Report.pages/index.xml");
// "" if none.
const char* OpenedMemberName(HostObject* file);

// A short stable identifier of error, e.g. "no-such-file"; "unknown" for a
// value outside the enumeration.
const char* PackageErrorName(PackageError error);

// Package object (made by the code 39 request):
//   Request entry (6), code 40: the MemberRequest record's name (zero-
//   terminated within its 516 bytes) is looked up, in this order:
//     zip:    name, name.gz, then, when every entry of the zip lies in one
//             top-level folder F (a bundle zipped as a folder; "__MACOSX/"
//             entries aside), F/name and F/name.gz;
//     bundle: name, name.gz.
//   A zip member that would read differently to other readers is refused:
//   another entry of its name (kDuplicateMember), bytes shared with another
//   entry or the central directory (kOverlappingEntries), a local header of
//   another name (kNameMismatch). A ".gz" member is decompressed on the fly.
//   Directory entries, and in a bundle anything but a regular file inside the
//   bundle, are not members. Writes the member stream into *field; on failure
//   *field is left as it was. A zip member whose declared size exceeds
//   max_member_size fails at once with kTooLarge. Close entry (0): releases the
//   package object.
//
// Member stream (made by the code 40 request):
//   Read (1): 0 on success; *got may be less than size, 0 only at the end.
//     Bytes arrive as they are decoded, before the member is verified: a
//     checksum and a length (the zip entry's CRC-32 and size, a gzip
//     trailer's) can only be checked at the member's end, so every byte up
//     to the end is delivered first, as streaming unzip tools do, and the
//     read that reaches the end fails when they do not match. Whoever needs
//     verified data reads to the end (0 bytes) before trusting what came.
//     A failed read (damaged data, a checksum that does not match at the
//     member's end, more data than max_member_size, a system failure) answers
//     non-zero with *got = 0, records the reason, and keeps failing at that
//     point; the bytes decoded before it arrived on the reads before. A seek
//     to an earlier position reads the good data again.
//   Seek (3): origin 0 start, 1 current, 2 end. Any position from 0 to the
//     member's end works, compressed or not. A position before 0 or beyond
//     the end fails with kInvalidRequest and leaves the position unchanged.
//     Seeking from the end decodes the member once to learn its size.
//   Tell (4): the current position.
//   Close entry (0): releases the member stream.
//   Memory stays bounded whatever the member's size.

}  // namespace pages::package

#endif  // PAGES_PACKAGE_PACKAGE_H
