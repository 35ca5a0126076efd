// package_fixtures.cc
#include "support/package_fixtures.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "zip_builder.h"

namespace pages::package::testing {

// Test support that makes package files, reads expected bytes by independent routes and drives the
// package layer. The byte helpers turn files, gzip streams and zip members into Bytes; failures to
// open, decode or write come out as exceptions. BuildZip turns entry descriptions into an archive,
// which a test writes to disk and opens with FilterSession. The session asks the file handle for a
// package, then the package for a member, and ReadAll drains that member through its read routine.
std::string CorpusPath(const std::string& relative) {
  return std::string(PAGES_CORPUS_DIR) + "/" + relative;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed and the write does nothing, so this one check covers
  // both.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Shell quoting: the text in single quotes, each of its own quotes closed,
// escaped and opened again.
std::string Quoted(const std::string& text) {
  // For example, it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Bytes ZipMemberBytes(const std::string& zip, const std::string& name) {
  // unzip takes the name as a pattern: its wildcard characters are escaped.
  std::string pattern;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
      pattern += '\\';
    pattern += c;
  }
  // Two layers of quoting, in this order: the backslashes are for unzip, the single quotes around
  // them for the shell. A member a[1].xml reaches unzip as a\[1\].xml.
  const std::string command =
      "unzip -p -qq " + Quoted(zip) + " " + Quoted(pattern);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  Bytes out;
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  const int status = pclose(pipe);
  // Any non-zero status discards what was read, so a failed CRC never yields partial bytes.
  if (status != 0)
    throw std::runtime_error("unzip cannot read " + name + " in " + zip);
  return out;
}

Bytes GunzipFile(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot gzopen " + path);
  Bytes out;
  uint8_t buffer[65536];
  int n = 0;
  while ((n = gzread(in, buffer, sizeof buffer)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  gzclose(in);
  // n still holds the last gzread result, 0 at the end and negative on failure. It is tested after
  // gzclose so that the throw leaves no open handle.
  if (n < 0) throw std::runtime_error("gzread failed on " + path);
  return out;
}

Bytes GzipBytes(const Bytes& plain) {
  return ToBytes(
      pages::testing::GzipFile(std::string(plain.begin(), plain.end())));
}
Bytes RawDeflateBytes(const Bytes& plain) {
  return ToBytes(
      pages::testing::RawDeflate(std::string(plain.begin(), plain.end())));
}

Bytes SampleText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "<sf:p>", "lorem", "ipsum",  "dolor",       "</sf:p>\n",
      "sit",    "amet",  "&#233;", "consectetur", " "};
  // The engine's sequence is fixed by the standard and reduced with plain remainders, so one seed
  // gives the same bytes with every library.
  std::mt19937 random(seed);
  Bytes out;
  // The last round starts at size - 1 bytes at most and adds up to 11 for the longest word and 1
  // for a digit, so 16 spare bytes avoid a reallocation.
  out.reserve(size + 16);
  while (out.size() < size) {
    const char* word = kWords[random() % 10];
    out.insert(out.end(), word, word + std::strlen(word));
    if (random() % 7 == 0)
      out.push_back(static_cast<uint8_t>('0' + random() % 10));
  }
  // Cuts the overshoot, so the text may end inside a word or tag.
  out.resize(size);
  return out;
}

Bytes BuildZip(const std::vector<ZipEntry>& entries) {
  std::vector<pages::testing::ZipMember> members;
  for (const ZipEntry& entry : entries) {
    const Bytes data =
        entry.deflate ? RawDeflateBytes(entry.content) : entry.content;
    pages::testing::ZipMember m;
    m.name = entry.name;
    m.data.assign(data.begin(), data.end());
    // Changes only the label: deflate with method 0 writes deflated bytes marked as stored.
    m.method = entry.method.value_or(entry.deflate ? 8 : 0);
    // CRC and size describe the plain content, not the deflated data. Empty content gives 0, even
    // from a null pointer.
    m.crc = entry.crc.value_or(static_cast<uint32_t>(crc32(
        0, entry.content.data(), static_cast<uInt>(entry.content.size()))));
    m.size = entry.size.value_or(static_cast<uint32_t>(entry.content.size()));
    m.compressed_size = entry.compressed_size;
    m.flags = entry.flags;
    m.system = entry.system;
    m.external = entry.external;
    members.push_back(std::move(m));
  }
  return ToBytes(pages::testing::BuildZipFile(members));
}

FilterSession::FilterSession(const std::string& path,
                             const PackageOptions& options)
    : file_(OpenFileHandle(path.c_str(), options)) {
  if (file_ == nullptr) throw std::runtime_error("OpenFileHandle");
}

FilterSession::~FilterSession() {
  if (member_ != nullptr) member_->routines.close(member_);
  ClosePackage();
  CloseFileHandle(file_);
}

void FilterSession::ClosePackage() {
  // The flag decides, not the pointer: package_ holds the file handle before a package opens. It
  // also makes a second call harmless.
  if (package_open_) package_->routines.close(package_);
  package_open_ = false;
}

bool FilterSession::Open() {
  package_ = file_;  // the field holds the file handle at the time of the call
  PackageRequest package_request{};
  package_request.value = 0;
  if (file_->routines.request(&package_, kHostRequestOpenPackage,
                              &package_request, 0) != 0) {
    return false;
  }
  // Set before the member requests, so that ClosePackage acts after two misses.
  package_open_ = true;
  if (RequestMember("index.xml") == 0) return true;
  if (RequestMember("index.apxl") == 0) return true;
  ClosePackage();
  return false;
}

int32_t FilterSession::RequestMember(const char* name) {
  MemberRequest request;
  std::memset(&request, 0xAB, sizeof request);  // bytes the filter leaves unset
  request.package = package_;
  // As the filter fills it: the name and its zero, the bytes after them left
  // as they were.
  const size_t length = std::strlen(name);
  // A name that fills the whole field is refused too, as its zero needs a byte.
  if (length >= sizeof request.name) {
    throw std::length_error("member name longer than the request's field");
  }
  std::memcpy(request.name, name, length + 1);
  request.word1 = 0xFFFFFFFFu;
  request.word2 = 0xFFFFFFFFu;
  request.zero = 0;
  // Counted before the answer is known, so misses count: a package with only index.apxl gives 2.
  ++member_requests_;
  return package_->routines.request(&member_, kHostRequestOpenMember, &request,
                                    0);
}

Bytes ReadAll(HostObject* member, uint32_t chunk, int32_t* status) {
  Bytes out;
  Bytes buffer(chunk);
  *status = 0;
  for (;;) {
    // A read that succeeds without setting the count leaves this huge value, which the check
    // against chunk catches.
    uint32_t got = 0xdeadbeef;
    int32_t result = member->routines.read(member, buffer.data(), chunk, &got);
    if (result != 0) {
      *status = result;
      // Bytes from earlier chunks are still returned along with the failure.
      return out;
    }
    // Only a zero count ends the loop; a short read just continues.
    if (got == 0) return out;
    if (got > chunk) throw std::runtime_error("read answered more than asked");
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  }
}

}  // namespace pages::package::testing
