// bundle_package_test.cc: directory bundles, including hostile ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/package_fixtures.h"

namespace pages::package::testing {
namespace {

// Builds bundle directories in temporary folders, opens them through a FilterSession and compares
// the bytes, the read status and the recorded PackageError with what each case expects. Most tests
// are tables: a case is written to disk, session.Open() finds the document member, ReadAll drains
// it in requests of a given size, and the error is looked at afterwards. Some failures belong to
// the open and others to the reading, so a case that asserts a successful Open() and then a bad
// status fixes which of the two reports the damage. The helpers GzipWithFields, StoredGzip and Cat
// make gzip data with exact layouts, and this shared text is what most members decode to.
const Bytes kXml = SampleText(50000, 9);

TEST(BundlePackage, OpensPlainAndGzipMembers) {
  struct Case {
    const char* file;
    Bytes stored;
    const char* member;
  };
  // The .gz name is expected back from opened(), yet the bytes compared are the decoded text: the
  // gzip layer is removed without hiding which member was found.
  const Case kCases[] = {
      {"index.xml", kXml, "index.xml"},
      {"index.xml.gz", GzipBytes(kXml), "index.xml.gz"},
      {"index.apxl", kXml, "index.apxl"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    std::filesystem::create_directory(dir.Path("doc.pages"));
    WriteFileBytes(dir.Path("doc.pages/") + c.file, c.stored);
    FilterSession session(dir.Path("doc.pages"));
    ASSERT_TRUE(session.Open()) << session.message();
    EXPECT_EQ(session.opened(), c.member);
    int32_t status = 0;
    // 50000 is no multiple of 3000, so the end of the member falls inside a request rather than on
    // its edge.
    EXPECT_TRUE(ReadAll(session.member(), 3000, &status) == kXml);
    EXPECT_EQ(status, 0);
  }
}

// A bundle is untrusted: its member must be a regular file inside it.
TEST(BundlePackage, RefusesMembersThatAreNotRegularFilesInside) {
  TempDir dir;
  // The file lies beside the bundle directory b and does exist, so a link to it resolves, and a
  // refusal cannot come from a dangling link.
  WriteFileBytes(dir.Path("secret.txt"),
                 ToBytes("<secret>outside the bundle</secret>"));
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; each gets the
    // directory as its argument.
    void (*make)(const TempDir&);
  };
  const Case kCases[] = {
      {"index.xml links to a file outside",
       [](const TempDir& d) {
         std::filesystem::create_symlink(d.Path("secret.txt"),
                                         d.Path("b/index.xml"));
       }},
      {"index.xml.gz links to a file outside",
       [](const TempDir& d) {
         std::filesystem::create_symlink(d.Path("secret.txt"),
                                         d.Path("b/index.xml.gz"));
       }},
      {"index.xml links by a relative path",
       [](const TempDir& d) {
         // A relative target is resolved from the folder holding the link, so from b/ this reaches
         // the same secret.txt as the absolute links do.
         std::filesystem::create_symlink("../secret.txt",
                                         d.Path("b/index.xml"));
       }},
      {"index.xml is a FIFO",
       [](const TempDir& d) {
         // Opening a FIFO for reading normally waits for a writer, and none comes here: code that
         // opened it in the blocking way would hang this case instead of failing it. The ASSERT
         // leaves the lambda, not the test.
         ASSERT_EQ(mkfifo(d.Path("b/index.xml").c_str(), 0600), 0);
       }},
      {"index.xml is a directory",
       [](const TempDir& d) {
         std::filesystem::create_directory(d.Path("b/index.xml"));
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // One TempDir serves the whole table, so the previous case's index.xml must go before the next
    // is made. remove_all deletes links without following them, which leaves secret.txt in place
    // for the later cases.
    std::filesystem::remove_all(dir.Path("b"));
    std::filesystem::create_directory(dir.Path("b"));
    c.make(dir);
    FilterSession session(dir.Path("b"));
    EXPECT_FALSE(session.Open());
    EXPECT_EQ(session.member(), nullptr);
    EXPECT_EQ(session.error(), PackageError::kNoDocumentMember)
        << session.message();
    // An empty bundle gives the same error code, so the words are what shows that the entry was
    // seen and turned down rather than missed.
    EXPECT_TRUE(session.message().find("symbolic link") != std::string::npos ||
                session.message().find("not a regular file") !=
                    std::string::npos)
        << session.message();
  }
}

// Damage in a gzip member appears while reading, not at the open. Each case therefore opens, may
// deliver some correct bytes, and must end with a failing status and the matching error.
TEST(BundlePackage, GzipMemberFailuresGiveTheReason) {
  const Bytes gz = GzipBytes(kXml);
  Bytes bad_crc = gz;
  // A gzip stream is at least its 10-byte header and 8-byte trailer.
  ASSERT_GE(bad_crc.size(), 18u);
  // The last 8 bytes are the CRC-32 and then the length, 4 bytes each, so size - 6 is the third
  // CRC byte. XOR with 0xff changes all its bits and so is sure to make the checksum wrong.
  bad_crc[bad_crc.size() - 6] ^= 0xff;  // inside the trailer's CRC-32
  struct Case {
    const char* what;
    Bytes stored;
    uint64_t limit;
    PackageError error;
    size_t delivered_at_most;
  };
  // A limit of 1 << 30 is far above the 50000 bytes of text, so it cannot be the cause of a
  // failure in those cases; the limit of 1000 is met long before the intact gzip data ends.
  const Case kCases[] = {
      {"truncated", Bytes(gz.begin(), gz.begin() + gz.size() / 2),
       uint64_t{1} << 30, PackageError::kDamaged, kXml.size()},
      {"wrong CRC", bad_crc, uint64_t{1} << 30, PackageError::kDamaged,
       kXml.size()},
      {"over the limit", gz, 1000, PackageError::kTooLarge, 1000},
      {"not gzip at all", kXml, uint64_t{1} << 30, PackageError::kDamaged, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.Path("b"));
    WriteFileBytes(dir.Path("b/index.xml.gz"), c.stored);
    PackageOptions options;
    options.max_member_size = c.limit;
    FilterSession session(dir.Path("b"), options);
    ASSERT_TRUE(session.Open()) << session.message();
    int32_t status = 0;
    // With requests of 333 bytes, three of them reach 999 and the fourth may take just one byte
    // more under the limit of 1000, so the limit cuts a request in the middle.
    Bytes got = ReadAll(session.member(), 333, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(session.error(), c.error) << session.message();
    // An upper bound, because how much is decoded before the damage is noticed is not fixed here;
    // the comparison below then requires that what did arrive is a true beginning of the text.
    EXPECT_LE(got.size(), c.delivered_at_most);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), kXml.begin()));
  }
}

// A gzip member with every optional header field (zlib writes them).
Bytes GzipWithFields(const Bytes& plain, const Bytes& extra,
                     const std::string& name, const std::string& comment,
                     bool header_crc) {
  // Zeroed fields make zlib use its own allocator; deflateInit2 reads them.
  z_stream z{};
  // Window bits of 15 plus 16 ask zlib for a gzip wrapper. Without the 16 it would write a zlib
  // wrapper, and deflateSetHeader below would fail.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  gz_header header{};
  // zlib takes non-const pointers and keeps the address of header instead of copying it, so header
  // and these copies must outlive the deflate call that writes them out.
  Bytes extra_copy = extra;
  // A null pointer leaves the field and its flag bit out of the header, which differs from a field
  // that is present but empty.
  header.extra = extra_copy.empty() ? Z_NULL : extra_copy.data();
  header.extra_len = static_cast<uInt>(extra_copy.size());
  std::string name_copy = name, comment_copy = comment;
  // zlib writes the name up to and including its zero byte, which std::string guarantees after its
  // data; the comment works the same way.
  header.name =
      name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name_copy.data());
  header.comment =
      comment.empty() ? Z_NULL : reinterpret_cast<Bytef*>(comment_copy.data());
  header.hcrc = header_crc ? 1 : 0;
  EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
  // Room for the compressed data plus the optional fields, with 64 bytes over for their length and
  // terminators. The single Z_FINISH call can answer Z_STREAM_END only if everything fits.
  Bytes out(deflateBound(&z, static_cast<uLong>(plain.size())) + extra.size() +
            name.size() + comment.size() + 64);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized by an upper bound, so it is cut to the bytes really written; otherwise
  // zeros would follow the trailer.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The header's fields are skipped and its checks made, the trailer's CRC
// and length checked, each failing with its own words, whichever engine
// inflates; a header longer than the decoder's 64 KiB of input too.
TEST(BundlePackage, GzipHeaderFieldsAndTrailerChecks) {
  const Bytes extra = SampleText(300, 7);
  const Bytes full =
      GzipWithFields(kXml, extra, "index.xml", "a comment", true);
  // The fixed header takes 10 bytes and the extra field comes next with a 2-byte length, so with
  // 300 extra bytes the name starts at 10 + 2 + 300 = 312.
  const size_t name_at = 10 + 2 + extra.size();
  // The flag byte must announce the header CRC, extra field, name and comment together; the offset
  // above is right only if the extra field is really there.
  ASSERT_EQ(full[3], 0x02 | 0x04 | 0x08 | 0x10);
  // The bytes are taken by value, so a case changes its own copy and gz and full stay good for the
  // next one.
  const auto with = [](Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  const auto flip = [](Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  const Bytes gz = GzipBytes(kXml);
  struct Case {
    const char* what;
    Bytes stored;
    const char* words;  // in the message; null: reads to the end
    size_t delivered;   // bytes of kXml that arrive
  };
  // In the refill case the extra field ends at 10 + 2 + 65000 = 65012 and the 9000-byte name runs
  // on past 65536, so the name itself is split between refills. Flipping the byte at size - 4
  // changes the low byte of the length, making 50000 read as 50001. Cutting 3 bytes off the end
  // leaves the CRC whole and the length incomplete, so the text still arrives in full before the
  // failure.
  const Case kCases[] = {
      {"every field and a header CRC", full, nullptr, kXml.size()},
      {"a long extra field and name, across refills",
       GzipWithFields(kXml, SampleText(65000, 3), std::string(9000, 'n'), "",
                      true),
       nullptr, kXml.size()},
      {"a name changed under the header CRC", flip(full, name_at),
       "header crc mismatch", 0},
      {"not gzip's magic", with(gz, 1, 0x8c), "incorrect header check", 0},
      {"a method other than deflate", with(gz, 2, 7),
       "unknown compression method", 0},
      {"a reserved flag", with(gz, 3, 0x20), "unknown header flags set", 0},
      {"the trailer's CRC", flip(gz, gz.size() - 8), "incorrect data check",
       kXml.size()},
      {"the trailer's length", flip(gz, gz.size() - 4),
       "incorrect length check", kXml.size()},
      {"cut inside the name", Bytes(full.begin(), full.begin() + name_at + 3),
       "ends early", 0},
      {"cut inside the trailer", Bytes(gz.begin(), gz.end() - 3), "ends early",
       kXml.size()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.Path("b"));
    WriteFileBytes(dir.Path("b/index.xml.gz"), c.stored);
    FilterSession session(dir.Path("b"));
    ASSERT_TRUE(session.Open()) << session.message();
    int32_t status = 0;
    Bytes got = ReadAll(session.member(), 4096, &status);
    // An exact count here: a fault in the header must let no byte through, while a fault in the
    // trailer comes after the whole text has been handed out.
    EXPECT_EQ(got.size(), c.delivered);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), kXml.begin()));
    // A case without words is one that must read to its end, so the checks for a failure below do
    // not apply to it.
    if (c.words == nullptr) {
      EXPECT_EQ(status, 0) << session.message();
      continue;
    }
    EXPECT_NE(status, 0);
    EXPECT_EQ(session.error(), PackageError::kDamaged) << session.message();
    EXPECT_NE(session.message().find(c.words), std::string::npos)
        << session.message();
  }
}

// A gzip member of plain in one stored deflate block, so that its size is
// exactly plain.size() + 23.
Bytes StoredGzip(const Bytes& plain) {
  // The fixed gzip header: two magic bytes, method 8 for deflate, no flags and therefore no
  // optional fields, a zero time, no extra flags and a system byte.
  Bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  // Appends the low n bytes of v, lowest first, the byte order of both the block lengths and the
  // gzip trailer.
  const auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto len = static_cast<uint32_t>(plain.size());
  out.push_back(1);  // the final block, stored
  // A stored block has a 16-bit length, so plain may hold at most 65535 bytes.
  put(len, 2);
  // The length is followed by its complement, which inflaters compare: 65512 is 0xffe8 and its
  // complement 0x0017. The overhead adds up to 10 + 1 + 2 + 2 + 4 + 4 = 23 bytes.
  put(~len & 0xffff, 2);
  out.insert(out.end(), plain.begin(), plain.end());
  put(static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(len))), 4);
  put(len, 4);
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// After a complete, checked member: bytes that start no further member are
// ignored (gunzip warns and keeps the data); a further member is read on,
// as gunzip does, and its damage is damage.
TEST(BundlePackage, WhatFollowsACompleteGzipMember) {
  const Bytes gz = GzipBytes(kXml);
  const Bytes more = ToBytes("<!-- a second member -->");
  const Bytes second = GzipBytes(more);
  // The first member ends one byte before the end of the decoder's first
  // 64 KiB of input: the next member's header lies across two refills.
  const Bytes filler = SampleText(65535 - 23, 4);
  const Bytes across = StoredGzip(filler);
  // The filler is 65512 bytes, and 23 more make 65535. The second member's 0x1f is then the last
  // byte of the first 65536 and its 0x8b the first byte of the next refill, so the decoder must
  // join the two to recognize a member.
  ASSERT_EQ(across.size(), 65535u);
  struct Case {
    const char* what;
    Bytes stored;
    Bytes plain;  // what reads to the end, or what arrives before a failure
    bool fails;
  };
  // One or two magic bytes alone are too little for a header and count as stray bytes. In the last
  // case the 4 bytes cut off are the second member's length, so its text still arrives after the
  // first member's, and then the read fails.
  const Case kCases[] = {
      {"a stray byte", Cat(gz, {0x1f}), kXml, false},
      {"the first two bytes of a header", Cat(gz, {0x1f, 0x8b}), kXml, false},
      {"zero padding", Cat(gz, Bytes(512, 0)), kXml, false},
      {"text", Cat(gz, ToBytes("trailing words")), kXml, false},
      {"a second member", Cat(gz, second), Cat(kXml, more), false},
      {"a second member across refills", Cat(across, second), Cat(filler, more),
       false},
      {"a second member cut short",
       Cat(gz, Bytes(second.begin(), second.end() - 4)), Cat(kXml, more), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::filesystem::create_directory(dir.Path("b"));
    WriteFileBytes(dir.Path("b/index.xml.gz"), c.stored);
    FilterSession session(dir.Path("b"));
    ASSERT_TRUE(session.Open()) << session.message();
    int32_t status = 0;
    Bytes got = ReadAll(session.member(), 4096, &status);
    EXPECT_EQ(status != 0, c.fails) << session.message();
    EXPECT_TRUE(got == c.plain) << got.size() << " of " << c.plain.size();
    EXPECT_EQ(session.error(),
              c.fails ? PackageError::kDamaged : PackageError::kNone);
  }
}

// A plain file's size is known without decoding, so 50000 bytes against a limit of 1000 fail at
// the open; the gzip member over its limit, tested above, fails only when read.
TEST(BundlePackage, PlainMemberOverTheLimitFails) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("b"));
  WriteFileBytes(dir.Path("b/index.xml"), kXml);
  PackageOptions options;
  options.max_member_size = 1000;
  FilterSession session(dir.Path("b"), options);
  EXPECT_FALSE(session.Open());
  EXPECT_EQ(session.error(), PackageError::kTooLarge) << session.message();
}

// The limit holds while reading too: a member of exactly the limit reads
// whole, and one that grew past it after the open delivers the limit's
// bytes and then fails, whether plain or gzip.
TEST(BundlePackage, AMemberReadsToTheLimitAndNoByteFurther) {
  const Bytes text = SampleText(5000, 7);
  struct Case {
    const char* what;
    const char* member;
    Bytes stored;
    uint64_t limit;
    size_t grow;  // bytes appended after the open
    PackageError error;
    size_t delivered;
  };
  // The grown file is 5000 bytes at the open, exactly the limit, and 5001 when read. The last gzip
  // case has a limit of 4999 for 5000 bytes: it must deliver 4999 and then fail, not end as if the
  // member were complete.
  const Case kCases[] = {
      {"plain at the limit", "index.xml", text, text.size(), 0,
       PackageError::kNone, text.size()},
      {"plain grown past the limit", "index.xml", text, text.size(), 1,
       PackageError::kTooLarge, text.size()},
      {"gzip at the limit", "index.xml.gz", GzipBytes(text), text.size(), 0,
       PackageError::kNone, text.size()},
      {"gzip one byte over the limit", "index.xml.gz", GzipBytes(text),
       text.size() - 1, 0, PackageError::kTooLarge, text.size() - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Requests of 1 byte stop exactly at the limit; 15 requests of 333 reach 4995, so the next one
    // straddles it; 8192 asks for more than the whole member at once.
    for (const uint32_t chunk : {1u, 333u, 8192u}) {
      SCOPED_TRACE(chunk);
      TempDir dir;
      std::filesystem::create_directory(dir.Path("b"));
      const std::string path = dir.Path("b/") + c.member;
      WriteFileBytes(path, c.stored);
      PackageOptions options;
      options.max_member_size = c.limit;
      FilterSession session(dir.Path("b"), options);
      ASSERT_TRUE(session.Open()) << session.message();
      if (c.grow != 0) {
        Bytes grown = c.stored;
        grown.insert(grown.end(), c.grow, 'x');
        // Written after Open() has accepted the size, so the added byte can be noticed only by the
        // reads.
        WriteFileBytes(path, grown);
      }
      int32_t status = 0;
      const Bytes got = ReadAll(session.member(), chunk, &status);
      EXPECT_EQ(status == 0, c.error == PackageError::kNone);
      EXPECT_EQ(session.error(), c.error) << session.message();
      // Fatal on purpose of the next line: the byte comparison is meaningful as a whole-member
      // check only once the count is right.
      ASSERT_EQ(got.size(), c.delivered);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), text.begin()));
    }
  }
}

TEST(BundlePackage, LaterGenerationBundleSaysSo) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("b/Index"));
  // The content is a single byte and no real document, so the path is what must lead to the
  // later-generation answer.
  WriteFileBytes(dir.Path("b/Index/Document.iwa"), ToBytes("x"));
  FilterSession later(dir.Path("b"));
  EXPECT_FALSE(later.Open());
  EXPECT_EQ(later.error(), PackageError::kLaterGeneration) << later.message();

  // The same layout without that path: a directory opens as a bundle even when empty, and what
  // fails is the search for a member, with a message naming both documents looked for.
  std::filesystem::create_directories(dir.Path("empty"));
  FilterSession empty(dir.Path("empty"));
  EXPECT_FALSE(empty.Open());
  EXPECT_EQ(empty.error(), PackageError::kNoDocumentMember);
  EXPECT_NE(empty.message().find("no index.xml or index.apxl"),
            std::string::npos);
}

TEST(BundlePackage, MemberNamesThatLeaveTheBundleAreRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("b/sub"));
  WriteFileBytes(dir.Path("b/sub/index.xml"), kXml);
  WriteFileBytes(dir.Path("outside.xml"), kXml);
  FilterSession session(dir.Path("b"));
  // The field goes in pointing at the file object, and a successful request replaces it with the
  // package object; the requests for members below go to that object.
  HostObject* field = session.file();
  PackageRequest request{};
  ASSERT_EQ(session.file()->routines.request(&field, kHostRequestOpenPackage,
                                             &request, 0),
            0);
  // Reaching the package through the session's field is what the filter does.
  struct Case {
    const char* name;
    bool opens;
  };
  // outside.xml exists, so its refusal is not a mere miss. sub/../sub/index.xml would land on the
  // file that the first case opens, and is still refused: a name is judged by its parts, not by
  // where it ends up.
  const Case kCases[] = {
      {"sub/index.xml", true},
      {"../outside.xml", false},
      {"/etc/passwd", false},
      {"sub/../sub/index.xml", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemberRequest member_request{};
    member_request.package = field;
    std::strcpy(member_request.name, c.name);
    HostObject* member = nullptr;
    EXPECT_EQ(field->routines.request(&member, kHostRequestOpenMember,
                                      &member_request, 0) == 0,
              c.opens)
        << LastErrorMessage(session.file());
    // The pointer stays null when nothing was opened, so just the accepted case has an object to
    // close.
    if (member != nullptr) member->routines.close(member);
  }
  // This package object came from the test's own request rather than from session.Open(), so the
  // test closes it.
  field->routines.close(field);
}

}  // namespace
}  // namespace pages::package::testing
