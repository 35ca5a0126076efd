// corpus_test.cc: the real documents of the shared corpus, opened the way
// the filter opens them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/package_fixtures.h"

namespace pages::package::testing {
namespace {

// Opens documents from the shared corpus through a FilterSession and compares what ReadAll gets
// with bytes that the fixture helpers extract straight from the same file. Directories are
// expected to answer with index.xml.gz and zip files with index.xml, each on the first request.
// Further tests vary the read size over one document, and check documents of other kinds, which
// either open under a given member name or fail with a given error and wording.
TEST(CorpusDocuments, EveryPages09DocumentOpensAndReadsBackExactly) {
  int seen = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(CorpusPath("pages09"))) {
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    ++seen;
    Bytes expected;
    std::string member_name;
    if (entry.is_directory()) {
      member_name = "index.xml.gz";
      expected = GunzipFile(path + "/index.xml.gz");
    } else {
      member_name = "index.xml";
      expected = ZipMemberBytes(path, "index.xml");
    }
    FilterSession session(path);
    ASSERT_TRUE(session.Open()) << session.message();
    // One request also has to cover the gzip form: a directory answers the first request with
    // index.xml.gz, without a second one being made.
    EXPECT_EQ(session.member_requests(), 1)
        << "index.apxl must not be asked for";
    EXPECT_EQ(session.opened(), member_name);
    EXPECT_EQ(session.error(), PackageError::kNone);
    int32_t status = 0;
    Bytes got = ReadAll(session.member(), 4096, &status);
    EXPECT_EQ(status, 0) << session.message();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
  // Guards the loop above: with an empty or incomplete corpus folder its checks would pass without
  // having tested every document.
  EXPECT_EQ(seen, 10);
}

// Small reads and reads larger than the inflate buffers give the same bytes.
TEST(CorpusDocuments, ReadsTheSameBytesInAnyChunkSize) {
  const std::string path = CorpusPath("pages09/pages4-file.pages");
  const Bytes expected = ZipMemberBytes(path, "index.xml");
  // A fresh session for each size starts at position 0, so no decoder state carries over from one
  // chunk size to the next.
  for (uint32_t chunk : {1u, 3u, 4095u, 200000u, 1u << 20}) {
    SCOPED_TRACE(chunk);
    FilterSession session(path);
    ASSERT_TRUE(session.Open());
    int32_t status = 0;
    EXPECT_TRUE(ReadAll(session.member(), chunk, &status) == expected);
    EXPECT_EQ(status, 0);
  }
}

TEST(CorpusDocuments, OtherDocumentsGiveTheRightReason) {
  struct Case {
    const char* file;
    bool opens;
    const char* member;  // when it opens
    PackageError error;  // when it does not
    const char* says;    // part of the message
  };
  const Case kCases[] = {
      {"other/testKeynote.key", true, "index.apxl", PackageError::kNone, ""},
      {"other/testNumbers.numbers", true, "index.xml", PackageError::kNone, ""},
      {"other/testPagesPwdProtected.pages", false, "", PackageError::kEncrypted,
       "password"},
      {"other/testPages2013.pages", false, "", PackageError::kLaterGeneration,
       "later generation"},
      {"other/pages5-file.pages", false, "", PackageError::kLaterGeneration,
       "Index/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    FilterSession session(CorpusPath(c.file));
    // Fatal when the outcome is not the expected one, since the two branches below look at
    // different things: a member to read, or the reason for its absence.
    ASSERT_EQ(session.Open(), c.opens) << session.message();
    if (c.opens) {
      EXPECT_EQ(session.opened(), c.member);
      int32_t status = 0;
      Bytes got = ReadAll(session.member(), 65536, &status);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(got == ZipMemberBytes(CorpusPath(c.file), c.member));
    } else {
      // Both document names were asked for before giving up, and the error checked next must still
      // be the telling one after the second request.
      EXPECT_EQ(session.member_requests(), 2);
      EXPECT_EQ(session.error(), c.error) << PackageErrorName(session.error());
      EXPECT_NE(session.message().find(c.says), std::string::npos)
          << session.message();
      EXPECT_EQ(session.member(), nullptr);
    }
  }
}

}  // namespace
}  // namespace pages::package::testing
