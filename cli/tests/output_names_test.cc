/*
 * Checks how a document's path becomes the name of its output file. Assign takes the last part of
 * the path, drops the suffix, adds the format's extension and remembers what it handed out, so its
 * answer depends on the earlier calls on the same object.
 */
#include "cli/output_names.h"

#include <gtest/gtest.h>

#include <string>

namespace pages::cli {
namespace {

host::InputEntry Document(const std::string& path) {
  host::InputEntry e;
  e.path = path;
  return e;
}

TEST(OutputNames, BaseNameWithoutSuffixAndTheFormatsExtension) {
  struct Case {
    host::OutputFormat format;
    std::string path;
    std::string name;
  };
  const Case cases[] = {
      {host::OutputFormat::kText, "/a/b/Report.pages", "Report.txt"},
      {host::OutputFormat::kJson, "x/Report.PAGES/", "Report.json"},
      {host::OutputFormat::kHtml, "notes", "notes.html"},
      // A name that is only the suffix is no document's name: it stays.
      {host::OutputFormat::kTrace, "dir/.pages", ".pages.trace"},
      {host::OutputFormat::kText, "..", "document.txt"},
      {host::OutputFormat::kText, "/", "document.txt"},
  };
  for (const Case& c : cases) {
    // A new object for each case: with a shared one the second "document.txt" would be taken
    // already and get a number.
    OutputNames names(c.format);
    EXPECT_EQ(names.Assign(Document(c.path)), c.name) << c.path;
  }
  OutputNames names(host::OutputFormat::kText);
  host::InputEntry in;
  in.path = "-";
  in.kind = host::InputEntry::Kind::kStandardInput;
  EXPECT_EQ(names.Assign(in), "stdin.txt");
}

TEST(OutputNames, ANameTakenGetsTheNextNumber) {
  OutputNames names(host::OutputFormat::kText);
  EXPECT_EQ(names.Assign(Document("a/x.pages")), "x.txt");
  EXPECT_EQ(names.Assign(Document("b/x.pages")), "x-2.txt");
  // Names are compared with their case, so X.txt is free although x.txt is taken.
  EXPECT_EQ(names.Assign(Document("c/X.pages")), "X.txt");
  EXPECT_EQ(names.Assign(Document("d/x.pages")), "x-3.txt");
  // A base that is itself "x-2" does not take a name handed out.
  EXPECT_EQ(names.Assign(Document("x-2.pages")), "x-2-2.txt");
}

TEST(OutputNames, ALongNameIsCutBetweenCharactersToFitAComponent) {
  OutputNames names(host::OutputFormat::kJson);
  std::string base;
  for (int i = 0; i < 100; ++i) base += "\xC3\xA9";  // 200 bytes
  base += "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
  // 100 two-byte characters and 52 letters make 252 bytes; with ".json" that is 257, over the
  // limit of 255.
  const std::string first = names.Assign(Document(base + ".pages"));
  EXPECT_LE(first.size(), 255u);
  EXPECT_EQ(first.substr(first.size() - 5), ".json");
  // The same base again: after the cut the number has to tell the two names apart, and "-2.json"
  // needs 7 bytes of the room.
  const std::string second = names.Assign(Document("other/" + base));
  EXPECT_LE(second.size(), 255u);
  EXPECT_EQ(second.substr(second.size() - 7), "-2.json");
  EXPECT_NE(first, second);
  // Cut inside the two-byte characters: none is left half.
  std::string all_e;
  for (int i = 0; i < 127; ++i) all_e += "\xC3\xA9";  // 254 bytes
  const std::string cut = names.Assign(Document(all_e));
  // 124 whole characters, 253 bytes with the extension.
  EXPECT_EQ(cut, all_e.substr(0, 248) + ".json");
}

}  // namespace
}  // namespace pages::cli
