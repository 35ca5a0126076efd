/*
 * Checks how name lines set the documents of one output apart, and how a fatal failure is kept.
 * One sink puts a name line before a document's first bytes, the other takes the empty line off a
 * name line that opens the whole output; both write into a StringSink whose text is compared.
 */
#include "cli/name_lines.h"

#include <gtest/gtest.h>

#include "cli/fatal_error.h"

namespace pages::cli {
namespace {

TEST(NamedDocumentSink, WritesTheNameLineBeforeTheFirstBytesOnly) {
  host::StringSink out;
  {
    NamedDocumentSink named(out, NameLine("a.pages"));
    named.Write("");
    EXPECT_EQ(out.text, "");  // nothing yet: no line
    named.Write("one\n");
    named.Write("two\n");
  }
  EXPECT_EQ(out.text, "\n==> a.pages <==\none\ntwo\n");
  host::StringSink quiet;
  { NamedDocumentSink named(quiet, NameLine("b.pages")); }
  EXPECT_EQ(quiet.text, "");  // a document that gave nothing adds no line
}

TEST(NameLineSpacing, OnlyTheFirstNameLineLosesItsEmptyLine) {
  host::StringSink out;
  NameLineSpacing spaced(out);
  // An empty write does not count as output, so the name line after it is still the first.
  spaced.Write("");
  spaced.Write(NameLine("a"));
  spaced.Write("text\n");
  spaced.Write(NameLine("b"));
  spaced.Write("more\n");
  EXPECT_EQ(out.text, "==> a <==\ntext\n\n==> b <==\nmore\n");
  // Text first: the name line after it keeps its empty line.
  host::StringSink out2;
  NameLineSpacing spaced2(out2);
  spaced2.Write("text\n");
  spaced2.Write(NameLine("c"));
  EXPECT_EQ(out2.text, "text\n\n==> c <==\n");
}

TEST(FatalError, KeepsTheFirstFailureOnly) {
  FatalError fatal;
  EXPECT_FALSE(fatal.set());
  fatal.Set("cannot make 'x'", 5);
  // Neither this text nor the 28 may replace what the first call set.
  fatal.Set("writing 'y' failed", 28);
  EXPECT_TRUE(fatal.set());
  EXPECT_EQ(fatal.message(), "cannot make 'x'");
  EXPECT_EQ(fatal.error(), 5);
}

}  // namespace
}  // namespace pages::cli
