// zip_builder.h: zip files written byte by byte for tests, so that every
// field says what the test needs: sizes and CRCs that lie, methods, flags,
// the system and attributes a member was made with, ZIP64 sizes and
// offsets; and the
// deflate and gzip data that goes into them and into bundles.
#ifndef PAGES_TESTSUPPORT_ZIP_BUILDER_H
#define PAGES_TESTSUPPORT_ZIP_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pages::testing {

struct ZipMember {
  std::string name;
  std::string data;  // the bytes as stored (deflated data for method 8)
  uint16_t method = 0;
  uint16_t flags = 0;  // general-purpose flags
  uint32_t crc = 0;    // the CRC written
  uint64_t size = 0;   // the uncompressed size written
  // The compressed size written, when not the size of data.
  std::optional<uint32_t> compressed_size;
  uint8_t system = 3;                  // "made by": 3 Unix, 0 MS-DOS
  uint32_t external = 0100644u << 16;  // external attributes
  bool zip64 = false;                  // both sizes in a ZIP64 extra field
  // The offset of its local header in the ZIP64 extra field of its central
  // entry (the 32-bit field all ones), as a writer does past 4 GiB.
  bool zip64_offset = false;
  std::string central_comment;  // in its central directory entry
};

// Appends v little-endian in 2, 4 or 8 bytes, as zip and gzip store numbers.
void Put16(std::string& s, uint32_t v);
void Put32(std::string& s, uint32_t v);
void Put64(std::string& s, uint64_t v);

// A stored member holding data, with its true CRC and size.
ZipMember StoredMember(const std::string& name, const std::string& data);

// data in one deflate stream, as a zip member stores it (level: zlib's 0 to
// 9).
std::string RawDeflate(const std::string& data, int level = 6);
// data as a whole gzip file: header, deflate stream, CRC-32 and length.
std::string GzipFile(const std::string& data);

// The members in order, then the central directory (with the ZIP64 end
// records when a member has ZIP64 sizes) and its end record with comment.
// Offsets are written as base plus the offset in the result: base places
// the archive at that offset of a file (after other bytes, or in the
// comment of another archive).
std::string BuildZipFile(const std::vector<ZipMember>& members,
                         uint64_t base = 0, const std::string& comment = "");

}  // namespace pages::testing

#endif  // PAGES_TESTSUPPORT_ZIP_BUILDER_H
