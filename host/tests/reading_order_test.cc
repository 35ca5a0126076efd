// Reading order on the host's side: the structure routine's marks through
// the assembler (mended where they cannot stand), and what the text, JSON,
// HTML and trace writers make of parts, tables, rows and cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/event_assembler.h"
#include "host/output_routines.h"
#include "host/writers.h"
#include "pages_abi.h"

namespace pages::host {
namespace {

using Events = std::vector<std::string>;

// Every event as a short word: T text, E paragraph end, B break, then the
// marks: "part body", "table 0/3" (table, columns), "row 1", "cell 0/1/2"
// (table/row/column), "/cell", "/row", "/table".
class Recorder : public DocumentConsumer {
 public:
  void OnProperty(const Property& p) override {
    events.push_back("P " + p.value);
  }
  // The ghost flag is not recorded, so a ghost run would look like plain text in these lists.
  void OnText(std::string_view t, bool) override {
    events.push_back("T " + std::string(t));
  }
  void OnLineBreak(bool) override { events.push_back("B"); }
  void OnParagraphEnd() override { events.push_back("E"); }
  void OnPart(Part part) override {
    events.push_back(std::string("part ") + PartName(part));
  }
  void OnTableBegin(uint32_t table, uint32_t columns) override {
    events.push_back("table " + std::to_string(table) + "/" +
                     std::to_string(columns));
  }
  void OnRowBegin(uint32_t row) override {
    events.push_back("row " + std::to_string(row));
  }
  void OnCellBegin(const CellPlace& c) override {
    events.push_back("cell " + std::to_string(c.table) + "/" +
                     std::to_string(c.row) + "/" + std::to_string(c.column));
  }
  void OnCellEnd() override { events.push_back("/cell"); }
  void OnRowEnd() override { events.push_back("/row"); }
  void OnTableEnd() override { events.push_back("/table"); }
  Events events;
};

// The filter's side of one session: text, paragraph ends and marks.
class FakeFilter {
 public:
  explicit FakeFilter(RoutineSession& s)
      : r_(RegisteredRoutines()), u1_(s.user1()), u2_(s.user2()) {}
  void Text(const std::u16string& text) {
    r_.text_run(reinterpret_cast<const uint16_t*>(text.data()),
                static_cast<uint16_t>(text.size()), PAGES_CHARSET_UNICODE, u1_,
                u2_);
  }
  // Sends the text with the break and the end that close a paragraph, so one call shows up as
  // three events: "T ...", "B", "E".
  void Paragraph(const std::u16string& text) {
    Text(text);
    r_.brk(kBreakLineBreak, 0, u1_, u2_);
    r_.control(kControlParagraphEnd, u1_, u2_);
  }
  // The end marks carry no number of their own, hence the default of 0.
  void Mark(uint32_t event, uint32_t value = 0) {
    r_.structure(event, value, u1_, u2_);
  }
  void Part(uint32_t part) { Mark(PAGES_STRUCTURE_PART, part); }
  void Table(uint32_t columns) { Mark(PAGES_STRUCTURE_TABLE_BEGIN, columns); }
  void Row(uint32_t row) { Mark(PAGES_STRUCTURE_ROW_BEGIN, row); }
  // The mark carries the column alone. The table and row in the CellPlace that a consumer gets
  // come from the marks still open around it.
  void Cell(uint32_t column) { Mark(PAGES_STRUCTURE_CELL_BEGIN, column); }
  void CellEnd() { Mark(PAGES_STRUCTURE_CELL_END); }
  void RowEnd() { Mark(PAGES_STRUCTURE_ROW_END); }
  void TableEnd() { Mark(PAGES_STRUCTURE_TABLE_END); }

 private:
  const OutputRoutines& r_;
  uint32_t u1_, u2_;
};

TEST(ReadingOrderAssembly, MarksArriveBetweenParagraphsAsTheFilterSentThem) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  f.Part(PAGES_PART_BODY);
  f.Paragraph(u"Title");
  f.Table(3);
  f.Row(0);
  f.Cell(0);
  f.Paragraph(u"a");
  f.CellEnd();
  f.Cell(2);  // column 1 spanned by the first cell
  f.Paragraph(u"c");
  f.CellEnd();
  f.RowEnd();
  f.TableEnd();
  f.Part(PAGES_PART_FOOTNOTE);
  f.Paragraph(u"[1] note");
  session.Finish();
  // The spanned column 1 gets no filler cell: columns go from 0 to 2 just as sent, and a writer
  // has to keep the gap itself.
  EXPECT_EQ(rec.events, (Events{"part body",
                                "T Title",
                                "B",
                                "E",
                                "table 0/3",
                                "row 0",
                                "cell 0/0/0",
                                "T a",
                                "B",
                                "E",
                                "/cell",
                                "cell 0/0/2",
                                "T c",
                                "B",
                                "E",
                                "/cell",
                                "/row",
                                "/table",
                                "part footnote",
                                "T [1] note",
                                "B",
                                "E"}));
}

TEST(ReadingOrderAssembly, TextBeforeAMarkIsEndedAsAParagraphOfWhatCameBefore) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  f.Part(PAGES_PART_BODY);
  f.Text(u"open");
  f.Part(PAGES_PART_HEADER);
  // The table mark does not wait for the other half. The half becomes U+FFFD in an event of its
  // own, and the paragraph gets its "E" before "table 0/1".
  f.Text(u"x\xD83D");  // half a pair when the cell begins
  f.Table(1);
  f.Row(0);
  f.Cell(0);
  f.Text(u"in");
  f.CellEnd();
  // CellEnd has ended the open paragraph "in" before its "/cell". The row and the table were left
  // open, so their ends come from Finish.
  session.Finish();
  EXPECT_EQ(rec.events,
            (Events{"part body", "T open", "E", "part header", "T x",
                    "T \xEF\xBF\xBD", "E", "table 0/1", "row 0", "cell 0/0/0",
                    "T in", "E", "/cell", "/row", "/table"}));
}

TEST(ReadingOrderAssembly, MarksThatCannotStandAreMendedOrLeftOut) {
  struct Case {
    const char* what;
    // Pairs of event and value, sent without text, so the wanted lists hold marks and no "T" or
    // "E".
    std::vector<std::pair<uint32_t, uint32_t>> marks;
    Events want;
  };
  const uint32_t P = PAGES_STRUCTURE_PART, TB = PAGES_STRUCTURE_TABLE_BEGIN,
                 RB = PAGES_STRUCTURE_ROW_BEGIN,
                 CB = PAGES_STRUCTURE_CELL_BEGIN, CE = PAGES_STRUCTURE_CELL_END,
                 RE = PAGES_STRUCTURE_ROW_END, TE = PAGES_STRUCTURE_TABLE_END;
  // An end with nothing to end is dropped, and so is a begin without its parent. A new row or cell
  // first closes the open one, and a part closes the whole nest. A table may begin at the top or
  // in a cell. One that begins directly in a row or a table is skipped to its own end, with inner
  // tables counted: the first {TE, 0} after {TB, 1} ends just the inner one. A skipped table takes
  // no number, so the table after the footnote part is 1, not 2.
  const Case kCases[] = {
      {"ends with nothing open", {{CE, 0}, {RE, 0}, {TE, 0}}, {}},
      {"a row outside a table, a cell outside a row",
       {{RB, 0}, {CB, 0}, {TB, 2}, {CB, 1}, {TE, 0}},
       {"table 0/2", "/table"}},
      {"a row whose end never came",
       {{TB, 2}, {RB, 0}, {CB, 0}, {RB, 1}, {CB, 1}, {TE, 0}},
       {"table 0/2", "row 0", "cell 0/0/0", "/cell", "/row", "row 1",
        "cell 0/1/1", "/cell", "/row", "/table"}},
      {"a cell whose end never came",
       {{TB, 2}, {RB, 0}, {CB, 0}, {CB, 1}, {RE, 0}, {TE, 0}},
       {"table 0/2", "row 0", "cell 0/0/0", "/cell", "cell 0/0/1", "/cell",
        "/row", "/table"}},
      {"a part inside nested tables ends them all",
       {{TB, 1}, {RB, 0}, {CB, 0}, {TB, 1}, {RB, 0}, {CB, 0}, {P, 4}},
       {"table 0/1", "row 0", "cell 0/0/0", "table 1/1", "row 0", "cell 1/0/0",
        "/cell", "/row", "/table", "/cell", "/row", "/table", "part footer"}},
      {"parts and events not known",
       {{P, 0}, {P, 7}, {99, 1}, {0, 0}, {P, 6}},
       {"part comment"}},
      {"a table directly in a row goes with everything to its end",
       {{TB, 2},
        {RB, 0},
        {TB, 5},
        {RB, 0},
        {CB, 0},
        {TB, 1},
        {TE, 0},
        {CE, 0},
        {TE, 0},
        {CB, 1},
        {CE, 0},
        {TE, 0}},
       {"table 0/2", "row 0", "cell 0/0/1", "/cell", "/row", "/table"}},
      {"a part ends a table left out too",
       {{TB, 2}, {TB, 2}, {P, 2}, {TB, 1}, {TE, 0}},
       {"table 0/2", "/table", "part footnote", "table 1/1", "/table"}},
      {"tables count in the order they begin, nested ones too",
       {{TB, 1},
        {RB, 0},
        {CB, 0},
        {TB, 2},
        {TE, 0},
        {CE, 0},
        {RE, 0},
        {TE, 0},
        {TB, 3},
        {TE, 0}},
       {"table 0/1", "row 0", "cell 0/0/0", "table 1/2", "/table", "/cell",
        "/row", "/table", "table 2/3", "/table"}},
      {"the end of the document ends what is open",
       {{TB, 1}, {RB, 4}, {CB, 0}},
       {"table 0/1", "row 4", "cell 0/4/0", "/cell", "/row", "/table"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Recorder rec;
    RoutineSession session(&rec, nullptr);
    FakeFilter f(session);
    for (const auto& [event, value] : c.marks) f.Mark(event, value);
    // Finish is part of what is checked: the last case sends no end marks, and its "/cell", "/row"
    // and "/table" come from here.
    session.Finish();
    EXPECT_EQ(rec.events, c.want);
  }
}

TEST(ReadingOrderAssembly, TablesNestOnlyToTheLimitAndTheirTextStays) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  // Runs once more than the limit, so the innermost table is one too many and is left out with its
  // row and cell.
  for (size_t i = 0; i <= EventAssembler::kMaxTableDepth; ++i) {
    f.Table(1);
    f.Row(0);
    f.Cell(0);
  }
  f.Paragraph(u"deep");
  // The first round of ends belongs to the table that was left out. It has to be swallowed, or it
  // would close the innermost table that stands too early.
  for (size_t i = 0; i <= EventAssembler::kMaxTableDepth; ++i) {
    f.CellEnd();
    f.RowEnd();
    f.TableEnd();
  }
  f.Paragraph(u"after");
  session.Finish();
  size_t tables = 0, ends = 0;
  std::string last_cell;
  for (const std::string& e : rec.events) {
    // Adds the comparison as 0 or 1. With position 0, rfind looks at the start of the string
    // alone, so this is a test for a prefix.
    tables += e.rfind("table ", 0) == 0;
    ends += e == "/table";
    if (e.rfind("cell ", 0) == 0) last_cell = e;
  }
  EXPECT_EQ(tables, EventAssembler::kMaxTableDepth);
  EXPECT_EQ(ends, EventAssembler::kMaxTableDepth);
  // The text of the table left out is in the innermost cell that stands.
  EXPECT_EQ(
      last_cell,
      "cell " + std::to_string(EventAssembler::kMaxTableDepth - 1) + "/0/0");
  const auto deep = std::find(rec.events.begin(), rec.events.end(), "T deep");
  ASSERT_NE(deep, rec.events.end());
  // Nothing lies between the begin of that cell and the text, so the marks of the table left out
  // have gone without a trace.
  EXPECT_EQ(*(deep - 1), last_cell);
  EXPECT_EQ(rec.events.back(), "E");
  // The last four events are "/table", "T after", "B" and "E", hence the 4.
  EXPECT_EQ(*(rec.events.end() - 4), "/table");  // "after" follows them all
}

// ---------------------------------------------------------------------------
// The writers, driven by scripts: "T:text", "G:ghost text", "B" break, "E"
// paragraph end, "P:part" (a part by its word), "[N" a table of N columns
// (numbered in order), "rN" row N, "cN" a cell at column N, "/c", "/r", "]".

void Play(DocumentConsumer& c, const std::string& script) {
  static const std::map<std::string, Part> kParts = {
      {"body", Part::kBody},         {"footnote", Part::kFootnote},
      {"header", Part::kHeader},     {"footer", Part::kFooter},
      {"floating", Part::kFloating}, {"comment", Part::kComment}};
  // Both stacks hold one entry for each open table. In "[2|r1|c1|[1|r0|c0" the last cell is 1/0/0,
  // and after the inner "]" a further cell belongs to table 0, row 1 again.
  std::vector<uint32_t> tables;
  std::vector<uint32_t> rows;
  uint32_t next_table = 0;
  std::stringstream in(script);
  std::string op;
  while (std::getline(in, op, '|')) {
    if (op.rfind("T:", 0) == 0) {
      c.OnText(op.substr(2), false);
    } else if (op.rfind("G:", 0) == 0) {
      c.OnText(op.substr(2), true);
    } else if (op == "B") {
      c.OnLineBreak(false);
    } else if (op == "E") {
      c.OnParagraphEnd();
    } else if (op.rfind("P:", 0) == 0) {
      // A word missing from the map makes at() throw, so a misspelt part fails the test instead of
      // being passed over.
      c.OnPart(kParts.at(op.substr(2)));
    } else if (op[0] == '[') {
      // Numbers go on rising after a table has ended, which matches the order in which the
      // assembler counts.
      tables.push_back(next_table++);
      rows.push_back(0);
      c.OnTableBegin(tables.back(),
                     static_cast<uint32_t>(std::stoul(op.substr(1))));
    } else if (op[0] == 'r') {
      // The row is stored as well as passed on, because a later "cN" step names its column alone
      // and takes the row from here.
      rows.back() = static_cast<uint32_t>(std::stoul(op.substr(1)));
      c.OnRowBegin(rows.back());
    } else if (op[0] == 'c') {
      c.OnCellBegin(CellPlace{tables.back(), rows.back(),
                              static_cast<uint32_t>(std::stoul(op.substr(1)))});
    } else if (op == "/c") {
      c.OnCellEnd();
    } else if (op == "/r") {
      c.OnRowEnd();
    } else if (op == "]") {
      tables.pop_back();
      rows.pop_back();
      c.OnTableEnd();
    } else {
      ADD_FAILURE() << "bad script step " << op;
    }
  }
}

std::string Text(const std::string& script, bool show_ghost = false) {
  StringSink sink;
  TextWriter w(sink, show_ghost);
  w.BeginDocument("x.pages");
  Play(w, script);
  // The default outcome stands for a document read without error; the trace writer shows it as "#
  // end ok".
  w.EndDocument(DocumentOutcome{});
  return sink.text;
}

// A change in the kind of part gives an empty line, but not before text follows. In
// "P:body|T:a|E|E|E|P:comment|E|T:c|E" the empty paragraphs on both sides and the change itself
// come to one empty line together: "a\n\nc\n".
TEST(ReadingOrderText, EachKindOfPartAfterAnEmptyLine) {
  struct Case {
    const char* script;
    const char* want;
  } const kCases[] = {
      {"P:body|T:Title|E|P:floating|T:box|E|P:body|T:more|E|P:footnote|"
       "T:[1] a|E|P:footnote|T:[2] b|E|P:header|T:H|E|P:footer|T:F|E|"
       "P:comment|T:C|E",
       "Title\n\nbox\n\nmore\n\n[1] a\n[2] b\n\nH\n\nF\n\nC\n"},
      // The first part adds nothing before the text; a part without text
      // gives no second empty line.
      {"P:header|P:body|T:a|E|P:header|P:footer|T:f|E", "a\n\nf\n"},
      {"P:body|T:a|E|E|E|P:comment|E|T:c|E", "a\n\nc\n"},
      // Two headers, two comments: one kind, no empty line.
      {"P:header|T:h1|E|P:header|T:h2|E|P:comment|T:c1|E|P:comment|T:c2|E",
       "h1\nh2\n\nc1\nc2\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Text(c.script), c.want);
  }
}

// Up to the cap tested further down, a cell at column N has N tabs before it on its line, so
// "d\t\tf" keeps f in column 2 when column 1 is skipped. Columns after the last cell sent are not
// filled up, however many the table has. A row whose cells hold nothing but blanks loses its tabs
// and becomes an empty line, while "\ty\t" keeps its last tab because there is text in the row.
TEST(ReadingOrderText, ATableRowIsOneLineItsCellsAfterTabs) {
  struct Case {
    const char* what;
    const char* script;
    const char* hidden;  // without ghost text
    const char* shown;   // with it
  } const kCases[] = {
      {"rows of cells, a skipped column keeps its tab",
       "T:before|E|[3|r0|c0|T:a|E|/c|c1|T:b|E|/c|c2|T:c|E|/c|/r|r1|c0|T:d|E|"
       "/c|c2|T:f|E|/c|/r|]|T:after|E",
       "before\na\tb\tc\nd\t\tf\nafter\n", "before\na\tb\tc\nd\t\tf\nafter\n"},
      {"a row of fewer cells gets nothing after its last",
       "[3|r0|c0|T:a|E|/c|/r|r1|c1|T:b|E|/c|/r|]", "a\n\tb\n", "a\n\tb\n"},
      {"an empty cell keeps its tab, an empty row is an empty line",
       "T:x|E|[3|r0|c0|T:a|E|/c|c1|E|/c|c2|T:c|E|/c|/r|r1|c0|E|/c|c1|E|/c|"
       "/r|r2|c0|E|/c|c1|T:y|E|/c|c2|E|/c|/r|]|T:z|E",
       "x\na\t\tc\n\n\ty\t\nz\n", "x\na\t\tc\n\n\ty\t\nz\n"},
      {"the paragraphs and breaks of a cell joined by one space",
       "[2|r0|c0|T:one|E|E|T:two|B|T:three|B|E|/c|c1|T:x\ny|B|B|T:z|E|/c|/r|]",
       "one two three\tx y z\n", "one two three\tx y z\n"},
      {"no second space where a piece ends or begins with a blank",
       "[1|r0|c0|T:LU |E|T:Decomposition|E|T:\xC2\xA0x|B|T:y|E|/c|/r|]",
       "LU Decomposition\xC2\xA0x y\n", "LU Decomposition\xC2\xA0x y\n"},
      {"a cell's ghost paragraph goes without a space",
       "[2|r0|c0|T:a|E|G:ph|E|T:b|E|/c|c1|G:only|E|/c|/r|]", "a b\t\n",
       "a ph b\tonly\n"},
      {"a nested table flattens into its cell",
       "[2|r0|c0|T:out|E|[2|r0|c0|T:i1|E|/c|c1|T:i2|E|/c|/r|r1|c0|T:i3|E|/c|"
       "/r|]|T:tail|E|/c|c1|T:next|E|/c|/r|r1|c0|T:last|E|/c|/r|]",
       "out i1 i2 i3 tail\tnext\nlast\n", "out i1 i2 i3 tail\tnext\nlast\n"},
      {"blanks of a cell are blanks of the line",
       "T:x|E|[2|r0|c0|T: |E|/c|c1|T:\t|E|/c|/r|r1|c0|T:  a|E|/c|/r|]",
       "x\n\n  a\n", "x\n\n  a\n"},
  };
  // Within a cell, a run of paragraph ends, breaks and newlines becomes one space:
  // "T:x\ny|B|B|T:z" gives "x y z". No space is added where a blank already stands on either side,
  // and U+00A0 counts as a blank. The cells and rows of a nested table are joined in the same way,
  // so no tab or newline of the inner table gets into the outer line.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(c.script, false), c.hidden);
    // The two forms differ where a cell has ghost text. Hidden, "a", ghost "ph" and "b" give "a b"
    // with a single space, and a cell of ghost text alone is empty but keeps its tab.
    EXPECT_EQ(Text(c.script, true), c.shown);
  }
}

TEST(ReadingOrderText, AWildColumnNumberGivesABoundedRunOfTabs) {
  // The number still fits the 32-bit column. One tab parts the two cells, and the skipped columns
  // add at most kMaxSkippedColumns more, where following the number literally would take about
  // four billion.
  const std::string text = Text("[2|r0|c0|T:a|E|/c|c4000000000|T:b|E|/c|/r|]");
  EXPECT_EQ(text, "a" + std::string(1 + kMaxSkippedColumns, '\t') + "b\n");
}

TEST(ReadingOrderText, ALongLineOfBlanksWaitsOutsideMemoryAndIsKeptBeforeText) {
  // More blanks than the writer keeps in memory: spilled, then written
  // whole before the text that follows them, or dropped with their line.
  const std::string blanks(300 * 1024, ' ');
  const std::string script =
      "T:a|E|T:" + blanks + "|T:b|E|T:" + blanks + "|E|T:c|E";
  // The first run of 307200 blanks has "b" after it in the same paragraph and is written in full.
  // The second has nothing after it, so its paragraph shrinks to one empty line.
  EXPECT_EQ(Text(script), "a\n" + blanks + "b\n\nc\n");
}

std::string Json(const std::string& script) {
  StringSink sink;
  JsonWriter w(sink, false);
  w.BeginDocument("a.pages");
  Play(w, script);
  w.EndDocument(DocumentOutcome{});
  return sink.text;
}

TEST(ReadingOrderJson, EachParagraphCarriesItsPartAndItsInnermostCell) {
  // After the nested table ends, "o2" is in cell 0/1/1 again, so the writer has to return to the
  // outer cell. The empty cell still gives a paragraph, with no runs. The "text" field follows the
  // rules of the text writer: "a\t" for the empty second cell, "\to in o2" for the skipped column
  // 0 and the flattened inner table, and an empty line before the footnote.
  EXPECT_EQ(
      Json("P:body|T:Title|E|[2|r0|c0|T:a|E|/c|c1|E|/c|/r|r1|c1|T:o|E|[1|r0|"
           "c0|T:in|E|/c|/r|]|T:o2|E|/c|/r|]|P:footnote|T:[1] n|E"),
      "{\"file\":\"a.pages\",\"properties\":[],\"paragraphs\":["
      "{\"runs\":[{\"text\":\"Title\",\"ghost\":false}],\"part\":\"body\"},"
      "{\"runs\":[{\"text\":\"a\",\"ghost\":false}],\"part\":\"body\","
      "\"cell\":{\"table\":0,\"row\":0,\"column\":0}},"
      "{\"runs\":[],\"part\":\"body\","
      "\"cell\":{\"table\":0,\"row\":0,\"column\":1}},"
      "{\"runs\":[{\"text\":\"o\",\"ghost\":false}],\"part\":\"body\","
      "\"cell\":{\"table\":0,\"row\":1,\"column\":1}},"
      "{\"runs\":[{\"text\":\"in\",\"ghost\":false}],\"part\":\"body\","
      "\"cell\":{\"table\":1,\"row\":0,\"column\":0}},"
      "{\"runs\":[{\"text\":\"o2\",\"ghost\":false}],\"part\":\"body\","
      "\"cell\":{\"table\":0,\"row\":1,\"column\":1}},"
      "{\"runs\":[{\"text\":\"[1] n\",\"ghost\":false}],\"part\":\"footnote\"}"
      "],\"text\":\"Title\\na\\t\\n\\to in o2\\n\\n[1] n\\n\",\"error\":null}\n");
}

TEST(ReadingOrderJson, StoredOrderParagraphsHaveNeitherPartNorCell) {
  // The script names no part and no cell. Both keys are then absent rather than null, and the
  // empty paragraph is still listed.
  const std::string line = Json("T:a|E|E");
  EXPECT_EQ(line.find("\"part\""), std::string::npos);
  EXPECT_EQ(line.find("\"cell\""), std::string::npos);
  EXPECT_NE(line.find("{\"runs\":[{\"text\":\"a\",\"ghost\":false}]},"
                      "{\"runs\":[]}]"),
            std::string::npos);
}

std::string Html(const std::string& script, bool reading_order = true,
                 const DocumentOutcome& outcome = DocumentOutcome{}) {
  StringSink sink;
  WriterOptions options;
  // Set before the first event, so this option decides whether the page head gets the
  // reading-order styles, even if no mark ever comes.
  options.reading_order = reading_order;
  std::unique_ptr<DocumentWriter> w =
      MakeWriter(OutputFormat::kHtml, options, sink);
  w->BeginDocument("doc.pages");
  Play(*w, script);
  w->EndDocument(outcome);
  return sink.text;
}

std::string BodyOf(const std::string& page) {
  const size_t at = page.find("<body>\n");
  // 7 is the length of "<body>\n". Without that tag the whole page is returned, so a failed
  // comparison shows what was written.
  return at == std::string::npos ? page : page.substr(at + 7);
}

// Empty paragraphs as the text's empty lines: one of a run between two
// paragraphs, none at the start or the end of a part or a cell.
TEST(ReadingOrderHtml, RunsOfEmptyParagraphsAreSqueezedAsInTheText) {
  // In "T:a|E|E|E|E|T:b" the first E ends "a" and the other three are empty paragraphs, squeezed
  // into one "<p><br></p>". A table counts as content: the empty paragraphs between "b" and the
  // table leave one, as does the one between the table and "e". Those at the start or end of the
  // part or the cell leave none.
  EXPECT_EQ(BodyOf(Html("P:body|E|E|T:a|E|E|E|E|T:b|E|E|[1|r0|c0|E|E|T:c|E|"
                        "E|T:d|E|E|/c|/r|]|E|T:e|E|E|P:footnote|E|T:[1] n|E|E",
                        true)),
            "<main>\n<p>a</p>\n<p><br></p>\n<p>b</p>\n<p><br></p>\n"
            "<table class=\"cells\">\n<tr><td><p>c</p>\n<p><br></p>\n"
            "<p>d</p>\n</td></tr>\n</table>\n<p><br></p>\n<p>e</p>\n"
            "</main>\n<aside class=\"footnote\">\n<p>[1] n</p>\n</aside>\n"
            "</body>\n</html>\n");
  // Stored order: the same, over the whole document.
  EXPECT_EQ(BodyOf(Html("E|T:a|E|E|E|T:b|E|E", false)),
            "<p>a</p>\n<p><br></p>\n<p>b</p>\n</body>\n</html>\n");
  // Nothing but empty paragraphs: nothing.
  EXPECT_EQ(BodyOf(Html("E|E|E", false)), "</body>\n</html>\n");
}

TEST(ReadingOrderHtml, PartsStandInTheirElements) {
  // A floating part after body text gets an aside inside the open main, and the next "P:body" goes
  // on in that same main. Neighbours are not merged: "box" and "box2" get an aside each, and so do
  // the two footnotes. An element appears once its part holds something; a table with one empty
  // cell is enough for the footer, while the header before it leaves nothing.
  EXPECT_EQ(
      BodyOf(Html("P:body|T:Title|E|P:floating|T:box|E|P:floating|T:box2|E|"
                  "P:body|T:more|E|P:footnote|T:[1] a|E|P:footnote|T:[2] b|E|"
                  "P:header|T:H|E|P:footer|T:F|E|P:comment|T:C|E")),
      "<main>\n<p>Title</p>\n<aside class=\"floating\">\n<p>box</p>\n"
      "</aside>\n<aside class=\"floating\">\n<p>box2</p>\n</aside>\n"
      "<p>more</p>\n</main>\n"
      "<aside class=\"footnote\">\n<p>[1] a</p>\n</aside>\n"
      "<aside class=\"footnote\">\n<p>[2] b</p>\n</aside>\n"
      "<header>\n<p>H</p>\n</header>\n<footer>\n<p>F</p>\n</footer>\n"
      "<aside class=\"comment\">\n<p>C</p>\n</aside>\n</body>\n</html>\n");
  // A part that holds nothing gives no element.
  EXPECT_EQ(BodyOf(Html("P:body|T:a|E|P:floating|P:body|T:b|E|P:footnote|"
                        "P:footnote|T:[1] n|E|P:header|P:footer|[1|r0|c0|E|/c|"
                        "/r|]")),
            "<main>\n<p>a</p>\n<p>b</p>\n</main>\n<aside class=\"footnote\">\n"
            "<p>[1] n</p>\n</aside>\n<footer>\n<table class=\"cells\">\n"
            "<tr><td></td></tr>\n</table>\n</footer>\n"
            "</body>\n</html>\n");
  // Floating objects before any body stand on their own; the error comes
  // after the part it ended.
  EXPECT_EQ(BodyOf(Html("P:floating|T:box|E|P:body|T:a|E", true,
                        DocumentOutcome{false, "damaged"})),
            "<aside class=\"floating\">\n<p>box</p>\n</aside>\n<main>\n"
            "<p>a</p>\n</main>\n<p class=\"error\">damaged</p>\n"
            "</body>\n</html>\n");
}

TEST(ReadingOrderHtml, TablesOfRowsAndCellsASkippedColumnKeepsItsPlace) {
  // Row 0 skips column 1 and gets an empty "<td></td>" in its place; row 1 starts at column 1 and
  // gets one in front. Columns after the last cell are not filled, so row 1 has two cells although
  // the table has three columns.
  EXPECT_EQ(
      BodyOf(Html("P:body|[3|r0|c0|T:a|E|T:a2|E|/c|c2|T:c|E|/c|/r|r1|c1|[1|"
                  "r0|c0|T:in|E|/c|/r|]|/c|/r|]")),
      "<main>\n<table class=\"cells\">\n"
      "<tr><td><p>a</p>\n<p>a2</p>\n</td><td></td><td><p>c</p>\n</td></tr>\n"
      "<tr><td></td><td><table class=\"cells\">\n<tr><td><p>in</p>\n</td>"
      "</tr>\n</table>\n</td></tr>\n</table>\n</main>\n</body>\n</html>\n");
  // A table left open at the end is closed, cell and row first.
  const std::string cut = BodyOf(Html("P:body|[2|r0|c0|T:a|E"));
  // The script sends no end marks, so EndDocument closes td, tr and table, and main after them, to
  // keep the elements properly nested.
  EXPECT_EQ(cut,
            "<main>\n<table class=\"cells\">\n<tr><td><p>a</p>\n</td></tr>\n"
            "</table>\n</main>\n</body>\n</html>\n");
}

TEST(ReadingOrderHtml, StoredOrderKeepsThePageAsItWas) {
  const std::string reading = Html("T:a|E");
  const std::string stored = Html("T:a|E", false);
  EXPECT_NE(reading.find("table.cells td{"), std::string::npos);
  EXPECT_EQ(stored.find("table.cells"), std::string::npos);
  EXPECT_EQ(stored.find("aside"), std::string::npos);
  // The styles are all that differ without marks.
  const size_t styles = reading.find("header,footer,aside{");
  // Checked before use, because the substr calls below need a real position: npos as a start would
  // throw.
  ASSERT_NE(styles, std::string::npos);
  const size_t styles_end = reading.find("</style>", styles);
  // Takes out what lies between the first reading-order rule and "</style>" and expects the stored
  // page. This holds as long as those rules come last in the style element.
  EXPECT_EQ(reading.substr(0, styles) + reading.substr(styles_end), stored);
}

TEST(ReadingOrderTrace, StructureCallsShowAsWords) {
  StringSink sink;
  TraceWriter w(sink);
  w.BeginDocument("t.pages");
  // Known events and parts show as words, the other values as numbers. Part 77 and event 99 have
  // no word, so their numbers are printed and the call still shows in the trace.
  const std::pair<uint32_t, uint32_t> calls[] = {
      {PAGES_STRUCTURE_PART, PAGES_PART_BODY},
      {PAGES_STRUCTURE_TABLE_BEGIN, 3},
      {PAGES_STRUCTURE_ROW_BEGIN, 0},
      {PAGES_STRUCTURE_CELL_BEGIN, 2},
      {PAGES_STRUCTURE_CELL_END, 0},
      {PAGES_STRUCTURE_ROW_END, 0},
      {PAGES_STRUCTURE_TABLE_END, 0},
      {PAGES_STRUCTURE_PART, PAGES_PART_FLOATING},
      {PAGES_STRUCTURE_PART, 77},
      {99, 5},
  };
  for (const auto& [event, value] : calls) {
    // Built by hand in the form the writer reads: the event in args[0] and its value in args[1].
    RoutineCall call;
    call.id = kStructureRoutineCall;
    call.argc = 2;
    call.args[0] = event;
    call.args[1] = value;
    w.OnCall(call);
  }
  w.EndDocument(DocumentOutcome{});
  EXPECT_EQ(sink.text,
            "# file \"t.pages\"\n"
            "structure part body\n"
            "structure table-begin 3\n"
            "structure row-begin 0\n"
            "structure cell-begin 2\n"
            "structure cell-end 0\n"
            "structure row-end 0\n"
            "structure table-end 0\n"
            "structure part floating\n"
            "structure part 77\n"
            "structure 99 5\n"
            "# end ok\n");
}

TEST(ReadingOrderTrace, TheRoutineReportsEachMarkToTheObserver) {
  StringSink sink;
  TraceWriter w(sink);
  Recorder rec;
  // The session serves both sides: the observer gets the calls as they came, the consumer gets
  // what the assembler let through. That is why the stray cell shows in the trace and not in the
  // events.
  RoutineSession session(&rec, &w);
  FakeFilter f(session);
  w.BeginDocument("t.pages");
  f.Part(PAGES_PART_COMMENT);
  f.Cell(1);  // outside a row: traced, and left out of the events
  w.EndDocument(DocumentOutcome{});
  // Finish is not a routine call, so it adds no line to the trace, which has ended by now.
  session.Finish();
  EXPECT_EQ(sink.text,
            "# file \"t.pages\"\nstructure part comment\n"
            "structure cell-begin 1\n# end ok\n");
  EXPECT_EQ(rec.events, (Events{"part comment"}));
}

}  // namespace
}  // namespace pages::host
