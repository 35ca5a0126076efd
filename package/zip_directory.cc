// zip_directory.cc: the end records, the central directory and local
// headers, read with pread in bounded memory.
#include "zip_directory.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pages::package {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;
constexpr size_t kZip64ExtraId = 1;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2))
                                               << 16;
}
uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4))
                                               << 32;
}

// a + b, or the largest value when that overflows.
uint64_t AddClamped(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct End {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  bool zip64 = false;
  uint64_t directory_end = 0;  // where the directory must end: the end
                               // record, or the ZIP64 end record
};

// The end record at record (its bytes at p) with the ZIP64 end record when
// a locator precedes it. False when the ZIP64 records do not read.
bool ReadEnd(const ZipFile& file, const uint8_t* p, uint64_t record, End* end) {
  end->entries = Get16(p + 10);
  end->size = Get32(p + 12);
  end->offset = Get32(p + 16);
  end->zip64 = false;
  end->directory_end = record;
  uint8_t locator[kZip64LocatorSize];
  if (record >= kZip64LocatorSize &&
      file.ReadExactly(record - kZip64LocatorSize, locator, sizeof locator) &&
      Get32(locator) == kZip64LocatorSignature) {
    uint8_t zip64[kZip64EndSize];
    const uint64_t at = Get64(locator + 8);
    if (!file.ReadExactly(at, zip64, sizeof zip64) ||
        Get32(zip64) != kZip64EndSignature) {
      return false;
    }
    end->entries = Get64(zip64 + 32);
    end->size = Get64(zip64 + 40);
    end->offset = Get64(zip64 + 48);
    end->zip64 = true;
    end->directory_end = at;
  }
  return true;
}

// Whether a directory of end's size ends where end needs it to, at a
// central header (or is empty): one way the file can be read. At its own
// offset that is the reading of every reader; at another, one that counts
// the bytes before the archive as not its own, as some readers do.
bool DirectoryEndsThere(const ZipFile& file, const End& end) {
  if (end.size > end.directory_end) return false;
  if (end.size == 0) return end.entries == 0;
  uint8_t head[4];
  return file.ReadExactly(end.directory_end - end.size, head, sizeof head) &&
         Get32(head) == kCentralSignature;
}

// A file without an end record: a zip cut short when it starts as a zip
// does (a local header, an end record, a spanning marker), else no zip.
bool FailNoEnd(const ZipFile& file, Failure* failure) {
  uint8_t head[4] = {};
  const bool zip_like =
      file.ReadExactly(0, head, sizeof head) && head[0] == 'P' &&
      head[1] == 'K' &&
      ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) ||
       (head[2] == 7 && head[3] == 8));
  if (!zip_like) {
    return Fail(failure, PackageError::kNotAPackage,
                "the file is neither a zip package nor a directory bundle");
  }
  return Fail(
      failure, PackageError::kDamaged,
      "the zip package is damaged: its directory is missing (is the file truncated?)");
}

// The end record: of the signatures in the last 64 KiB whose comment fits
// in the file, the one whose directory ends where the record starts (as
// other readers check); refused as ambiguous when two such records give two
// readings of the file (an archive in the comment of another: readers that
// check the comment's length take one, others the other). When none is
// found so, the last signature whose comment fits, as before.
bool FindEnd(const ZipFile& file, End* end, Failure* failure) {
  const uint64_t file_size = file.size();
  if (file_size < kEndSize) return FailNoEnd(file, failure);
  const size_t tail = static_cast<size_t>(
      std::min<uint64_t>(file_size, kEndSize + kMaxComment));
  const uint64_t tail_start = file_size - tail;
  const uint8_t* const bytes = file.Held(tail_start, tail);
  if (bytes == nullptr)
    return Fail(failure, PackageError::kIoError, "cannot read the end record");
  bool found = false;
  End fallback;
  bool have_fallback = false;
  int readings = 0;
  // Every signature is looked at, from the last to the first.
  for (size_t at = tail - kEndSize + 1;
       (at = LastEndSignature(bytes, at)) != kNoSignature;) {
    const uint8_t* p = bytes + at;
    const uint64_t record = tail_start + at;
    const uint64_t comment = Get16(p + 20);
    if (record + kEndSize + comment > file_size) continue;
    End candidate;
    if (!ReadEnd(file, p, record, &candidate)) {
      if (!have_fallback) {
        return Fail(
            failure, PackageError::kDamaged,
            "the zip package is damaged: its ZIP64 end record does not read");
      }
      continue;
    }
    if (!have_fallback) {
      fallback = candidate;
      have_fallback = true;
    }
    if (!DirectoryEndsThere(file, candidate)) continue;
    if (++readings > 1) {
      return Fail(
          failure, PackageError::kAmbiguousDirectory,
          "the zip package has two end records that each give a whole archive (one in the comment of the other), and readers differ on which is the document's (ambiguous directory)");
    }
    *end = candidate;
    found = true;
  }
  if (found) return true;
  if (!have_fallback) return FailNoEnd(file, failure);
  *end = fallback;
  return true;
}

// The ZIP64 extra field of a central entry: the values whose 32-bit fields
// are all ones, in this order.
void ApplyZip64Extra(const uint8_t* extra, size_t size, uint32_t raw_compressed,
                     uint32_t raw_uncompressed, uint32_t raw_offset,
                     CentralEntry* entry) {
  size_t at = 0;
  while (at + 4 <= size) {
    const uint16_t id = Get16(extra + at);
    const size_t length = Get16(extra + at + 2);
    const uint8_t* data = extra + at + 4;
    if (at + 4 + length > size) return;
    if (id == kZip64ExtraId) {
      size_t i = 0;
      auto next = [&](uint64_t* value) {
        if (i + 8 > length) return;
        *value = Get64(data + i);
        i += 8;
      };
      if (raw_uncompressed == 0xffffffffu) next(&entry->size);
      if (raw_compressed == 0xffffffffu) next(&entry->compressed_size);
      if (raw_offset == 0xffffffffu) next(&entry->local_offset);
      return;
    }
    at += 4 + length;
  }
}

}  // namespace

size_t LastEndSignature(const uint8_t* bytes, size_t limit) {
  size_t at = limit;
#if defined(__SSE2__)
  // Sixteen places at a time, from the top: the four bytes of the
  // signature compared at each, one shifted load per byte.
  const auto at_byte = [&](size_t i, char c) {
    return _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + i)),
        _mm_set1_epi8(c));
  };
  while (at >= 16) {
    at -= 16;
    const __m128i match =
        _mm_and_si128(_mm_and_si128(at_byte(0, 'P'), at_byte(1, 'K')),
                      _mm_and_si128(at_byte(2, 5), at_byte(3, 6)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(match));
    if (mask != 0) return at + 31 - static_cast<size_t>(__builtin_clz(mask));
  }
#endif
  while (at-- > 0) {
    if (Get32(bytes + at) == kEndSignature) return at;
  }
  return kNoSignature;
}

ZipFile::~ZipFile() { close(fd_); }

bool ZipFile::Start(Failure* failure) {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    return Fail(failure, PackageError::kIoError,
                "cannot open the zip package: " + SystemReason(errno));
  }
  size_ = static_cast<uint64_t>(st.st_size);
  tail_size_ =
      static_cast<size_t>(std::min<uint64_t>(size_, kEndSize + kMaxComment));
  tail_start_ = size_ - tail_size_;
  tail_.reset(new (std::nothrow) uint8_t[tail_size_ == 0 ? 1 : tail_size_]);
  if (!tail_) return Fail(failure, PackageError::kIoError, "out of memory");
  size_t done = 0;
  while (done < tail_size_) {
    const ssize_t n = pread(fd_, tail_.get() + done, tail_size_ - done,
                            static_cast<off_t>(tail_start_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return Fail(failure, PackageError::kIoError,
                  "cannot read the zip package: " + SystemReason(errno));
    }
    if (n == 0) break;  // shorter than it was a moment ago
    done += static_cast<size_t>(n);
  }
  if (done < tail_size_) {
    return Fail(failure, PackageError::kIoError,
                "cannot read the zip package: it changed while it was read");
  }
  return true;
}

const uint8_t* ZipFile::Held(uint64_t offset, uint64_t size) const {
  if (offset < tail_start_ || offset - tail_start_ > tail_size_ ||
      size > tail_size_ - (offset - tail_start_))
    return nullptr;
  return tail_.get() + (offset - tail_start_);
}

bool ZipFile::ReadSome(uint64_t offset, void* buffer, size_t size,
                       size_t* got) const {
  *got = 0;
  if (offset >= size_ || size == 0) return true;
  const size_t n =
      static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
  if (const uint8_t* held = Held(offset, n)) {
    std::memcpy(buffer, held, n);
    *got = n;
    return true;
  }
  for (;;) {
    const ssize_t read = pread(fd_, buffer, n, static_cast<off_t>(offset));
    if (read >= 0) {
      *got = static_cast<size_t>(read);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool ZipFile::ReadExactly(uint64_t offset, void* buffer, size_t size) const {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    size_t got = 0;
    if (!ReadSome(offset, out, size, &got)) return false;
    if (got == 0) {
      errno = 0;
      return false;
    }
    out += got;
    offset += got;
    size -= got;
  }
  return true;
}

bool ReadZipDirectory(const ZipFile& file, ZipDirectory* directory,
                      Failure* failure, uint64_t max_directory) {
  directory->entries.clear();
  const uint64_t file_size = file.size();
  End end;
  if (!FindEnd(file, &end, failure)) return false;
  if (end.offset > file_size || end.size > file_size - end.offset) {
    return Fail(
        failure, PackageError::kDamaged,
        "the zip package is damaged: its central directory lies outside the file");
  }
  if (end.size > max_directory) {
    return Fail(failure, PackageError::kDirectoryTooLarge,
                "the zip directory is too large: " + std::to_string(end.size) +
                    " bytes, over the limit of " +
                    std::to_string(max_directory) + " bytes");
  }
  if (end.entries > end.size / kCentralSize) {
    return Fail(
        failure, PackageError::kDamaged,
        "the zip package is damaged: its end record counts more entries than its directory holds");
  }
  // The directory is parsed where it is held, or read whole first.
  const size_t size = static_cast<size_t>(end.size);
  const uint8_t* bytes = file.Held(end.offset, size);
  std::vector<uint8_t> read;
  try {
    if (bytes == nullptr) read.resize(size);
    directory->entries.reserve(static_cast<size_t>(end.entries));
  } catch (const std::bad_alloc&) {
    return Fail(failure, PackageError::kIoError, "out of memory");
  }
  if (bytes == nullptr) {
    if (!file.ReadExactly(end.offset, read.data(), size)) {
      return Fail(failure, PackageError::kIoError,
                  "cannot read the zip package's directory: " +
                      (errno == 0 ? std::string("it changed while it was read")
                                  : SystemReason(errno)));
    }
    bytes = read.data();
  }
  directory->directory_offset = end.offset;
  // The directory is read to its end: the entry count of an end record
  // without ZIP64 records has 16 bits, which more entries wrap.
  size_t at = 0;
  while (at < size) {
    if (size - at < kCentralSize) {
      return Fail(failure, PackageError::kDamaged,
                  "the zip package is damaged: a central header is cut short");
    }
    const uint8_t* p = bytes + at;
    if (Get32(p) != kCentralSignature) {
      // What follows the entries that the end record counts (a signature
      // record) is not an entry.
      const uint64_t n = directory->entries.size();
      if (n != 0 &&
          (end.zip64 ? n == end.entries : (n & 0xffff) == end.entries))
        break;
      return Fail(failure, PackageError::kDamaged,
                  "the zip package is damaged: a central header is not one");
    }
    const size_t name_size = Get16(p + 28);
    const size_t extra_size = Get16(p + 30);
    const size_t comment_size = Get16(p + 32);
    if (size - at - kCentralSize < name_size + extra_size + comment_size) {
      return Fail(failure, PackageError::kDamaged,
                  "the zip package is damaged: a central header is cut short");
    }
    CentralEntry entry;
    entry.name.assign(reinterpret_cast<const char*>(p + kCentralSize),
                      name_size);
    entry.system = p[5];
    entry.flags = Get16(p + 8);
    entry.method = Get16(p + 10);
    entry.crc = Get32(p + 16);
    entry.compressed_size = Get32(p + 20);
    entry.size = Get32(p + 24);
    entry.external_attributes = Get32(p + 38);
    entry.local_offset = Get32(p + 42);
    ApplyZip64Extra(p + kCentralSize + name_size, extra_size, Get32(p + 20),
                    Get32(p + 24), Get32(p + 42), &entry);
    directory->entries.push_back(std::move(entry));
    at += kCentralSize + name_size + extra_size + comment_size;
  }
  const uint64_t count = directory->entries.size();
  if (end.zip64 ? count != end.entries : (count & 0xffff) != end.entries) {
    return Fail(failure, PackageError::kDamaged,
                "the zip package is damaged: its end record counts " +
                    std::to_string(end.entries) +
                    " entries, its directory holds " + std::to_string(count));
  }
  return true;
}

bool CheckUnambiguous(const ZipFile& file, const ZipDirectory& directory,
                      size_t index, uint64_t* data_offset, Failure* failure) {
  const CentralEntry& member = directory.entries[index];
  size_t same_name = 0;
  for (const CentralEntry& other : directory.entries)
    same_name += other.name == member.name;
  if (same_name > 1) {
    return Fail(
        failure, PackageError::kDuplicateMember,
        "the zip package holds " + std::to_string(same_name) +
            " entries named " + member.name +
            ", and readers differ on which is the document (duplicate document member)");
  }
  uint8_t local[kLocalSize];
  if (!file.ReadExactly(member.local_offset, local, sizeof local) ||
      Get32(local) != kLocalSignature) {
    return Fail(failure, PackageError::kDamaged,
                "the zip package is damaged: the local header of " +
                    member.name + " is missing");
  }
  const size_t name_size = Get16(local + 26);
  const uint64_t start = member.local_offset;
  const uint64_t data = start + kLocalSize + name_size + Get16(local + 28);
  const uint64_t end = AddClamped(data, member.compressed_size);
  // Another entry starting inside the member, or the member starting inside
  // another (at least its header, name and data), shares bytes with it.
  for (size_t i = 0; i < directory.entries.size(); ++i) {
    const CentralEntry& other = directory.entries[i];
    if (i == index) continue;
    const uint64_t other_end = AddClamped(
        AddClamped(other.local_offset, kLocalSize + other.name.size()),
        other.compressed_size);
    if ((other.local_offset >= start && other.local_offset < end) ||
        (start >= other.local_offset && start < other_end)) {
      return Fail(failure, PackageError::kOverlappingEntries,
                  "the entry " + member.name +
                      " of the zip package shares its bytes with the entry " +
                      other.name + " (overlapping entries)");
    }
  }
  if (end > directory.directory_offset) {
    return Fail(
        failure, PackageError::kOverlappingEntries,
        "the entry " + member.name +
            " of the zip package runs into its central directory (overlapping entries)");
  }
  std::string local_name(name_size, '\0');
  if (!file.ReadExactly(start + kLocalSize, local_name.data(), name_size)) {
    return Fail(failure, PackageError::kDamaged,
                "the zip package is damaged: the local header of " +
                    member.name + " is cut short");
  }
  if (local_name != member.name) {
    return Fail(failure, PackageError::kNameMismatch,
                "the entry " + member.name + " is named " + local_name +
                    " in its local header: local and central names differ");
  }
  *data_offset = data;
  return true;
}

}  // namespace pages::package
