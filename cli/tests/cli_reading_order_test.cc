// pagesfilter in reading order over real documents of the corpus: the
// body before the parts around it, each part kind after an empty line,
// table rows as lines of tab-separated cells, and the same documents in
// stored order with --document-order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/cli_support.h"

namespace pages::cli::testing {
namespace {

const std::string kProgram = PAGES_CLI_PROGRAM;
const std::string kCorpus = PAGES_CORPUS_DIR;
const std::string kReport =
    kCorpus + "/real/Tanner-MATH-2605-Project-6761475__Report.pages";
const std::string kFootnotes =
    kCorpus + "/pages09/testPagesHeadersFootersFootnotes.pages";
const std::string kComments = kCorpus + "/pages09/testPagesComments.pages";
const std::string kLayout = kCorpus + "/pages09/testPagesLayout.pages";

// Runs the program and checks that it succeeded without a word on standard error. The checks do
// not stop the test, so callers still get the output and their own failures show as well.
RunResult Tool(const std::vector<std::string>& args) {
  RunResult r = RunProgram(kProgram, args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(ReadingOrderTool, TheReportBeginsWithItsTitleAndGivesTableRowsAsLines) {
  const RunResult text = Tool({kReport});
  // Searching backwards from position 0 can match only there, which makes this a test of how the
  // output begins.
  EXPECT_EQ(text.out.rfind("MATH 2605 Project\n", 0), 0u)
      << text.out.substr(0, 200);
  // The footer, its page fields filled in, comes after the body, set off
  // by an empty line.
  const size_t footer = text.out.find("\n\n\tPage 1 out of 28\n");
  ASSERT_NE(footer, std::string::npos);
  // If the word were absent, find would give npos, the largest value, and the comparison would
  // fail. It thus checks presence as well as order.
  EXPECT_LT(text.out.find("Acknowledgements"), footer);
  // The results table: the heading row's cells joined from their
  // paragraphs, and every row one line.
  EXPECT_TRUE(Has(text.out,
                  "\nHilbert Matrix Size\tLU Decomposition ||LU-H|| \t"
                  "LU Decomposition ||Hx-b||\tQR Decomposition Householder "
                  "||QR-H||\t"));
  // The newline in front pins the row to the start of a line. Cells are separated by single tabs,
  // and the next row follows at once.
  EXPECT_TRUE(
      Has(text.out,
          "\n2\t0\t0\t2.22E-16\t4.44E-16\t1.11E-16\t4.44E-16\n3\t0.3\t0\t"
          "3.33E-16\t8.88E-16\t3.05E-16\t8.88E-16\n"));

  // Stored order: the footer first, its fields empty, a cell a line.
  const RunResult stored = Tool({"--document-order", kReport});
  EXPECT_EQ(stored.out.rfind("\tPage  out of \nHilbert Matrix Size\nLU \n", 0),
            0u)
      << stored.out.substr(0, 200);
  // The same row as above, now with each cell on its own line.
  EXPECT_TRUE(Has(stored.out, "\n2\n0\n0\n2.22E-16\n4.44E-16\n"));

  const RunResult json = Tool({"--json", kReport});
  EXPECT_TRUE(
      Has(json.out,
          "{\"runs\":[{\"text\":\"MATH 2605 Project\",\"ghost\":false}],"
          "\"part\":\"body\"}"));
  // Rows and columns count from 0 and the heading is row 0. The row "2, 0, 0, 2.22E-16" is
  // therefore row 1, and its fourth cell is column 3.
  EXPECT_TRUE(Has(json.out,
                  "{\"runs\":[{\"text\":\"2.22E-16\",\"ghost\":false}],"
                  "\"part\":\"body\",\"cell\":{\"table\":0,\"row\":1,"
                  "\"column\":3}}"));
  // The doubled backslash puts a backslash and a "t" in the expected text, which is how JSON
  // writes a tab.
  EXPECT_TRUE(Has(json.out,
                  "{\"runs\":[{\"text\":\"\\tPage 1 out of 28\",\"ghost\":"
                  "false}],\"part\":\"footer\"}"));
  // The text is the text mode's, tabs and all.
  EXPECT_TRUE(Has(json.out, "\\n2\\t0\\t0\\t2.22E-16\\t4.44E-16\\t"));
}

TEST(ReadingOrderTool,
     FootnotesAndFooterFollowTheBodyEachKindAfterAnEmptyLine) {
  const RunResult text = Tool({kFootnotes});
  const size_t body_end = text.out.find("Deep, automated analysis");
  // The notes follow each other without a gap; only the first has an empty line before it. The
  // third is matched just by its beginning.
  const size_t notes = text.out.find(
      "\n\n[1]  Footnote: Do a lot of people really use iWork?!?!\n"
      "[2]  Footnote: What does APXL stand for?!?!?\n[3]  Footnote: ");
  const size_t footer = text.out.find("\n\nTHIS IS SOME FOOTER TEXT\t1\n");
  // These have to stop the test: with npos for the footer, the order check below would pass
  // although the footer was missing.
  ASSERT_NE(body_end, std::string::npos);
  ASSERT_NE(notes, std::string::npos) << text.out;
  ASSERT_NE(footer, std::string::npos) << text.out;
  EXPECT_LT(body_end, notes);
  EXPECT_LT(notes, footer);
  EXPECT_TRUE(Has(text.out, "Keynote APXL[2] file"));  // the reference's mark

  // Each footnote in its element; a part that holds nothing gives none.
  const RunResult html = Tool({"--html", kFootnotes});
  // The document has three notes, and each gets an element of its own, while the body is a single
  // main element.
  EXPECT_EQ(Count(html.out, "<aside class=\"footnote\">\n"), 3u);
  EXPECT_TRUE(Has(html.out, "<aside class=\"footnote\">\n<p>[1]  Footnote: "));
  EXPECT_EQ(Count(html.out, "<main>\n"), 1u);
  // The tab between the footer's text and its page number is kept as it is inside the paragraph.
  EXPECT_TRUE(Has(html.out,
                  "<footer>\n<p>THIS IS SOME FOOTER TEXT\t1</p>\n"
                  "</footer>\n"));
  EXPECT_TRUE(Has(html.out, "<header>\n<p>THIS IS SOME HEADER TEXT</p>\n"));
  EXPECT_TRUE(Has(html.out, "table.cells{"));

  const RunResult json = Tool({"--json", kFootnotes});
  EXPECT_TRUE(Has(json.out,
                  "{\"runs\":[{\"text\":\"[2]  Footnote: What does APXL stand "
                  "for?!?!?\",\"ghost\":false}],\"part\":\"footnote\"}"));
}

TEST(ReadingOrderTool, CommentsComeLastAndFloatingObjectsTheirTablesToo) {
  const RunResult comments = Tool({kComments});
  // The empty line comes before the first comment only; the three comments are then one line each.
  EXPECT_TRUE(Has(comments.out,
                  "\n\ncomment about the APXL file here!!\n"
                  "comment about UIMA annotators\n"
                  "are there really a lot of people using iWork?!?!\n"));
  EXPECT_EQ(comments.out.rfind("Sample pages document", 0), 0u);
  const RunResult html = Tool({"--html", kComments});
  EXPECT_EQ(Count(html.out, "<aside class=\"comment\">\n"), 3u);

  const RunResult layout = Tool({kLayout});
  // The table belongs to the same part kind as the text box before it, so no empty line separates
  // them.
  EXPECT_TRUE(Has(layout.out,
                  "text box 2 - more text!@!$@#\ncol1\tcol2\tcol3\n1\t2\t3\n"
                  "four\tfive\tsix\nseven\teight\tnine\n"));
  const RunResult json = Tool({"--json", kLayout});
  // Counted from 0, "nine" is in the last of four rows and the last of three columns. The cell's
  // part is "floating", not "body".
  EXPECT_TRUE(Has(json.out,
                  "{\"runs\":[{\"text\":\"nine\",\"ghost\":false}],"
                  "\"part\":\"floating\",\"cell\":{\"table\":0,\"row\":3,"
                  "\"column\":2}}"));
  // The trace's structure lines, without the calls between them.
  const RunResult trace = Tool({"--trace", kLayout});
  std::string marks;
  // Walks the trace line by line. If the last line has no newline, end is npos: substr then stops
  // at the end of the text, and setting the position to the size ends the loop.
  for (size_t at = 0; at < trace.out.size();) {
    const size_t end = trace.out.find('\n', at);
    const std::string line = trace.out.substr(at, end - at);
    if (line.rfind("structure ", 0) == 0) marks += line + "\n";
    at = end == std::string::npos ? trace.out.size() : end + 1;
  }
  // The part lines show the order body, then floating, with no table in between. Begin and end
  // lines have to nest: cell 0 is closed before anything else opens.
  EXPECT_EQ(marks.rfind("structure part body\nstructure part floating\n"
                        "structure table-begin 3\nstructure row-begin 0\n"
                        "structure cell-begin 0\nstructure cell-end 0\n",
                        0),
            0u)
      << marks;
  EXPECT_EQ(Count(marks, "structure row-begin "), 4u);
  // Four rows of three cells give 12.
  EXPECT_EQ(Count(marks, "structure cell-begin "), 12u);
  // The last row also ends with 0, though four rows were begun, so the number on a row-end line is
  // not the row's index.
  EXPECT_TRUE(Has(marks, "structure row-end 0\nstructure table-end 0\n"));
  const RunResult html_layout = Tool({"--html", kLayout});
  EXPECT_TRUE(Has(html_layout.out,
                  "<tr><td><p>col1</p>\n</td><td><p>col2</p>\n</td>"
                  "<td><p>col3</p>\n</td></tr>\n"));
}

}  // namespace
}  // namespace pages::cli::testing
