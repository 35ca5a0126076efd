// pagesfilter as its users run it: on the real documents of the corpus, on
// the project's sample, on documents that are not what it reads, and in
// batches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/tests/cli_support.h"

namespace pages::cli::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process and judges it by its exit status, standard output and
// standard error, as a caller in a shell would. Most expectations are fragments searched for in
// the output; whole outputs are compared where every byte matters, as for the sample document or
// for one job against four. Inputs come from the corpus folders and the sample, or are made in a
// TempDir that goes away with the test. Exit status 0 stands for success, 1 for a run in which a
// document or the filter library failed, and 2 for a command line that was refused. One test
// changes the environment of the test process itself, which the children inherit, and must restore
// it before later tests run.
const std::string kProgram = PAGES_CLI_PROGRAM;
const std::string kCorpus = PAGES_CORPUS_DIR;
const std::string kSample = PAGES_SAMPLE_DOCUMENT;
const std::string kPages09 = kCorpus + "/pages09";
const std::string kOther = kCorpus + "/other";

// An empty part is found in every text, so an expectation with an empty string would pass whatever
// the program printed.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The search resumes one character after the last match, so overlapping matches count: "aa" is
// found twice in "aaa". For the single characters and long sentences counted here that makes no
// difference.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// Checks nothing itself: a program that could not run or was killed shows only in status (-1, or
// 128 plus the signal number), so each test has to look at it.
RunResult Tool(const std::vector<std::string>& args) {
  return RunProgram(kProgram, args);
}

// A row with an empty list of texts still counts: its document must be read with status 0, print
// nothing to standard error and show no placeholder text. The checks here are EXPECTs, so one bad
// document does not keep the rest of the table from being tried.
TEST(TextMode, EveryXmlGenerationDocumentGivesWhatItShowsAndNoGhostText) {
  struct Case {
    const char* file;
    std::vector<std::string> shows;
  } const kCases[] = {
      {"testPages.pages",
       {"Sample pages document", "Some plain text to parse.",
        "A second page....", "<key:slide-list>"}},
      {"testPagesComments.pages", {"Some plain text to parse."}},
      {"testPagesHeadersFootersAlphaLower.pages",
       {"Some plain text to parse."}},
      {"testPagesHeadersFootersAlphaUpper.pages",
       {"Some plain text to parse."}},
      {"testPagesHeadersFootersFootnotes.pages",
       {"Some plain text to parse.",
        "Footnote: Do a lot of people really use iWork"}},
      {"testPagesHeadersFootersRomanLower.pages",
       {"Some plain text to parse."}},
      {"testPagesHeadersFootersRomanUpper.pages",
       {"Some plain text to parse.", "THIS IS SOME HEADER TEXT"}},
      {"testPagesLayout.pages",
       {"text box 1 - here is some text",
        "this is text inside of a green box"}},
      {"pages4-file.pages", {}},
      {"pages4-package.pages", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Tool({kPages09 + "/" + c.file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Only fragments are searched for, in no particular order, so this test stays true whether
    // text comes in reading order or in stored order.
    for (const auto& s : c.shows)
      EXPECT_TRUE(Has(r.out, s)) << s << "\n" << r.out;
    // The placeholder text of the templates never shows.
    EXPECT_FALSE(Has(r.out, "Lorem ipsum"));
    EXPECT_FALSE(Has(r.out, "Consectetur adipiscing"));
    // Pages keeps a line break at every paragraph's end: it must not give an
    // empty line after every line. These two paragraphs follow each other.
    if (Has(r.out, "Because Keynote uses")) {
      // The first check wants the paragraph to start a line of its own, the second wants no empty
      // line above it. Together they leave exactly one line break between the two paragraphs.
      EXPECT_TRUE(Has(r.out, "\nBecause Keynote uses"));
      EXPECT_FALSE(Has(r.out, "\n\nBecause Keynote uses"));
    }
  }
}

TEST(TextMode, CorpusDocumentsComeOutWithoutRunsOfEmptyLines) {
  // Their paragraphs hold runs of empty ones at the start, in the middle and
  // at the end; the reader gets the lines with text, at most one empty line
  // between them, and one "\n" after the last.
  std::vector<std::string> docs;
  // The iterator does not descend into subfolders, so a document that is itself a folder is one
  // entry and is handed to the program whole.
  for (const std::string& dir : {kPages09, kCorpus + "/real"}) {
    for (const auto& e : fs::directory_iterator(dir))
      docs.push_back(e.path().string());
  }
  // Without this floor a corpus folder with few or no files would let the loop below pass without
  // testing anything.
  ASSERT_GE(docs.size(), 15u);
  size_t with_text = 0;
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    const RunResult r = Tool({doc});
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty output is allowed, for a document with no text, but front() and back() must not be
    // called on an empty string.
    if (r.out.empty()) continue;
    ++with_text;
    EXPECT_NE(r.out.front(), '\n') << r.out.substr(0, 200);
    // Three line breaks in a row are two empty lines in a row; two in a row, one empty line, are
    // accepted.
    EXPECT_FALSE(Has(r.out, "\n\n\n")) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    // Compares the last two characters. The min matters for a one-byte output: 1 - 2 would wrap
    // around to a huge position and substr would throw.
    EXPECT_NE(r.out.substr(r.out.size() - std::min<size_t>(2, r.out.size())),
              "\n\n");
  }
  // The loop skips documents without text, so this makes sure that enough of them did reach the
  // checks on line breaks.
  EXPECT_GE(with_text, 10u);
}

// What a person reads in stored order: the first line is the document's
// first text, table cells stand one a line, tabs and line breaks keep words
// apart, and the template's sample sections and placeholders are not there.
TEST(TextMode, RealDocumentsGiveTheTextOnTheirPagesInStoredOrder) {
  // An empty begins means that the start of the output is not checked for that row. The strings in
  // shows carry their own line breaks, so they also fix which lines follow each other, while never
  // lists text that must be absent.
  struct Case {
    std::string file;
    std::string begins;
    std::vector<std::string> shows;
    std::vector<std::string> never;
  } const kCases[] = {
      {kPages09 + "/testPages.pages",
       "A text box with text.\n",
       {"\nColumn one\nColumn two\nColumn three\nCell one\nCell two\n"
        "Cell three\nCell four\nCell five\nCell six\nCell seven\n"
        "Cell eight\nCell nine\n"},
       {"Plloaso mako nuto"}},
      {kPages09 + "/testPagesLayout.pages",
       "text box 1 - here is some text\n",
       {"\ncol1\ncol2\ncol3\n1\n2\n3\nfour\n"},
       {}},
      {kCorpus + "/real/ajcf-two-color-graph__writeup.pages",
       "",
       {"\nreal\t0m0.008s\n", "\nsys\t0m0.003s\n"},
       {"real0m0"}},
      {kCorpus + "/real/Sunstrike-SQA-Coursework-Documentation__"
                 "Documentation.pages",
       "",
       {},
       {"Company Name", "4321 First Street", "Anytown"}},
      {kCorpus + "/real/stevemcquaid-Smart-Futures__README.pages",
       "",
       {},
       {"Lorem ipsum", "vitae"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Tool({"--document-order", c.file});
    // A failure here ends the whole test, so the rows after it are not tried; the checks below
    // would say little about a document that was not read.
    ASSERT_EQ(r.status, 0) << r.err;
    // This compare works as a "starts with" test: an output shorter than begins is unequal, and an
    // empty begins compares equal to any output.
    EXPECT_EQ(r.out.compare(0, c.begins.size(), c.begins), 0)
        << r.out.substr(0, 200);
    for (const std::string& s : c.shows) EXPECT_TRUE(Has(r.out, s)) << s;
    for (const std::string& s : c.never) EXPECT_FALSE(Has(r.out, s)) << s;
  }
}

// --document-order hands the filter no structure routine, so it sends no
// mark: no structure call in the trace, no part or cell in the JSON, no
// element of reading order in the HTML.
TEST(DocumentOrder, StoredOrderAsksForNoMarks) {
  // The same document is run in three output modes, since each would show the marks in a different
  // form.
  const std::string doc = kPages09 + "/testPagesHeadersFootersFootnotes.pages";
  const RunResult trace = Tool({"--trace", "--document-order", doc});
  ASSERT_EQ(trace.status, 0) << trace.err;
  // The text run has to be there first: the search for the missing structure lines would also
  // succeed on an empty trace. The leading line break ties both searches to the start of a line.
  EXPECT_TRUE(Has(trace.out, "\n129 text-run "));
  EXPECT_FALSE(Has(trace.out, "\nstructure ")) << trace.out.substr(0, 400);
  const RunResult json = Tool({"--json", "--document-order", doc});
  ASSERT_EQ(json.status, 0) << json.err;
  // Again a positive check before the negative ones: the runs array must be there and open
  // directly with a text.
  EXPECT_TRUE(Has(json.out, "{\"runs\":[{\"text\":"));
  EXPECT_FALSE(Has(json.out, "\"part\":"));
  EXPECT_FALSE(Has(json.out, "\"cell\":"));
  const RunResult html = Tool({"--html", "--document-order", doc});
  ASSERT_EQ(html.status, 0) << html.err;
  // "table.cells" has the form of a style sheet selector, so the style rule has to be gone as well
  // as the table element it would apply to.
  for (const char* element : {"<main>", "<aside", "<header>", "<footer>",
                              "table.cells", "<table class=\"cells\">"})
    EXPECT_FALSE(Has(html.out, element)) << element;
}

TEST(JsonMode, PropertiesOfTheCorpusDocuments) {
  // Three documents in one run must give three lines of JSON in the order of the arguments; the
  // slicing below relies on that order.
  const RunResult r = Tool({"--json", kPages09 + "/testPages.pages",
                            kPages09 + "/pages4-file.pages",
                            kPages09 + "/pages4-package.pages"});
  ASSERT_EQ(r.status, 0) << r.err;
  // An ASSERT, because the positions computed below only make sense with exactly three line ends.
  ASSERT_EQ(Count(r.out, "\n"), 3u);
  const std::string first = r.out.substr(0, r.out.find('\n'));
  EXPECT_TRUE(Has(first, "\"file\":\"" + kPages09 + "/testPages.pages\""));
  EXPECT_TRUE(Has(first, "{\"id\":6,\"name\":null,\"value\":\"Apache tika\"}"));
  EXPECT_TRUE(
      Has(first, "{\"id\":500,\"name\":\"copyright\",\"value\":\"(c)\"}"));
  EXPECT_TRUE(Has(first, "{\"id\":4,\"name\":null,\"value\":\"Tika user\"}"));
  EXPECT_TRUE(Has(first, "\"error\":null}"));
  EXPECT_TRUE(Has(first, "Some plain text to parse."));
  // Cuts out the second and third lines. For "a\nb\nc\n", first is "a", the second slice starts at
  // 2 and has length 3 - 1 - 1 = 1, giving "b". For the third, rfind starts at size - 2 to pass
  // over the final line break, finds the one at 3, and the slice from 4 is "c\n".
  for (const std::string& line :
       {r.out.substr(first.size() + 1,
                     r.out.find('\n', first.size() + 1) - first.size() - 1),
        r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1)}) {
    SCOPED_TRACE(line.substr(0, 80));
    EXPECT_TRUE(
        Has(line, "{\"id\":6,\"name\":null,\"value\":\"Metadata test\"}"));
    EXPECT_TRUE(
        Has(line, "{\"id\":500,\"name\":\"copyright\",\"value\":\"(c)\"}"));
    EXPECT_TRUE(
        Has(line, "{\"id\":4,\"name\":null,\"value\":\"David Tardon\"}"));
    EXPECT_TRUE(
        Has(line, "{\"id\":2,\"name\":null,\"value\":\"metadata, test\"}"));
    EXPECT_TRUE(Has(line,
                    "{\"id\":1,\"name\":null,\"value\":\"My hovercraft is full "
                    "of eels.\"}"));
    EXPECT_FALSE(
        Has(line, "\"id\":39"));  // its projects hold only an empty string
    EXPECT_TRUE(Has(line, "\"error\":null}"));
  }
}

TEST(Messages, DocumentsThatAreNotReadableSayWhyAndTheBatchGoesOn) {
  // Each row pairs a path with a part of the reason the program must give for that file, so a
  // general failure message is not enough.
  struct Case {
    std::string path;
    std::string says;
  } const kCases[] = {
      {kOther + "/testKeynote.key", "it is a presentation"},
      {kOther + "/testNumbers.numbers", "holds no Pages document body"},
      {kOther + "/testPagesPwdProtected.pages",
       "password-protected documents are not supported"},
      {kOther + "/testPages2013.pages",
       "later generation, which has no index.xml"},
      {kOther + "/pages5-file.pages",
       "later generation, which has no index.xml"},
      {kOther + "/no-such-document.pages", "no such file"},
  };
  std::vector<std::string> args;
  for (const auto& c : kCases) args.push_back(c.path);
  // The readable document comes last, so its text in the output shows that the batch went on past
  // all six failures.
  args.push_back(kPages09 +
                 "/testPages.pages");  // read although the others failed
  const RunResult r = Tool(args);
  // One success does not change the status: a single failed document is enough for 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "Some plain text to parse."));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(Has(r.err, "pagesfilter: " + c.path + ": ")) << r.err;
    const size_t at = r.err.find(c.path + ": ");
    // The search stops at the end of the line that names this path, so a reason printed for
    // another document cannot satisfy it. The npos test comes first because substr would throw on
    // that position.
    EXPECT_TRUE(at != std::string::npos &&
                r.err.substr(at, r.err.find('\n', at) - at).find(c.says) !=
                    std::string::npos)
        << r.err;
  }
  // One line for each of the six failures, and none for the document that was read.
  EXPECT_EQ(Count(r.err, "\n"), 6u) << r.err;

  // Each alone fails too, and --json carries the message in "error".
  for (const auto& c : kCases) {
    // In this mode the reason is looked for on standard output, within the JSON, so a program that
    // reads only that stream still learns of the failure.
    const RunResult one = Tool({"--json", c.path});
    EXPECT_EQ(one.status, 1) << c.path;
    EXPECT_TRUE(Has(one.out, "\"error\":\"")) << one.out;
    EXPECT_TRUE(Has(one.out, c.says)) << one.out;
  }
}

TEST(Messages, DamagedDocumentKeepsTheTextBeforeTheDamage) {
  TempDir dir;
  const std::string xml =
      ReadFile(std::string(PAGES_SAMPLE_SOURCE_DIR) + "/index.xml");
  const size_t cut = xml.find("Readings marked");
  // Has to stop the test: npos + 8 wraps around to 7, and the file written below would be the
  // first seven bytes of the XML.
  ASSERT_NE(cut, std::string::npos);
  // The cut keeps the eight letters of "Readings" and then adds a tag that breaks off inside
  // another, which no XML reader can accept. Everything before that point stays well formed.
  WriteFile(dir.path() + "/index.xml", xml.substr(0, cut + 8) + "<sf:p </sf:");
  const std::string doc = dir.path() + "/cut.pages";
  // zip runs inside the folder so that the entry is named plain index.xml, without a path. The
  // single quotes hold as long as the folder's path has no quote in it.
  ASSERT_EQ(
      std::system(
          ("cd '" + dir.path() + "' && zip -q -X cut.pages index.xml").c_str()),
      0);
  const RunResult r = Tool({doc});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, doc + ": the document is damaged")) << r.err;
  EXPECT_TRUE(Has(r.err, "the text before the damage was extracted")) << r.err;
  // One sentence from an early paragraph and, below, one line of the depths list must both
  // survive, so the text kept has to reach close to the cut.
  EXPECT_TRUE(Has(r.out, "The survey boat left the north quay at seven."))
      << r.out;
  EXPECT_TRUE(Has(r.out, "north quay, 4.2 m")) << r.out;
}

// A damaged document's message is one sentence that names what the reader
// found and where, then that the text before it was extracted.
TEST(Messages, DamageIsNamedWithItsLineAndColumn) {
  struct Case {
    const char* damage;  // at line 4, column 11 of the XML
    const char* says;
  };
  const Case kCases[] = {
      {"&#xFFFE;", "a character reference to U+FFFE at line 4, column 11"},
      {"&#0;", "a character reference to U+0000 at line 4, column 11"},
      {"&nbsp;",
       "a reference to the entity &nbsp; at line 4, column 11, which is not "
       "one of the five that XML predefines"},
      {"<?xml version=\"1.0\"?>",
       "an XML declaration at line 4, column 11, where only the start of the "
       "document may have one"},
      {"</sf:span>",
       "an end tag that does not close the open element at line 4, column 11"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.damage);
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<sl:document xmlns:sl=\"http://developer.apple.com/namespaces/sl\" "
        "xmlns:sf=\"http://developer.apple.com/namespaces/sf\">\n"
        "<sf:text-storage><sf:p>Before the damage.</sf:p>\n"
        "<sf:p>bad " +
        std::string(c.damage) +
        " after</sf:p></sf:text-storage></sl:document>\n";
    WriteFile(dir.path() + "/index.xml", xml);
    const std::string doc = dir.path() + "/bad.pages";
    // All cases share one folder, and zip updates an archive that exists, so the previous one is
    // deleted to start each case afresh. In the first case there is nothing to remove, and the
    // result is ignored.
    std::remove(doc.c_str());
    ASSERT_EQ(
        std::system(("cd '" + dir.path() + "' && zip -q -X bad.pages index.xml")
                        .c_str()),
        0);
    const RunResult r = Tool({doc});
    EXPECT_EQ(r.status, 1);
    // Compares all of standard error, so a second message or a changed word fails, not only a
    // missing reason.
    EXPECT_EQ(r.err, "pagesfilter: " + doc +
                         ": the document is damaged: " + c.says +
                         "; the text before the damage was extracted\n");
    EXPECT_TRUE(Has(r.out, "Before the damage.")) << r.out;
    const RunResult json = Tool({"--json", doc});
    EXPECT_TRUE(Has(json.out, c.says)) << json.out;
  }
}

TEST(Messages, XmlLargerThanTheLimitIsRefusedWithItsOwnMessage) {
  // The suffix K has to mean 1024, since the message gives the limit in bytes. The second run
  // tests the other spelling, with an equals sign and M, at a size the same document fits in.
  const RunResult r =
      Tool({"--max-xml-size", "1K", kPages09 + "/testPages.pages"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "larger than the limit of 1024 bytes")) << r.err;
  const RunResult fits =
      Tool({"--max-xml-size=10M", kPages09 + "/testPages.pages"});
  EXPECT_EQ(fits.status, 0) << fits.err;
}

TEST(Usage, BadCommandLinesExitWithTwo) {
  // The rows cover no input at all, unknown options, values missing or out of range, standard
  // input claimed twice, options that exclude each other, an unreadable list and a value given to
  // a plain switch. The sample itself is readable, so where it is named the failure can only come
  // from the options.
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"--no-such-option", kSample},
      {"-j", "-1", kSample},
      {"-j", "2000000", kSample},
      {"-", "-"},
      {"-", "--files-from", "-"},
      {"-o", "x", "--output-dir", "y", kSample},
      {"--output-dir"},
      {"-j", "many", kSample},
      {"--jobs"},
      {"--max-xml-size", "-5", kSample},
      {"--max-xml-size", "12Q", kSample},
      {"--json", "--html", kSample},
      {"--files-from", "/nonexistent/list.txt"},
      {"--document-order=yes", kSample},
  };
  for (const auto& args : kCases) {
    const RunResult r = Tool(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(Has(r.err, "pagesfilter: ")) << r.err;
    // Nothing on standard output: the command line is refused before any document's text is
    // written.
    EXPECT_EQ(r.out, "");
  }
  const RunResult help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "PAGESFILTER_LIBRARY"));
  const RunResult version = Tool({"--version"});
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can only match at the very start, so this means "begins
  // with".
  EXPECT_EQ(version.out.rfind("pagesfilter ", 0), 0u);
}

TEST(Library, OptionAndEnvironmentChooseTheFilterBeforeTheBuildTree) {
  // Set in the test's own process, because the child inherits its environment. Both runs that need
  // it come before unsetenv, with no check between that could return early and leave the variable
  // to later tests.
  ASSERT_EQ(setenv("PAGESFILTER_LIBRARY", "/nonexistent/libpagesfilter.so", 1),
            0);
  const RunResult from_env = Tool({kSample});
  // The variable still names a file that does not exist here, so success shows that the option is
  // preferred over it.
  const RunResult option_wins =
      Tool({"--library", PAGES_FILTER_LIBRARY, kSample});
  unsetenv("PAGESFILTER_LIBRARY");
  EXPECT_EQ(from_env.status, 1);
  EXPECT_EQ(from_env.out, "");
  EXPECT_TRUE(Has(from_env.err,
                  "cannot load the filter /nonexistent/libpagesfilter.so"))
      << from_env.err;
  EXPECT_TRUE(Has(from_env.err, "found through PAGESFILTER_LIBRARY"))
      << from_env.err;
  EXPECT_EQ(option_wins.status, 0) << option_wins.err;
  EXPECT_TRUE(Has(option_wins.out, "Harbour survey notes"));
  // With the variable gone, the message must name the option as the source of the bad path.
  const RunResult wrong =
      Tool({"--library", kSample, kSample});  // not a library at all
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(Has(wrong.err, "found through --library")) << wrong.err;
}

TEST(Sample, TextJsonHtmlAndTraceOfTheSampleDocument) {
  const RunResult text = Tool({kSample});
  ASSERT_EQ(text.status, 0) << text.err;
  // The whole output is compared, so spacing counts too: the space after "Checked by:" stays
  // although the placeholder behind it is left out. The escapes are UTF-8, two bytes for the
  // accented letter and four for a character beyond the 16-bit range.
  EXPECT_EQ(text.out,
            "Harbour survey notes\n"
            "The survey boat left the north quay at seven. The water was calm, "
            "and we measured "
            "the depth at twelve points along the old breakwater.\n"
            "Depths at low tide:\nnorth quay, 4.2 m\nbreakwater head, 6.8 m\n"
            "caf\xC3\xA9 steps, 1.1 m\n"
            "Readings marked <est.> are estimates & need a second pass "
            "\xF0\x9F\x93\x8F.\n"
            "\n"
            "Checked by: \n");
  // With --ghost the placeholder fills the gap after "Checked by: ", and a second one gets its own
  // line.
  const RunResult ghost = Tool({"--ghost", kSample});
  EXPECT_TRUE(Has(ghost.out,
                  "Checked by: Name of the second surveyor\n"
                  "Add the weather of the day here.\n"));

  const RunResult json = Tool({"--json", kSample});
  ASSERT_EQ(json.status, 0);
  EXPECT_TRUE(Has(
      json.out, "{\"id\":6,\"name\":null,\"value\":\"Harbour survey notes\"}"));
  EXPECT_TRUE(Has(json.out,
                  "{\"id\":4,\"name\":null,\"value\":\"Ada Quill\"},"
                  "{\"id\":4,\"name\":null,\"value\":\"Ben Marlow\"}"));
  // JSON carries placeholder text without --ghost being given, and marks it with a flag so that a
  // reader can drop it.
  EXPECT_TRUE(Has(json.out,
                  "{\"text\":\"Name of the second surveyor\",\"ghost\":true}"));
  // The line breaks inside one text appear here as a backslash and an n, which keeps the JSON of a
  // document on one line; in the HTML below the same breaks become <br>.
  EXPECT_TRUE(
      Has(json.out, "\"text\":\"Depths at low tide:\\nnorth quay, 4.2 m\\n"));

  const RunResult html = Tool({"--html", kSample});
  ASSERT_EQ(html.status, 0);
  EXPECT_TRUE(Has(html.out, "<title>Harbour survey notes</title>"));
  EXPECT_TRUE(Has(html.out,
                  "<meta name=\"author\" content=\"Ada Quill, Ben Marlow\">"));
  EXPECT_TRUE(
      Has(html.out, "Readings marked &lt;est.&gt; are estimates &amp; need"));
  EXPECT_TRUE(
      Has(html.out,
          "<span class=\"ghost\" title=\"placeholder text\">Name of the second "
          "surveyor</span>"));
  EXPECT_TRUE(Has(html.out, "Depths at low tide:<br>north quay, 4.2 m<br>"));

  const RunResult trace = Tool({"--trace", kSample});
  ASSERT_EQ(trace.status, 0);
  // The trace must begin with exactly these lines, so an extra call ahead of the section start
  // fails too.
  EXPECT_EQ(
      trace.out.rfind(
          "# file \"" + kSample +
              "\"\n18 section-start 0 0 0\n"
              "105 section-charset 0x14b00000 0 0\n90 charset 0x14b00000\n",
          0),
      0u)
      << trace.out.substr(0, 300);
  // The 20 after text-run is the length of the title: 7 + 1 + 6 + 1 + 5 characters.
  EXPECT_TRUE(Has(trace.out,
                  "49 item-open 0xa0010004 6 [6]\n90 charset 0x14b00000\n"
                  "129 text-run 20 0x14b00000 \"Harbour survey notes\"\n"
                  "50 item-close 0xa0010004 -1\n"));
  EXPECT_TRUE(Has(trace.out, "141 attribute 8 15 1 0\n"));
  EXPECT_TRUE(Has(trace.out, "2 control 14\n"));
  EXPECT_TRUE(Has(trace.out, "5 break 2 0 -> 0\n# end ok\n"));
}

// A directory of 200 documents: links to the corpus, readable and not, some
// of them bundles.
std::string MakeBigDirectory(const TempDir& dir) {
  std::vector<std::string> sources;
  for (const auto& e : fs::directory_iterator(kPages09))
    sources.push_back(e.path().string());
  for (const auto& e : fs::directory_iterator(kOther)) {
    // Takes only the .pages files here, which leaves out the presentation and the spreadsheet;
    // those that remain include documents the program must refuse.
    if (e.path().extension() == ".pages") sources.push_back(e.path().string());
  }
  // A directory is listed in no fixed order, so sorting is what gives each numbered link the same
  // source on every run.
  std::sort(sources.begin(), sources.end());
  const std::string root = dir.path() + "/docs";
  for (int i = 0; i < 200; ++i) {
    // Spreads the links over seven folders, so the program has to search below the root and
    // neighbouring numbers lie apart: doc008 goes to group1, doc009 to group2.
    const std::string sub = root + "/group" + std::to_string(i % 7);
    fs::create_directories(sub);
    char name[32];
    std::snprintf(name, sizeof name, "/doc%03d.pages", i);
    // The sources repeat in turn until there are 200 links. At least one source is needed, since
    // the remainder of a division by zero is undefined.
    fs::create_symlink(sources[static_cast<size_t>(i) % sources.size()],
                       sub + name);
  }
  return root;
}

TEST(Batch, FourJobsGiveTheSameOutputAsOne) {
  TempDir dir;
  const std::string root = MakeBigDirectory(dir);
  for (const char* mode : {"--json"}) {
    SCOPED_TRACE(mode);
    const RunResult one = Tool({mode, "-j", "1", root});
    const RunResult four = Tool({mode, "-j", "4", root});
    EXPECT_EQ(one.status,
              1);  // some links are to documents of the other generation
    EXPECT_EQ(four.status, 1);
    // Equal byte for byte, so results must be written in a fixed order however the four jobs
    // happen to finish; the same holds for the messages below.
    EXPECT_EQ(one.out, four.out);
    EXPECT_EQ(one.err, four.err);
    if (std::string(mode) == "--json") {
      // A document that fails still gets its line of JSON, so the count equals the number of
      // links.
      EXPECT_EQ(Count(one.out, "\n"), 200u);
    }
  }
  const RunResult text1 = Tool({"-j1", root});
  const RunResult text4 = Tool({"-j4", root});
  EXPECT_EQ(text1.out, text4.out);
  // Two empty outputs would also be equal; this makes sure that a good part of the documents gave
  // text.
  EXPECT_GT(Count(text1.out, "Some plain text to parse."), 50u);
}

TEST(Batch, PathsFromStandardInputAsAStreamingStep) {
  // One path a line. The middle one is a presentation and must fail without stopping the one after
  // it.
  const std::string list = kPages09 + "/testPages.pages\n" + kOther +
                           "/testKeynote.key\n" + kSample + "\n";
  const RunResult r =
      RunProgram(kProgram, {"--json", "--files-from", "-"}, &list);
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(Count(r.out, "\n"), 3u);
  // Position 0 means that the first path of the list gives the first line of the output.
  EXPECT_EQ(r.out.find("{\"file\":\"" + kPages09 + "/testPages.pages\""), 0u);
  EXPECT_TRUE(
      Has(r.out, "\"error\":\"not a Pages document: it is a presentation"));
  // Looks only from the last "file" key on, so the sample, last in the list, must also be the last
  // result.
  EXPECT_TRUE(
      Has(r.out.substr(r.out.rfind("{\"file\"")), "Harbour survey notes"));
}

TEST(Batch, ADirectoryIsSearchedAndABundleIsOneDocument) {
  const RunResult r = Tool({"--json", "-j", "3", kPages09});
  EXPECT_EQ(r.status, 0) << r.err;
  // The same ten documents as in the table of the first test, the one stored as a folder counted
  // once.
  EXPECT_EQ(Count(r.out, "\n"), 10u);
  EXPECT_TRUE(
      Has(r.out, "{\"file\":\"" + kPages09 + "/pages4-package.pages\""));
  // QuickLook is a folder inside such bundles; its name in the output would mean that the search
  // had gone into one.
  EXPECT_FALSE(Has(r.out, "QuickLook"));
}

}  // namespace
}  // namespace pages::cli::testing
