/*
 * Assembles zip archives in memory and compresses data for them with zlib. BuildZipFile walks the
 * members once, appending local headers and data to out while gathering the matching directory
 * entries in central, then appends central and the end records. Offsets come from out.size() just
 * before a record is written, so the order of the appends matters. Header fields are written as
 * the member gives them, without being compared with its data.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace pages::testing {

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
// Low half first: 0x04034b50 becomes the bytes 50 4b 03 04.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

namespace {

// Deflates everything in a single Z_FINISH call, which works because out is sized from
// deflateBound beforehand. window_bits also selects the wrapper around the stream.
std::string Compress(const std::string& data, int level, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked only after deflateEnd, so the throw does not leak zlib's state.
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// DOS date: years since 1980 from bit 9, month from bit 5, day in the low bits, giving 0x3a21.
constexpr uint32_t kDate = (29u << 9) | (1u << 5) | 1u;  // 2009-01-01

}  // namespace

std::string RawDeflate(const std::string& data, int level) {
  // Negative window bits leave out the zlib header and trailer.
  return Compress(data, level, -15);
}

std::string GzipFile(const std::string& data) {
  // Adding 16 to the window bits asks zlib for a gzip wrapper.
  return Compress(data, 6, 16 + 15);
}

ZipMember StoredMember(const std::string& name, const std::string& data) {
  ZipMember m;
  m.name = name;
  m.data = data;
  m.crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uInt>(data.size())));
  m.size = data.size();
  return m;
}

std::string BuildZipFile(const std::vector<ZipMember>& members, uint64_t base,
                         const std::string& comment) {
  std::string out;
  std::string central;
  bool any64 = false;
  for (const ZipMember& m : members) {
    const uint64_t offset = out.size();
    std::string extra;
    if (m.zip64) {
      // Field id 1, then the payload length: two 8-byte sizes, uncompressed first.
      Put16(extra, 1);
      Put16(extra, 16);
      Put64(extra, m.size);
      Put64(extra, m.data.size());
      any64 = true;
    }
    // The central entry's extra field: the ZIP64 values in their order,
    // the sizes (also in the local header's) and then the offset.
    std::string central_extra = extra;
    if (m.zip64_offset) {
      if (central_extra.empty()) {
        Put16(central_extra, 1);
        Put16(central_extra, 8);
      } else {
        // Byte 2 is the low byte of the payload length, which grows from 16 to 24 with the offset;
        // the high byte stays 0.
        central_extra[2] = 24;
      }
      Put64(central_extra, base + offset);
    }
    const uint16_t version = m.zip64 || m.zip64_offset ? 45 : 20;
    // With zip64 set, compressed_size is ignored: the 32-bit field is all ones and the extra field
    // carries data.size().
    const uint32_t csize =
        m.zip64
            ? 0xffffffffu
            : m.compressed_size.value_or(static_cast<uint32_t>(m.data.size()));
    const uint32_t usize =
        m.zip64 ? 0xffffffffu : static_cast<uint32_t>(m.size);
    Put32(out, 0x04034b50);
    Put16(out, version);
    Put16(out, m.flags);
    Put16(out, m.method);
    Put16(out, 0);  // time
    Put16(out, kDate);
    Put32(out, m.crc);
    Put32(out, csize);
    Put32(out, usize);
    Put16(out, static_cast<uint32_t>(m.name.size()));
    Put16(out, static_cast<uint32_t>(extra.size()));
    out += m.name + extra;
    out += m.data;

    Put32(central, 0x02014b50);
    // The high byte is the system: 3 with version 20 gives 0x0314.
    Put16(central, (uint32_t{m.system} << 8) | version);
    Put16(central, version);
    Put16(central, m.flags);
    Put16(central, m.method);
    Put16(central, 0);
    Put16(central, kDate);
    Put32(central, m.crc);
    Put32(central, csize);
    Put32(central, usize);
    Put16(central, static_cast<uint32_t>(m.name.size()));
    Put16(central, static_cast<uint32_t>(central_extra.size()));
    Put16(central, static_cast<uint32_t>(m.central_comment.size()));
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, m.external);
    Put32(central,
          m.zip64_offset ? 0xffffffffu : static_cast<uint32_t>(base + offset));
    central += m.name + central_extra + m.central_comment;
  }
  const uint64_t cd_offset = out.size();
  out += central;
  if (any64) {
    const uint64_t record = out.size();
    Put32(out, 0x06064b50);
    // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, members.size());
    Put64(out, members.size());
    Put64(out, central.size());
    Put64(out, base + cd_offset);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    // The locator points back to the start of the ZIP64 end record, shifted by base like the other
    // offsets.
    Put64(out, base + record);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size()));
  Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, static_cast<uint32_t>(base + cd_offset));
  Put16(out, static_cast<uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace pages::testing
