// crafted_package_test.cc: zip files and bundles made at test time, each
// showing one way a package is laid out or damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/package_fixtures.h"

namespace pages::package::testing {
namespace {

// Writes zip files and bundles with chosen layouts or faults and checks how a FilterSession opens
// and reads them. Entry gives a well-formed ZipEntry, tests override single fields so that the
// archive contradicts its data, and BuildZip lays the entries out; where that is not enough, bytes
// of the finished zip are patched at offsets found by CentralEntryAt. Failures are expected at
// three points: the package request, the member request and the reads, and each test fixes which
// one it is. The last tests use the host objects' routines directly, for malformed requests and
// for the order of closing.
const Bytes kXml = SampleText(70000, 1);
const Bytes kOther = ToBytes("not the document");

// Sets just the name, content and compression; the other fields keep ZipEntry's defaults. Tests
// then change crc, size, flags or method on the result to make one thing wrong at a time.
ZipEntry Entry(const std::string& name, const Bytes& content, bool deflate) {
  ZipEntry entry;
  entry.name = name;
  entry.content = content;
  entry.deflate = deflate;
  return entry;
}

// Zips that open: the member found and its decoded bytes.
TEST(CraftedZip, OpensTheDocumentMemberWhereverAPackageKeepsIt) {
  ZipEntry in_folder = Entry("Report.pages/index.xml", kXml, true);
  // A second top-level folder in the archive, yet it must not make the real folder ambiguous. Its
  // different content would show if it were taken for the document.
  ZipEntry mac_fork = Entry("__MACOSX/Report.pages/._index.xml", kOther, false);
  // Stored without deflate because the content is already gzip; a later case deflates such a
  // member as well, so that it has to be decoded twice.
  ZipEntry gz_in_folder =
      Entry("Report.pages/index.xml.gz", GzipBytes(kXml), false);
  ZipEntry thumbnail =
      Entry("Report.pages/QuickLook/Thumbnail.jpg", kOther, false);
  ZipEntry unix_dir = Entry("index.xml/", {}, false);
  // The upper 16 bits of the external attributes hold a Unix mode: 040000 marks a directory and
  // 0755 gives its permissions.
  unix_dir.external = 040755u << 16;
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* member;
  };
  // In the last case x/index.xml holds other bytes, so the content check also proves that the
  // member at the top is preferred to one inside a folder.
  const Case kCases[] = {
      {"deflated at the top",
       {Entry("a.plist", kOther, false), Entry("index.xml", kXml, true)},
       "index.xml"},
      {"stored at the top", {Entry("index.xml", kXml, false)}, "index.xml"},
      {"bundle zipped as a folder",
       {thumbnail, mac_fork, in_folder},
       "Report.pages/index.xml"},
      {"gzip inside a zipped folder",
       {thumbnail, gz_in_folder},
       "Report.pages/index.xml.gz"},
      {"deflated gzip at the top",
       {Entry("index.xml.gz", GzipBytes(kXml), true)},
       "index.xml.gz"},
      {"presentation member only",
       {Entry("index.apxl", kXml, true)},
       "index.apxl"},
      {"directory beside the real member",
       {unix_dir, Entry("x/index.xml", kOther, false),
        Entry("index.xml", kXml, true)},
       "index.xml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir.Path("doc.pages"), BuildZip(c.entries));
    FilterSession session(dir.Path("doc.pages"));
    ASSERT_TRUE(session.Open()) << session.message();
    EXPECT_EQ(session.opened(), c.member);
    int32_t status = 0;
    // 70000 is 14 times 5000: when requests are filled, the last byte falls on the edge of one,
    // and the end has to be reported by a further read that gets nothing.
    Bytes got = ReadAll(session.member(), 5000, &status);
    EXPECT_EQ(status, 0) << session.message();
    EXPECT_TRUE(got == kXml) << got.size();
  }
}

// Zips whose member request fails, with the reason.
TEST(CraftedZip, RefusesMembersItCannotReadWithTheReason) {
  ZipEntry dir_slash = Entry("index.xml/", {}, false);
  dir_slash.external = 040755u << 16;
  ZipEntry dir_attribute =
      Entry("index.xml", {}, false);  // MS-DOS directory bit, no slash
  // The name matches index.xml exactly, without a slash, so the attribute alone can tell that this
  // entry is a directory and must not be opened as an empty document.
  dir_attribute.system = 0;
  dir_attribute.external = 0x10;
  ZipEntry encrypted_flag = Entry("index.xml", kXml, true);
  // Bit 0 of an entry's flags says that its data is encrypted. The content written here is
  // ordinary deflate data, so the refusal must come from the flag.
  encrypted_flag.flags = 1;
  ZipEntry protected_method = Entry("index.xml", kXml, true);
  protected_method.method = 25452;
  ZipEntry bzip2 = Entry("index.xml", kXml, false);
  // The content is stored as it is under a method number that does not match it; the member must
  // be refused by the number, before any of its data is decoded.
  bzip2.method = 12;
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    PackageError error;
  };
  // With a/index.xml and b/index.xml neither folder is the obvious one, so no document is chosen
  // instead of the first being taken. The later-generation cases hold arbitrary bytes: their
  // member names alone decide.
  const Case kCases[] = {
      {"index.xml is a directory",
       {dir_slash, Entry("index.xml/index.apxl.txt", kOther, false)},
       PackageError::kNoDocumentMember},
      {"index.xml has the directory attribute",
       {dir_attribute},
       PackageError::kNoDocumentMember},
      {"encryption flag", {encrypted_flag}, PackageError::kEncrypted},
      {"protected method", {protected_method}, PackageError::kEncrypted},
      {"unknown method", {bzip2}, PackageError::kUnsupportedCompression},
      {"two top folders",
       {Entry("a/index.xml", kXml, true), Entry("b/index.xml", kXml, true)},
       PackageError::kNoDocumentMember},
      {"later generation in a folder",
       {Entry("Doc/Index/Document.iwa", kOther, false)},
       PackageError::kLaterGeneration},
      {"later generation index zip",
       {Entry("Index.zip", kOther, false)},
       PackageError::kLaterGeneration},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir.Path("doc.pages"), BuildZip(c.entries));
    FilterSession session(dir.Path("doc.pages"));
    EXPECT_FALSE(session.Open());
    // The second document name is tried as well, and the error checked below has to survive that
    // second request.
    EXPECT_EQ(session.member_requests(), 2);
    EXPECT_EQ(session.member(), nullptr);
    EXPECT_EQ(session.error(), c.error)
        << PackageErrorName(session.error()) << ": " << session.message();
    EXPECT_STRNE(LastErrorMessage(session.file()), "");
  }
}

// Offsets in a zip made by BuildZip: of the k-th central directory entry,
// and the 32-bit fields in it and in local headers.
size_t CentralEntryAt(const Bytes& zip, size_t k) {
  // The end record is 22 bytes long when the archive has no comment, as is assumed here, so it
  // starts 22 bytes before the end. Its bytes 16 to 19 hold the offset of the central directory.
  const uint8_t* end = zip.data() + zip.size() - 22;
  // The top byte is widened before the shift, since shifting it by 24 as an int could reach the
  // sign bit.
  size_t at = end[16] | end[17] << 8 | end[18] << 16 | size_t{end[19]} << 24;
  for (size_t i = 0; i < k; ++i) {
    const uint8_t* p = zip.data() + at;
    // An entry has 46 fixed bytes, then a name, an extra field and a comment whose lengths stand
    // at 28, 30 and 32. For a.plist with neither extra nor comment that is 46 + 7 = 53 bytes to
    // the next entry.
    at +=
        46 + (p[28] | p[29] << 8) + (p[30] | p[31] << 8) + (p[32] | p[33] << 8);
  }
  return at;
}
// Reads a little-endian value; as in CentralEntryAt the top byte is made unsigned before it is
// shifted. The caller must keep at + 3 inside the zip.
uint32_t Get32At(const Bytes& zip, size_t at) {
  return zip[at] | zip[at + 1] << 8 | zip[at + 2] << 16 |
         uint32_t{zip[at + 3]} << 24;
}
// The counterpart of Get32At: overwrites four bytes in place, lowest first, and leaves the
// archive's length and its other offsets as they were.
void Put32At(Bytes* zip, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*zip)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A zip that reads one way to one reader and another way to the next is
// refused, each with its own reason; ambiguity elsewhere than in the
// document member does not matter to what we show.
TEST(CraftedZip, AmbiguousZipsAreRefusedWithTheirReason) {
  const Bytes other_text = ToBytes("<sl:document>another text</sl:document>");
  const std::vector<ZipEntry> plist_then_xml = {Entry("a.plist", kOther, false),
                                                Entry("index.xml", kXml, true)};
  const Bytes base = BuildZip(plist_then_xml);
  // Entries are counted in the order given to BuildZip, so index.xml is entry 1 and a.plist entry
  // 0.
  const size_t xml_central = CentralEntryAt(base, 1);
  const size_t plist_central = CentralEntryAt(base, 0);
  // Byte 42 of a central entry holds the offset of the member's local header.
  const uint32_t xml_local = Get32At(base, xml_central + 42);

  Bytes xml_at_plist = base;  // index.xml's entry points at a.plist's header
  // a.plist is written first, so its local header stands at offset 0, and both entries now claim
  // the same bytes.
  Put32At(&xml_at_plist, xml_central + 42, 0);
  Bytes plist_at_xml = base;  // a.plist's entry points at index.xml's header
  // Here index.xml's own entry is untouched. The archive must still be refused, because another
  // entry claims the document's bytes.
  Put32At(&plist_at_xml, plist_central + 42, xml_local);
  Bytes into_directory = base;  // index.xml's data runs into the directory
  // Byte 20 of a central entry is the compressed size. index.xml is the last member before the
  // directory, so 100 more bytes make its data reach into the directory.
  Put32At(&into_directory, xml_central + 20,
          Get32At(base, xml_central + 20) + 100);
  Bytes local_name = base;  // the local header names "other.xml"
  // The name follows the 30 fixed bytes of a local header. other.xml has the same 9 characters as
  // index.xml, so no length or offset changes and the names are the one thing that differs.
  std::memcpy(&local_name[xml_local + 30], "other.xml", 9);

  struct Case {
    const char* what;
    Bytes zip;
    PackageError error;  // kNone: opens
    const char* words;
  };
  // In the duplicate cases the two members have different text, so picking either would show one
  // reader's version. The last case repeats a.plist instead and must open, as the document itself
  // is still unique.
  const Case kCases[] = {
      {"two index.xml",
       BuildZip({Entry("index.xml", kXml, true),
                 Entry("index.xml", other_text, false)}),
       PackageError::kDuplicateMember, "duplicate document member"},
      {"two index.xml in a zipped folder",
       BuildZip({Entry("R.pages/index.xml", kXml, true),
                 Entry("R.pages/index.xml", other_text, true)}),
       PackageError::kDuplicateMember, "duplicate document member"},
      {"index.xml's entry points at another's local header", xml_at_plist,
       PackageError::kOverlappingEntries, "overlapping entries"},
      {"another entry points at index.xml's local header", plist_at_xml,
       PackageError::kOverlappingEntries, "overlapping entries"},
      {"index.xml runs into the central directory", into_directory,
       PackageError::kOverlappingEntries, "overlapping entries"},
      {"the local header names another file", local_name,
       PackageError::kNameMismatch, "local and central names differ"},
      {"two entries of another name",
       BuildZip({Entry("a.plist", kOther, false),
                 Entry("a.plist", kOther, false),
                 Entry("index.xml", kXml, true)}),
       PackageError::kNone, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir.Path("doc.pages"), c.zip);
    FilterSession session(dir.Path("doc.pages"));
    // kNone marks the case that must open; it is read back in full and skips the checks for a
    // refusal.
    if (c.error == PackageError::kNone) {
      ASSERT_TRUE(session.Open()) << session.message();
      int32_t status = 0;
      EXPECT_TRUE(ReadAll(session.member(), 65536, &status) == kXml);
      continue;
    }
    EXPECT_FALSE(session.Open());
    EXPECT_EQ(session.member(), nullptr);
    // Asked for index.apxl after, the reason of index.xml stays.
    EXPECT_EQ(session.member_requests(), 2);
    EXPECT_EQ(session.error(), c.error)
        << PackageErrorName(session.error()) << ": " << session.message();
    EXPECT_NE(session.message().find(c.words), std::string::npos)
        << session.message();
  }
  // These strings are the printed form of the codes, and a changed spelling is caught here even
  // though the codes themselves still match.
  EXPECT_STREQ(PackageErrorName(PackageError::kDuplicateMember),
               "duplicate-member");
  EXPECT_STREQ(PackageErrorName(PackageError::kOverlappingEntries),
               "overlapping-entries");
  EXPECT_STREQ(PackageErrorName(PackageError::kNameMismatch), "name-mismatch");
}

// Members that open but whose data is damaged: every byte before the damage
// arrives, then the read fails with kDamaged, and keeps failing.
TEST(CraftedZip, ReadFailsWhenTheMemberDoesNotMatchTheArchive) {
  // The checksum in the archive is replaced while the data stays good, so decoding succeeds and
  // the comparison at the end of the member is what fails.
  ZipEntry bad_crc = Entry("index.xml", kXml, true);
  bad_crc.crc = 0x12345678;
  ZipEntry stored_bad_crc = Entry("index.xml", kXml, false);
  stored_bad_crc.crc = 0x12345678;
  ZipEntry short_size = Entry("index.xml", kXml, true);
  // The archive declares 69990 bytes for a member of 70000. Delivery has to stop at the declared
  // size, hence the bound of size - 10 in the table.
  short_size.size = static_cast<uint32_t>(kXml.size() - 10);
  ZipEntry long_size = Entry("index.xml", kXml, true);
  long_size.size = static_cast<uint32_t>(kXml.size() + 10);
  ZipEntry cut_deflate = Entry("index.xml", kXml, true);
  // Declares half of the deflate data, so the decoder runs out of input before the stream's end;
  // at least one byte of the text must then be lacking.
  cut_deflate.compressed_size =
      static_cast<uint32_t>(RawDeflateBytes(kXml).size() / 2);
  struct Case {
    const char* what;
    ZipEntry entry;
    size_t at_most;  // bytes that may arrive before the failure
  };
  const Case kCases[] = {
      {"deflated, wrong CRC", bad_crc, kXml.size()},
      {"stored, wrong CRC", stored_bad_crc, kXml.size()},
      {"longer than declared", short_size, kXml.size() - 10},
      {"shorter than declared", long_size, kXml.size()},
      {"deflate data cut short", cut_deflate, kXml.size() - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir.Path("doc.pages"), BuildZip({c.entry}));
    FilterSession session(dir.Path("doc.pages"));
    // The open has to succeed in each case: the directory entry is consistent in itself, and the
    // fault shows only when the data is decoded.
    ASSERT_TRUE(session.Open()) << session.message();
    int32_t status = 0;
    Bytes got = ReadAll(session.member(), 4096, &status);
    EXPECT_NE(status, 0);
    EXPECT_LE(got.size(), c.at_most);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), kXml.begin()));
    EXPECT_EQ(session.error(), PackageError::kDamaged) << session.message();
    uint8_t byte = 0;
    // Starts at a value the call must overwrite, so that the 0 checked below proves a failing read
    // sets the count.
    uint32_t n = 7;
    EXPECT_NE(session.member()->routines.read(session.member(), &byte, 1, &n),
              0);
    EXPECT_EQ(n, 0u);
  }
}

// A small member damaged at its end fits in one read: the bytes decoded
// before the check arrive whole, and the failure comes on the read after,
// which reaches the end, and again after it; a seek back reads good bytes.
TEST(LateDamage, BytesBeforeTheEndArriveThenTheReadAtTheEndFails) {
  const Bytes small = SampleText(3000, 5);
  Bytes bad_crc = GzipBytes(small);
  // The first byte of the 8-byte trailer belongs to the CRC-32, and the byte 4 before the end is
  // the lowest of the length. One flipped bit in either leaves the deflate data itself intact.
  bad_crc[bad_crc.size() - 8] ^= 0x01;  // the trailer's CRC-32
  Bytes bad_isize = GzipBytes(small);
  bad_isize[bad_isize.size() - 4] ^= 0x01;  // the trailer's length
  ZipEntry deflated_crc = Entry("index.xml", small, true);
  deflated_crc.crc = 0x12345678;
  ZipEntry stored_crc = Entry("index.xml", small, false);
  stored_crc.crc = 0x12345678;
  ZipEntry deflated_long = Entry("index.xml", small, true);
  // Declares 3010 bytes for 3000, so the data ends while 10 more are still expected.
  deflated_long.size = static_cast<uint32_t>(small.size() + 10);
  ZipEntry stored_long = Entry("index.xml", small, false);
  stored_long.size = static_cast<uint32_t>(small.size() + 10);
  ZipEntry stored_short = Entry("index.xml", small, false);
  // Declares 2990 bytes for 3000. This is the case that delivers less than the whole text: the 10
  // bytes past the declared size must not arrive.
  stored_short.size = static_cast<uint32_t>(small.size() - 10);
  const size_t all = small.size();
  struct Case {
    const char* what;
    Bytes bundle_gz;            // a bundle's index.xml.gz, or
    std::vector<ZipEntry> zip;  // a zip
    size_t delivered;           // bytes that arrive before the failure
  };
  const Case kCases[] = {
      {"bundle gzip, wrong CRC", bad_crc, {}, all},
      {"bundle gzip, wrong length", bad_isize, {}, all},
      {"zip deflated, wrong CRC", {}, {deflated_crc}, all},
      {"zip stored, wrong CRC", {}, {stored_crc}, all},
      {"zip deflated, shorter than declared", {}, {deflated_long}, all},
      {"zip stored, shorter than declared", {}, {stored_long}, all},
      {"zip stored, longer than declared", {}, {stored_short}, all - 10},
      {"gzip in a zip, wrong CRC",
       {},
       {Entry("index.xml.gz", bad_crc, true)},
       all},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.Path("doc.pages");
    // An empty zip list means that the case is a bundle, so the path becomes a directory;
    // otherwise the same path becomes a zip file.
    if (c.zip.empty()) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      WriteFileBytes(path + "/index.xml.gz", c.bundle_gz);
    } else {
      WriteFileBytes(path, BuildZip(c.zip));
    }
    FilterSession session(path);
    ASSERT_TRUE(session.Open()) << session.message();
    int32_t status = 0;
    // One request of 65536 is larger than the whole member. A reader that reported the bad check
    // together with the data would lose the 3000 good bytes, and the exact count below would fail.
    Bytes got = ReadAll(session.member(), 65536, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(got.size(), c.delivered);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), small.begin()));
    EXPECT_EQ(session.error(), PackageError::kDamaged) << session.message();
    // The failure stays at the end; a seek back reads the bytes again.
    uint64_t at = 0;
    // The position must equal the count delivered: the failed read has not moved it, and asking
    // for it still succeeds after the failure.
    ASSERT_EQ(session.member()->routines.tell(session.member(), &at), 0);
    EXPECT_EQ(at, c.delivered);
    uint8_t byte = 0;
    uint32_t n = 7;
    EXPECT_NE(session.member()->routines.read(session.member(), &byte, 1, &n),
              0);
    EXPECT_EQ(n, 0u);
    // Moves to byte 100 from the start. The earlier failure must not stick to the member, so the
    // next read gives one byte equal to small[100].
    ASSERT_EQ(session.member()->routines.seek(session.member(), 0, 100), 0);
    ASSERT_EQ(session.member()->routines.read(session.member(), &byte, 1, &n),
              0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(byte, small[100]);
  }
}

TEST(CraftedZip, CorruptChecksumInTheArchivesOwnBytesIsCaught) {
  // Flip one byte of the stored data after the archive was written.
  TempDir dir;
  Bytes zip = BuildZip({Entry("index.xml", kXml, false)});
  // A local header is 30 fixed bytes and the name, with no extra field here, so the data starts at
  // 30 + 9 = 39.
  const size_t data_start = 30 + std::strlen("index.xml");
  // Changes byte 1234 of the content. The member is stored, not deflated, so there is no decoder
  // to trip over it and the checksum is the one thing that can tell.
  zip[data_start + 1234] ^= 0x01;
  WriteFileBytes(dir.Path("doc.pages"), zip);
  FilterSession session(dir.Path("doc.pages"));
  ASSERT_TRUE(session.Open());
  int32_t status = 0;
  ReadAll(session.member(), 65536, &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(session.error(), PackageError::kDamaged);
  EXPECT_NE(session.message().find("checksum"), std::string::npos)
      << session.message();
}

TEST(CraftedZip, PackageRequestFailsWithTheReason) {
  TempDir dir;
  const Bytes zip = BuildZip({Entry("index.xml", kXml, true)});
  // Half the file still begins like a zip but has lost the directory at its end, so it counts as a
  // damaged package and not as some other kind of file.
  WriteFileBytes(dir.Path("truncated.pages"),
                 Bytes(zip.begin(), zip.begin() + zip.size() / 2));
  WriteFileBytes(dir.Path("text.pages"), ToBytes("just some text\n"));
  WriteFileBytes(dir.Path("empty.pages"), {});
  // As a package path, a FIFO must be turned down without waiting for a writer, or the test would
  // hang.
  ASSERT_EQ(mkfifo(dir.Path("fifo.pages").c_str(), 0600), 0);
  struct Case {
    std::string path;
    PackageError error;
  };
  // text.pages/index.xml goes through a regular file as if it were a folder, so the system finds
  // nothing there; that and the empty path are reported like a missing file.
  const Case kCases[] = {
      {dir.Path("truncated.pages"), PackageError::kDamaged},
      {dir.Path("text.pages"), PackageError::kNotAPackage},
      {dir.Path("empty.pages"), PackageError::kNotAPackage},
      {dir.Path("fifo.pages"), PackageError::kNotAPackage},
      {dir.Path("missing.pages"), PackageError::kNoSuchFile},
      {dir.Path("text.pages/index.xml"), PackageError::kNoSuchFile},
      {"", PackageError::kNoSuchFile},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    FilterSession session(c.path);
    HostObject* field = session.file();
    PackageRequest request{};
    EXPECT_NE(session.file()->routines.request(&field, kHostRequestOpenPackage,
                                               &request, 0),
              0);
    // A caller passes the same field in and out, so after a failure it must still hold the file
    // object, which is where the error is then looked up.
    EXPECT_EQ(field, session.file()) << "the field is left as it was";
    EXPECT_EQ(session.error(), c.error)
        << PackageErrorName(session.error()) << ": " << session.message();
    EXPECT_STRNE(LastErrorMessage(session.file()), "");
  }
}

// The directory entry truthfully declares 70000 bytes, so the limit of 1000 can refuse the member
// before a byte is decoded.
TEST(CraftedZip, DeclaredSizeOverTheLimitFailsAtTheRequest) {
  TempDir dir;
  WriteFileBytes(dir.Path("doc.pages"),
                 BuildZip({Entry("index.xml", kXml, true)}));
  PackageOptions options;
  options.max_member_size = 1000;
  FilterSession session(dir.Path("doc.pages"), options);
  EXPECT_FALSE(session.Open());
  EXPECT_EQ(session.error(), PackageError::kTooLarge) << session.message();
}

TEST(CraftedZip, SizeLimitIsEnforcedWhileReadingWhateverTheArchiveDeclares) {
  // The archive says 100 bytes; the data holds 70000. The limit is 1000.
  TempDir dir;
  ZipEntry lying = Entry("index.xml", kXml, true);
  // The declared 100 lies under the limit, so the check at the request passes and the reads have
  // to hold the line.
  lying.size = 100;
  WriteFileBytes(dir.Path("doc.pages"), BuildZip({lying}));
  PackageOptions options;
  options.max_member_size = 1000;
  FilterSession session(dir.Path("doc.pages"), options);
  ASSERT_TRUE(session.Open());
  int32_t status = 0;
  // Requests of 64 bytes cross the declared size in the second one: 64 and then 36 bytes arrive.
  // The error is kDamaged, not kTooLarge, because the data breaks the declared 100 long before it
  // reaches 1000.
  Bytes got = ReadAll(session.member(), 64, &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(got.size(), 100u);
  EXPECT_EQ(session.error(), PackageError::kDamaged);
}

TEST(CraftedZip, MemberRequestReadsNoNameBytesPastTheRecordsNameField) {
  TempDir dir;
  WriteFileBytes(dir.Path("doc.pages"),
                 BuildZip({Entry("index.xml", kXml, true)}));
  FilterSession session(dir.Path("doc.pages"));
  ASSERT_TRUE(session.Open());
  // A record whose name field is full, with no terminating zero.
  auto* request = new MemberRequest;
  // Fills the whole record, the package pointer included, so the pointer must be set after this
  // line.
  std::memset(request, 'x', sizeof *request);
  request->package = session.package();
  HostObject* member = nullptr;
  EXPECT_NE(session.package()->routines.request(&member, kHostRequestOpenMember,
                                                request, 0),
            0);
  EXPECT_EQ(member, nullptr);
  EXPECT_EQ(session.error(), PackageError::kInvalidRequest);
  // A package object asked for something else than a member.
  std::strcpy(request->name, "index.xml");
  // The record now has a valid, terminated name, so the request code is the one thing wrong, and
  // the member pointer must again stay null.
  EXPECT_NE(session.package()->routines.request(
                &member, kHostRequestOpenPackage, request, 0),
            0);
  EXPECT_EQ(member, nullptr);
  delete request;
}

TEST(CraftedZip, ObjectsCanBeClosedInAnyOrder) {
  TempDir dir;
  WriteFileBytes(dir.Path("doc.pages"),
                 BuildZip({Entry("index.xml", kXml, true)}));
  HostObject* file = OpenFileHandle(dir.Path("doc.pages").c_str());
  ASSERT_NE(file, nullptr);
  // Starts as the file object; the request puts the package object in its place, and the ASSERT_NE
  // below makes sure that two separate objects are being closed later.
  HostObject* package = file;
  PackageRequest package_request{};
  ASSERT_EQ(file->routines.request(&package, kHostRequestOpenPackage,
                                   &package_request, 0),
            0);
  ASSERT_NE(package, file);
  MemberRequest request{};
  request.package = package;
  std::strcpy(request.name, "index.xml");
  HostObject* member = nullptr;
  ASSERT_EQ(
      package->routines.request(&member, kHostRequestOpenMember, &request, 0),
      0);
  // The package and the file handle go first; the member still reads.
  package->routines.close(package);
  CloseFileHandle(file);
  int32_t status = 0;
  // Reading the full text after both closes shows that the member keeps alive what it reads from,
  // and does not depend on the objects it was opened through.
  EXPECT_TRUE(ReadAll(member, 1000, &status) == kXml);
  EXPECT_EQ(status, 0);
  member->routines.close(member);
}

}  // namespace
}  // namespace pages::package::testing
