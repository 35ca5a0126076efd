// document_kind_test.cc: the signs of another kind of document, the same
// for a zip package and for a bundle.
#include "package/document_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/package_fixtures.h"

namespace pages::package::testing {
namespace {

// Checks the two path predicates on literal strings, then opens whole packages through
// FilterSession to see the same distinction reach the caller as an error. The last test builds
// both containers from one list of entries, so they differ in packaging alone. Open must fail for
// each layout, since none holds a document member; what varies is the reason reported.
TEST(DocumentKind, LaterGenerationEntries) {
  struct Case {
    const char* path;
    bool later;
  };
  // The whole path counts, and case matters: Index.zip/x fails although it starts with Index.zip,
  // and an .iwa file counts directly in Index/ or in a folder below it, but not under index/ or
  // with .gz after it.
  const Case kCases[] = {
      {"Index.zip", true},
      {"Index/Document.iwa", true},
      {"Index/Metadata.iwa", true},
      {"Index/Tables/Tile.iwa", true},
      {"Index/", false},
      {"Index/notes.txt", false},
      {"Index.zip/x", false},
      {"Other/Document.iwa", false},
      {"Document.iwa", false},
      {"index/Document.iwa", false},
      {"Index/Document.iwa.gz", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsLaterGenerationEntry(c.path), c.later) << c.path;
  }
}

// A leading folder is accepted, but the path must end in index.apxl itself, so the gzipped name
// fails, as does an empty path.
TEST(DocumentKind, PresentationMember) {
  EXPECT_TRUE(IsPresentationMember("index.apxl"));
  EXPECT_TRUE(IsPresentationMember("Show.key/index.apxl"));
  EXPECT_FALSE(IsPresentationMember("index.xml"));
  EXPECT_FALSE(IsPresentationMember("index.apxl.gz"));
  EXPECT_FALSE(IsPresentationMember(""));
}

// Each layout, written once as a zip and once as a bundle, gives the same
// reason; the later generation's detail names the entry that showed it.
TEST(DocumentKind, ZipAndBundleGiveTheSameReason) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    PackageError error;
    const char* sign;  // in the message, for a later generation
  };
  const Case kCases[] = {
      {"index zip", {"Index.zip"}, PackageError::kLaterGeneration, "Index.zip"},
      {"document archive",
       {"Index/Document.iwa", "Index/Metadata.iwa"},
       PackageError::kLaterGeneration,
       "Index/Document.iwa"},
      {"metadata archive only",
       {"Index/Metadata.iwa"},
       PackageError::kLaterGeneration,
       "Index/Metadata.iwa"},
      {"no archive in the index folder",
       {"Index/notes.txt", "Data/picture.png"},
       PackageError::kNoDocumentMember,
       ""},
      {"archive outside the index folder",
       {"Data/Document.iwa"},
       PackageError::kNoDocumentMember,
       ""},
  };
  const Bytes kContent = ToBytes("not the document");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case: otherwise Index.zip from the first row would remain in
    // doc.bundle and change the reason for later rows.
    TempDir dir;
    std::vector<ZipEntry> zip_entries;
    for (const std::string& entry : c.entries) {
      ZipEntry z;
      z.name = entry;
      z.content = kContent;
      zip_entries.push_back(z);
      const std::filesystem::path file = dir.Path("doc.bundle/" + entry);
      // Creates doc.bundle along with any subfolder such as Index, and accepts folders an earlier
      // entry already made.
      std::filesystem::create_directories(file.parent_path());
      WriteFileBytes(file.string(), kContent);
    }
    WriteFileBytes(dir.Path("doc.zip"), BuildZip(zip_entries));
    for (const char* package : {"doc.zip", "doc.bundle"}) {
      SCOPED_TRACE(package);
      FilterSession session(dir.Path(package));
      EXPECT_FALSE(session.Open());
      EXPECT_EQ(session.error(), c.error) << session.message();
      // Rows expecting kNoDocumentMember leave sign empty because their message is not compared.
      // With two archives present, the detail must name Index/Document.iwa, not
      // Index/Metadata.iwa.
      if (c.error == PackageError::kLaterGeneration) {
        EXPECT_EQ(session.message(), LaterGenerationDetail(c.sign));
      }
    }
  }
}

}  // namespace
}  // namespace pages::package::testing
