// zip_reading_test.cc: zips that the readers people use read one way, read
// that way here too, or refused when two readings fit: the end record whose
// comment and directory agree with the file, a directory read to its end
// whatever its 16-bit entry count says, a directory too large to hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "package/zip_directory.h"
#include "support/package_fixtures.h"
#include "zip_builder.h"

namespace pages::package::testing {
namespace {

using pages::testing::BuildZipFile;
using pages::testing::StoredMember;
using pages::testing::ZipMember;

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The text of index.xml as the package layer reads it, or "" with *error
// and *message set when the package is refused.
std::string OpenedText(const Bytes& zip, PackageError* error,
                       std::string* message) {
  TempDir dir;
  WriteFileBytes(dir.Path("doc.pages"), zip);
  FilterSession session(dir.Path("doc.pages"));
  *error = PackageError::kNone;
  message->clear();
  if (!session.Open()) {
    *error = session.error();
    *message = session.message();
    return "";
  }
  int32_t status = 0;
  const Bytes text = ReadAll(session.member(), 65536, &status);
  return std::string(text.begin(), text.end());
}

// Zips as the zip tool writes them: into a pipe, where it cannot go back to
// the local header, the CRC and sizes follow the data in a data descriptor
// (the local header's are zero); with -fz, the sizes are ZIP64 in the extra
// fields of the local and the central header. Each reads exactly as the
// plain text, and as unzip reads it.
TEST(ZipReading, ZipsAsTheZipToolWritesThemReadAsUnzipReadsThem) {
  const Bytes xml = SampleText(200000, 9);
  struct Case {
    const char* what;
    const char* options;
    bool pipe;        // written to standard output, through cat
    uint16_t method;  // the local header's
    bool descriptor;  // general-purpose flag 8, the local CRC zero
    bool zip64;       // the local header's sizes all ones
  };
  const Case kCases[] = {
      {"deflated, with a data descriptor", "", true, 8, true, false},
      {"stored, with a data descriptor", "-0", true, 0, true, false},
      {"deflated, ZIP64 sizes", "-fz", false, 8, false, true},
      {"stored, ZIP64 sizes", "-0 -fz", false, 0, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFileBytes(dir.Path("index.xml"), xml);
    const std::string zip = dir.Path("doc.pages");
    const std::string command =
        "cd '" + dir.Path("") + "' && zip -q -X " + c.options +
        (c.pipe ? " - index.xml | cat > doc.pages" : " doc.pages index.xml");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes bytes = ReadFileBytes(zip);
    ASSERT_GT(bytes.size(), 30u);
    const auto get16 = [&](size_t at) {
      return bytes[at] | bytes[at + 1] << 8;
    };
    const auto get32 = [&](size_t at) {
      return static_cast<uint32_t>(get16(at) | get16(at + 2) << 16);
    };
    // The fixture is what the case says.
    EXPECT_EQ((get16(6) & 8) != 0, c.descriptor);
    EXPECT_EQ(get16(8), c.method);
    if (c.descriptor) {
      EXPECT_EQ(get32(14), 0u);
    }
    EXPECT_EQ(get32(18) == 0xffffffffu, c.zip64);
    EXPECT_TRUE(ZipMemberBytes(zip, "index.xml") == xml);
    FilterSession session(zip);
    ASSERT_TRUE(session.Open()) << session.message();
    int32_t status = 0;
    EXPECT_TRUE(ReadAll(session.member(), 4096, &status) == xml);
    EXPECT_EQ(status, 0) << session.message();
    // Back to a middle place and on to the end, the checksum checked again.
    ASSERT_EQ(session.member()->routines.seek(session.member(), 0, 123457), 0);
    const Bytes rest = ReadAll(session.member(), 65536, &status);
    EXPECT_EQ(status, 0) << session.message();
    EXPECT_TRUE(rest == Bytes(xml.begin() + 123457, xml.end()));
  }
}

// An archive whose end record's comment is a whole second archive, placed
// so that its offsets are right in the file. outer: how the outer end
// record reads: kWhole, a good zip with the inner one as its comment;
// kNoComment, its comment length says 0 (readers that check it take the
// inner one, others the outer); kBadDirectory, its directory size points
// nowhere (only the inner one is an archive).
enum class Outer { kWhole, kNoComment, kBadDirectory };
Bytes ArchiveInComment(Outer outer_kind) {
  const std::string outer = BuildZipFile({StoredMember("index.xml", "OUTER")});
  const std::string inner =
      BuildZipFile({StoredMember("index.xml", "INNER")}, outer.size());
  std::string file = outer + inner;
  const size_t end = outer.size() - 22;
  const size_t n = outer_kind == Outer::kNoComment ? 0 : inner.size();
  file[end + 20] = static_cast<char>(n & 0xff);
  file[end + 21] = static_cast<char>(n >> 8);
  if (outer_kind == Outer::kBadDirectory) file[end + 12] = 7;
  return AsBytes(file);
}

TEST(ZipReading, AnArchiveInTheCommentOfAnotherIsReadAsOthersReadIt) {
  PackageError error;
  std::string message;
  // Two readings fit: refused, whichever comment length the outer says.
  for (Outer kind : {Outer::kWhole, Outer::kNoComment}) {
    EXPECT_EQ(OpenedText(ArchiveInComment(kind), &error, &message), "");
    EXPECT_EQ(error, PackageError::kAmbiguousDirectory) << message;
    EXPECT_NE(message.find("two end records"), std::string::npos) << message;
  }
  // One reading: the inner archive, as unzip and Python's zipfile read it.
  EXPECT_EQ(
      OpenedText(ArchiveInComment(Outer::kBadDirectory), &error, &message),
      "INNER")
      << message;
  // A comment of text is no second archive.
  const std::string plain = BuildZipFile({StoredMember("index.xml", "ONE")}, 0,
                                         "made by hand; PK\x05\x06 inside");
  EXPECT_EQ(OpenedText(AsBytes(plain), &error, &message), "ONE") << message;
}

// The search for end record signatures finds, from the last to the first,
// every one that a look at each place finds and nothing else: at every
// place of buffers of every length around the sixteen places taken at
// once, among bytes that begin a signature and stop short, and where
// signatures lie close together.
TEST(ZipReading, TheEndSignatureSearchFindsWhatALookAtEachPlaceFinds) {
  const auto each_place = [](const Bytes& b, size_t limit) {
    std::vector<size_t> found;
    for (size_t at = limit; at-- > 0;) {
      if (b[at] == 'P' && b[at + 1] == 'K' && b[at + 2] == 5 && b[at + 3] == 6)
        found.push_back(at);
    }
    return found;
  };
  const auto searched = [](const Bytes& b, size_t limit) {
    std::vector<size_t> found;
    for (size_t at = limit;
         (at = LastEndSignature(b.data(), at)) != kNoSignature;)
      found.push_back(at);
    return found;
  };
  // A buffer of limit + 3 bytes: a signature can start at limit - 1 and
  // none at limit.
  const auto put_signature = [](Bytes& b, size_t at) {
    b[at] = 'P';
    b[at + 1] = 'K';
    b[at + 2] = 5;
    b[at + 3] = 6;
  };
  size_t cases = 0;
  for (size_t limit = 0; limit < 80; ++limit) {
    // Near misses everywhere: "PK\x05" and "PK\x06\x06" and "P" alone.
    Bytes misses(limit + 3);
    for (size_t i = 0; i < misses.size(); ++i) {
      const uint8_t pattern[] = {'P', 'K', 5, 'P', 'K', 6, 6, 'P', 0};
      misses[i] = pattern[i % sizeof pattern];
    }
    EXPECT_EQ(searched(misses, limit), std::vector<size_t>{}) << limit;
    for (size_t place = 0; place < limit; ++place) {
      Bytes one = misses;
      put_signature(one, place);
      ASSERT_EQ(searched(one, limit), each_place(one, limit))
          << limit << " " << place;
      ASSERT_EQ(searched(one, limit), std::vector<size_t>{place});
      ++cases;
      // A second one at each place below it (four bytes apart or more).
      for (size_t second = 0; second + 4 <= place; ++second) {
        Bytes two = one;
        put_signature(two, second);
        ASSERT_EQ(searched(two, limit), (std::vector<size_t>{place, second}))
            << limit << " " << place << " " << second;
        ++cases;
      }
    }
    // A signature that would start at limit is past the search.
    if (limit >= 1) {
      Bytes past(limit + 4, 0);
      put_signature(past, limit);
      EXPECT_EQ(searched(past, limit), std::vector<size_t>{}) << limit;
    }
  }
  // Random bytes drawn mostly from the signature's own, and a window of
  // the end records' whole size.
  std::mt19937 random(6);
  for (int i = 0; i < 3000; ++i) {
    const size_t limit =
        i == 0 ? 65557 - 22 + 1 : static_cast<size_t>(random() % 400);
    Bytes b(limit + 3);
    for (uint8_t& byte : b) {
      const uint8_t pick[] = {'P', 'K', 5, 6, 'P', 'K', 0, 0xff};
      byte = pick[random() % sizeof pick];
    }
    for (int k = 0; k < 4 && limit > 0; ++k) put_signature(b, random() % limit);
    ASSERT_EQ(searched(b, limit), each_place(b, limit)) << i;
    ++cases;
  }
  EXPECT_GT(cases, 75000u);
}

// The end record where the search window begins (a comment of the longest
// length) and at the very end, behind a comment full of signatures whose
// records do not fit the file: each is found and the member read.
TEST(ZipReading, TheEndRecordIsFoundAtEitherEdgeOfTheWindow) {
  PackageError error;
  std::string message;
  const std::vector<ZipMember> members = {
      StoredMember("a.txt", std::string(70000, 'P')),
      StoredMember("index.xml", "THE DOCUMENT")};
  std::string signatures;
  while (signatures.size() + 4 <= 0xffff) signatures += "PK\x05\x06";
  signatures.resize(0xffff, 'P');
  for (const std::string& comment : {signatures, std::string(0xffff, 'P'),
                                     std::string(), std::string("PK")}) {
    SCOPED_TRACE(comment.size());
    const std::string zip = BuildZipFile(members, 0, comment);
    EXPECT_EQ(OpenedText(AsBytes(zip), &error, &message), "THE DOCUMENT")
        << message;
  }
}

// A writer past 4 GiB puts a local header's offset in the ZIP64 extra field
// of the central entry, the 32-bit field all ones: the member is found there,
// with or without ZIP64 sizes before it in the field.
TEST(ZipReading, ALocalHeaderOffsetInTheZip64ExtraFieldIsTheOneRead) {
  for (const bool sizes_too : {false, true}) {
    SCOPED_TRACE(sizes_too ? "ZIP64 sizes and offset" : "ZIP64 offset alone");
    ZipMember first = StoredMember("a.txt", "NOT THE DOCUMENT");
    first.zip64_offset = true;
    ZipMember index = StoredMember("index.xml", "THE DOCUMENT");
    index.zip64_offset = true;
    index.zip64 = sizes_too;
    const std::string zip = BuildZipFile({first, index});
    // The central entry of index.xml says its offset is in the extra field.
    const size_t central = zip.rfind("index.xml") - 46;
    ASSERT_EQ(zip.compare(central, 4, "PK\x01\x02"), 0);
    ASSERT_EQ(zip.compare(central + 42, 4, "\xff\xff\xff\xff"), 0);
    PackageError error;
    std::string message;
    EXPECT_EQ(OpenedText(AsBytes(zip), &error, &message), "THE DOCUMENT")
        << message;
    // The archive behind other bytes: the offsets count from the file's
    // start, in the extra field too.
    const std::string prefix(1000, 'x');
    const std::string moved = prefix + BuildZipFile({first, index}, 1000);
    EXPECT_EQ(OpenedText(AsBytes(moved), &error, &message), "THE DOCUMENT")
        << message;
  }
}

TEST(ZipReading, MoreEntriesThanTheSixteenBitCountAreAllRead) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 70000; ++i)
    members.push_back(StoredMember("f/" + std::to_string(i), ""));
  members.push_back(StoredMember("index.xml", "THE DOCUMENT"));
  PackageError error;
  std::string message;
  // 70,001 entries, counted 4,465 in the end record.
  EXPECT_EQ(OpenedText(AsBytes(BuildZipFile(members)), &error, &message),
            "THE DOCUMENT")
      << message;
  // An end record that counts entries its directory does not hold still
  // fails.
  std::string short_count = BuildZipFile(
      {StoredMember("a", "x"), StoredMember("index.xml", "THE DOCUMENT")});
  const size_t end = short_count.size() - 22;
  short_count[end + 8] = short_count[end + 10] = 3;
  EXPECT_EQ(OpenedText(AsBytes(short_count), &error, &message), "");
  EXPECT_EQ(error, PackageError::kDamaged) << message;
}

// The AES marker method says the data is encrypted, whether the flag says so
// or not (writers set both); its bytes are never handed out as text.
TEST(ZipReading, TheAesMethodIsRefusedAsEncrypted) {
  for (const uint16_t flags : {0, 1}) {
    SCOPED_TRACE(flags);
    ZipMember member = StoredMember("index.xml", "<sl:document/>");
    member.method = 99;
    member.flags = flags;
    PackageError error;
    std::string message;
    EXPECT_EQ(OpenedText(AsBytes(BuildZipFile({member})), &error, &message),
              "");
    EXPECT_EQ(error, PackageError::kEncrypted) << message;
    EXPECT_NE(message.find("password-protected"), std::string::npos) << message;
  }
}

TEST(ZipReading, ADirectoryLargerThanTheLayerHoldsIsRefusedAsTooLarge) {
  // 1,200 entries with a comment of 65,000 bytes each: 78 MB of directory.
  std::vector<ZipMember> members;
  for (int i = 0; i < 1200; ++i) {
    ZipMember m = StoredMember("f/" + std::to_string(i), "");
    m.central_comment.assign(65000, 'c');
    members.push_back(std::move(m));
  }
  members.push_back(StoredMember("index.xml", "THE DOCUMENT"));
  PackageError error;
  std::string message;
  EXPECT_EQ(OpenedText(AsBytes(BuildZipFile(members)), &error, &message), "");
  EXPECT_EQ(error, PackageError::kDirectoryTooLarge) << message;
  EXPECT_NE(message.find("the zip directory is too large"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("damaged"), std::string::npos) << message;
  EXPECT_STREQ(PackageErrorName(PackageError::kDirectoryTooLarge),
               "directory-too-large");
  EXPECT_STREQ(PackageErrorName(PackageError::kAmbiguousDirectory),
               "ambiguous-directory");
}

}  // namespace
}  // namespace pages::package::testing
