// Small documents written here, read through the real package objects and
// the real XML reader service: what each element of the body gives, with
// the attribute values and namespaces as documents really carry them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corpus/real_document.h"
#include "temp_dir.h"

namespace pages {
namespace {

namespace fs = std::filesystem;
using testing::Document;
using testing::Flatten;

// Each piece begins with a space because DocumentXml and the other builders put this straight
// after "<sl:document"; without it the element name and the first attribute would run together.
constexpr const char* kNamespaces =
    " xmlns:sf=\"http://developer.apple.com/namespaces/sf\""
    " xmlns:sfa=\"http://developer.apple.com/namespaces/sfa\""
    " xmlns:sl=\"http://developer.apple.com/namespaces/sl\"";

// A document bundle in a folder of its own, removed with it.
class Bundle {
 public:
  // The package folder must exist before index.xml can be opened inside it. The stream is a
  // temporary, so it is flushed and closed at the end of its statement, and a Document made right
  // after the Bundle finds the complete file.
  explicit Bundle(const std::string& xml)
      : folder_("fixture"), path_(folder_.Path("doc.pages")) {
    // A document here is a folder with the XML inside, not a single file, so doc.pages is created
    // as a directory.
    fs::create_directory(path_);
    std::ofstream(path_ / "index.xml", std::ios::binary) << xml;
  }
  const fs::path& path() const { return path_; }

 private:
  // Must stay declared before path_: members are initialised in order of declaration, and path_ is
  // computed from folder_. The folder lives as long as the Bundle, so a Bundle has to outlive the
  // Documents opened on its path.
  pages::testing::TempDir folder_;
  fs::path path_;
};

// A whole document: metadata with a title, then what stands between it and
// the body, then the body's paragraphs.
std::string DocumentXml(const std::string& between, const std::string& body,
                        const std::string& namespaces = kNamespaces) {
  // What is passed as between becomes a sibling of the metadata and the text storage, so it is met
  // after the title and before any body text. A case can pass its own namespaces, which replace
  // the default ones, so it has to repeat those it still needs.
  return "<?xml version=\"1.0\"?><sl:document" + namespaces +
         "><sf:metadata><sf:title><sf:string sfa:string=\"T\"/></sf:title>"
         "</sf:metadata>" +
         between + "<sf:text-storage><sf:text-body>" + body +
         "</sf:text-body></sf:text-storage></sl:document>";
}

// Gives the text of the body alone. Starting the section makes calls of its own, so they are
// cleared before reading on. The true passed to Flatten puts ghost text between brackets, which is
// how the expected texts in Cases() are written. Call it on a Document just opened, since it
// starts the section itself.
std::u16string BodyOf(Document& doc) {
  doc.Section();
  doc.host->Clear();
  doc.ReadToEnd();
  return Flatten(doc.host->calls, true);
}

// Stopped at every stop point, then every kept block restored and read to
// the end: each repeats what followed it. Answers the calls of the stopped
// reading.
std::vector<std::string> ExpectEveryBlockRestores(const fs::path& path,
                                                  bool reading_order) {
  // Two lists grow together: marks[i] is the number of calls the host had received when blocks[i]
  // was saved. Restoring blocks[i] must therefore give the calls from marks[i] on and nothing
  // else.
  Document stepped(path, reading_order);
  EXPECT_EQ(stepped.open_result, 0);
  // Set before the section start, so that the first saved block and those after it come from the
  // same stopped reading.
  stepped.host->StopAtEveryStopPoint();
  stepped.Section();
  // The first block is saved after the section start and before any reading, so restoring it has
  // to repeat the whole body.
  std::vector<VwSaveData> blocks{stepped.Save()};
  std::vector<std::size_t> marks{stepped.host->calls.size()};
  while (!stepped.Ended()) {
    stepped.Read();
    blocks.push_back(stepped.Save());
    marks.push_back(stepped.host->calls.size());
  }
  // Copied before the host is cleared below. Nothing has been cleared up to here, so this log also
  // holds the section start, and positions in it match the counts in marks.
  const auto full = stepped.host->Log();
  // With no more stops asked for, the single Read after a restore has to run through to the end of
  // the document.
  stepped.host->stop_answer = [](int) { return 0; };
  // Goes backwards and leaves out the last block, which was saved at the end with nothing left to
  // read: with 4 blocks it restores 2, 1 and 0. Each restore thus moves to an earlier place than
  // the one before, although the reader has just run to the end.
  for (std::size_t i = blocks.size() - 1; i-- > 0;) {
    SCOPED_TRACE(i);
    stepped.host->Clear();
    // The block is restored into the same open document, not a new one, so whatever the reader
    // gathered in earlier passes must not change what it sends now.
    VwSetData(&blocks[i], stepped.proc);
    stepped.Read();
    const std::vector<std::string> rest(full.begin() + marks[i], full.end());
    EXPECT_EQ(stepped.host->Log(), rest);
    // One wrong block usually means many, so the first mismatch ends the loop; the trace above
    // names its index.
    if (stepped.host->Log() != rest) break;
  }
  return full;
}

// Runs the check with reading order switched on and drops the returned log, because its callers
// compare the text separately.
void ExpectEveryBlockRestoresInReadingOrder(const fs::path& path) {
  ExpectEveryBlockRestores(path, true);
}

// Text storage, paragraphs, a tab, ghost text and table cells, built from the same elements as a
// real body. A reader that went by these element names alone, without regard to the prototypes
// around them, would send this text to the host.
constexpr const char* kPrototypes =
    "<sl:section-prototypes><sl:prototype><sf:text-storage><sf:text-body>"
    "<sf:p>Company Name<sf:tab/>4321 First Street</sf:p>"
    "<sf:p><sf:ghost-text-ref>Plloaso mako</sf:ghost-text-ref></sf:p><sf:p/>"
    "<sf:tabular-model><sf:datasource><sf:t><sf:ct sfa:s=\"proto cell\"/>"
    "</sf:t><sf:n sf:v=\"9\"/></sf:datasource></sf:tabular-model>"
    "</sf:text-body></sf:text-storage></sl:prototype></sl:section-prototypes>";

// A stylesheet whose styles hold a tab, a break, a cell and stray text,
// print settings and window layouts with text of their own: none of it is
// on the pages.
constexpr const char* kStylesheet =
    "<sl:stylesheet><sf:styles><sf:paragraphstyle sf:name=\"Body\">"
    "<sf:property-map><sf:p>style text<sf:tab/><sf:br/></sf:p>"
    "<sf:ct sfa:s=\"style cell\"/></sf:property-map></sf:paragraphstyle>"
    "</sf:styles></sl:stylesheet>"
    "<sl:slprint-info><sl:print-info><sf:p>Printer</sf:p></sl:print-info>"
    "</sl:slprint-info><sl:window-configs><sl:window-config>"
    "<sf:ct sfa:s=\"window\"/></sl:window-config></sl:window-configs>";

// One document and the text its body must give. The text is UTF-16, as the host receives it, and
// name labels the failures.
struct Case {
  const char* name;
  std::string xml;
  std::u16string text;  // ghost text between [ and ]
};

std::vector<Case> Cases() {
  // Followed in its case by a character outside the basic plane, which takes two UTF-16 units:
  // 70002 units in all. At no more than 256 a call, that needs at least 274 text calls.
  const std::string long_cell(70000, 'x');
  // In the expected texts a paragraph ends in a newline and so does a cell that has text. A break
  // adds one of its own, so a break at the end of a paragraph gives two. Cells whose text or value
  // is empty or absent give nothing, not even a newline: the compact cell case has four cells and
  // two lines.
  return {
      {"a Shift-Return break keeps the lines apart",
       DocumentXml("",
                   "<sf:p>Joe Sak<sf:lnbr/>Computer Systems Analyst</sf:p>"),
       u"Joe Sak\nComputer Systems Analyst\n"},
      {"a tab is a tab character",
       DocumentXml("", "<sf:p>real<sf:tab/>0m0.008s<sf:br/></sf:p>"),
       u"real\t0m0.008s\n\n"},
      {"tab and break inside a span",
       DocumentXml("",
                   "<sf:p><sf:span sf:style=\"s\">a<sf:tab/>b<sf:lnbr/>c"
                   "</sf:span></sf:p>"),
       u"a\tb\nc\n"},
      {"tab and break inside ghost text",
       DocumentXml("",
                   "<sf:p><sf:ghost-text>x<sf:tab/>y<sf:lnbr/>z"
                   "</sf:ghost-text></sf:p>"),
       u"[x\ty\nz]\n"},
      {"ghost-text-ref is ghost text, with text before and after it",
       DocumentXml("",
                   "<sf:p>Dear <sf:ghost-text-ref>Name</sf:ghost-text-ref>"
                   ", hello</sf:p>"),
       u"Dear [Name], hello\n"},
      {"nothing of the section prototypes reaches the host",
       DocumentXml(kPrototypes, "<sf:p>body</sf:p>"), u"body\n"},
      {"nothing of the stylesheet, print settings or windows reaches the host",
       DocumentXml(std::string(kPrototypes) + kStylesheet, "<sf:p>body</sf:p>"),
       u"body\n"},
      {"compact text cells: text, empty, absent, styled, non-ASCII",
       DocumentXml("",
                   "<sf:t><sf:ct sfa:s=\"Cell one\"/></sf:t>"
                   "<sf:t><sf:ct sfa:s=\"\"/></sf:t><sf:t><sf:ct/></sf:t>"
                   "<sf:t sf:s=\"SFTCellStyle-6\"><sf:ct sf:s=\"style\" "
                   "sfa:s=\"caf&#xe9; &#x6e2f; &#x1F4CF; &lt;&amp;&gt;\"/>"
                   "</sf:t>"),
       u"Cell one\ncaf\u00e9 \u6e2f \U0001F4CF <&>\n"},
      {"the sfa namespace under another prefix",
       DocumentXml(
           "", "<sf:ct a:s=\"Renamed\"/>",
           std::string(kNamespaces) +
               " xmlns:a=\"http://developer.apple.com/namespaces/sfa\""),
       u"Renamed\n"},
      {"the longer form of a text cell",
       DocumentXml("",
                   "<sf:text-cell><sf:cell-text sfa:string=\"Column\"/>"
                   "</sf:text-cell><sf:text-cell><sf:cell-text/>"
                   "</sf:text-cell>"),
       u"Column\n"},
      {"number cells: the value as stored",
       DocumentXml("",
                   "<sf:n sf:s=\"SFTCellStyle-2\" sf:v=\"1.5\" sf:ct=\"254\">"
                   "<sf:cf-ref sfa:IDREF=\"f\"/></sf:n><sf:n sf:v=\"\"/>"
                   "<sf:n sf:v=\"-2\"/>"),
       u"1.5\n-2\n"},
      {"a cell whose text is a paragraph is read as content",
       DocumentXml("",
                   "<sf:t><sf:ct><sf:so><sf:text-body><sf:p>in a cell"
                   "</sf:p></sf:text-body></sf:so></sf:ct></sf:t>"),
       u"in a cell\n"},
      {"a cell text far longer than a chunk",
       DocumentXml("", "<sf:ct sfa:s=\"" + long_cell + "&#x1F4CF;\"/>"),
       std::u16string(long_cell.begin(), long_cell.end()) + u"\U0001F4CF\n"},
  };
}

// Reads each case straight through in stored order and checks the text, then the form of the calls
// that carried it.
TEST(FixtureDocuments, EachElementGivesItsText) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bundle bundle(c.xml);
    Document doc(bundle.path());
    ASSERT_EQ(doc.open_result, 0);
    // Both sides go through Narrow, so a mismatch is reported as ordinary strings.
    EXPECT_EQ(testing::Narrow(BodyOf(doc)), testing::Narrow(c.text));
    // The text alone would not show how the reading ended, so the log must also finish with this
    // call, the same one for every case.
    EXPECT_EQ(doc.host->Log().back(), "5(2,0)");
    EXPECT_TRUE(doc.host->AllCallsWellFormed());
    for (const auto& call : doc.host->calls) {
      // Calls with id 129 are the ones that carry text; the limits below apply to them alone.
      if (call.id != 129) continue;
      ASSERT_LE(call.args[0], 256);
      const char16_t last = call.text.back();
      // 0xD800 to 0xDBFF is the first half of a surrogate pair. U+1F4CF, for one, is sent as D83D
      // DCCF, and a chunk that ended in D83D would leave the host with two broken halves.
      EXPECT_FALSE(last >= 0xD800 && last < 0xDC00) << "a pair split";
    }
  }
}

// The helper proves that the stopped reading agrees with its own restored blocks; comparing its
// log with a reading that never stopped proves that stopping itself changes nothing. Neither log
// is cleared after the section start, so those calls are compared too.
TEST(FixtureDocuments, StoppingAndRestoringGiveTheSameCalls) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bundle bundle(c.xml);
    Document straight(bundle.path());
    ASSERT_EQ(straight.open_result, 0);
    straight.Section();
    straight.ReadToEnd();
    EXPECT_EQ(ExpectEveryBlockRestores(bundle.path(), false),
              straight.host->Log());
  }
}

// The front-matter scan stops where the reader answers 101. That content is
// the first thing the body text reader sends, and a second section start
// stops at the same content rather than reading on past it.
TEST(FixtureDocuments, ContentWhereTheScanStopsIsSentFirst) {
  // Built by hand instead of with DocumentXml, because the stray content has to stand before or
  // inside the metadata, which DocumentXml writes itself.
  const std::string body =
      "<sf:text-storage><sf:text-body><sf:p>body</sf:p></sf:text-body>"
      "</sf:text-storage></sl:document>";
  const std::string head =
      std::string("<?xml version=\"1.0\"?><sl:document") + kNamespaces + ">";
  const std::string title =
      "<sf:title><sf:string sfa:string=\"T\"/></sf:title>";
  // The stray text is in no paragraph, so no newline parts it from the body: "stray" and "body"
  // give "straybody" and then the paragraph's newline.
  const struct {
    const char* name;
    std::string xml;
    std::u16string text;
  } cases[] = {
      {"content directly in sl:document",
       head + "stray<sf:metadata>" + title + "</sf:metadata>" + body,
       u"straybody\n"},
      {"content between property elements",
       head + "<sf:metadata>" + title +
           "between<sf:authors><sf:string "
           "sfa:string=\"A\"/></sf:authors></sf:metadata>" +
           body,
       u"betweenbody\n"},
      {"content inside a property element before its string",
       head +
           "<sf:metadata><sf:title>before<sf:string sfa:string=\"T\"/>"
           "</sf:title></sf:metadata>" +
           body,
       u"beforebody\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle bundle(c.xml);
    Document doc(bundle.path());
    ASSERT_EQ(doc.open_result, 0);
    doc.Section();
    // Kept to show that a repeated section start leaves the reader where the first one left it.
    // The host is cleared next so that the second start's calls can be checked alone.
    const VwSaveData after_first = doc.Save();
    doc.host->Clear();
    doc.Section();
    // The list is exact: a text call among these would mean that the second section start had gone
    // past the stop and used up the content meant for the first Read.
    EXPECT_THAT(doc.host->Log(),
                ::testing::ElementsAre("18(0,0,0)", "105(14b00000,0,0)",
                                       "90(14b00000)"))
        << "the second section start read on";
    const VwSaveData after_second = doc.Save();
    // Compared byte for byte, so Save has to fill the whole block the same way both times,
    // including any bytes that carry no information.
    EXPECT_EQ(std::memcmp(&after_first, &after_second, sizeof after_first), 0);
    doc.host->Clear();
    // Makes the next Read return at its first stop point, so that what was sent first can be
    // looked at before the rest follows.
    doc.host->StopAtEveryStopPoint();
    doc.Read();
    ASSERT_FALSE(doc.host->calls.empty());
    EXPECT_EQ(doc.host->calls.front().id, 129);
    const std::u16string first = Flatten(doc.host->calls);
    // Each expected text ends in "body" and a newline, 5 units. Taking them off leaves the stray
    // content: "straybody\n" has 10 units, and the first 5 are "stray". Change the body paragraph
    // and this 5 has to change too.
    EXPECT_EQ(testing::Narrow(first),
              testing::Narrow(c.text.substr(0, c.text.size() - 5)));
    // The calls are not cleared here, so the final text joins what the first Read sent with the
    // rest. Content sent twice, or lost between the two, would show.
    doc.host->stop_answer = [](int) { return 0; };
    doc.ReadToEnd();
    EXPECT_EQ(testing::Narrow(Flatten(doc.host->calls)),
              testing::Narrow(c.text));
  }
}

// A date cell names a cell style, and the format can be held by that style (C1, C2), referred to
// by ID (C3) or inherited through the parent's ident (C4). Where no format is found, because the
// style has none (C5) or does not exist, the date is shown in ISO form.
TEST(FixtureDocuments, DateCellsShowTheirCellStylesFormatInReadingOrder) {
  // 2012-03-19 14:05:09 UTC, a Monday, in seconds since 2001.
  const std::string stylesheet =
      "<sl:stylesheet><sf:anon-styles>"
      "<sf:cell-style sf:ident=\"short\" sfa:ID=\"C1\"><sf:property-map>"
      "<sf:SFTCellStylePropertyFormatType><sf:number sfa:number=\"261\"/>"
      "</sf:SFTCellStylePropertyFormatType>"
      "<sf:SFTCellStylePropertyDateTimeFormat><sf:date-format sf:fmt=\"M/d\" "
      "sfa:ID=\"D1\"/></sf:SFTCellStylePropertyDateTimeFormat>"
      "</sf:property-map></sf:cell-style>"
      "<sf:cell-style sfa:ID=\"C2\"><sf:property-map>"
      "<sf:SFTCellStylePropertyDateTimeFormat><sf:date-format "
      "sf:fmt=\"EEEE, MMMM d, yyyy 'at' h:mm:ss a ''yy\"/>"
      "</sf:SFTCellStylePropertyDateTimeFormat></sf:property-map>"
      "</sf:cell-style>"
      "<sf:cell-style sfa:ID=\"C3\"><sf:property-map>"
      "<sf:SFTCellStylePropertyDateTimeFormat><sf:date-format-ref "
      "sfa:IDREF=\"D1\"/></sf:SFTCellStylePropertyDateTimeFormat>"
      "</sf:property-map></sf:cell-style>"
      "<sf:cell-style sf:parent-ident=\"short\" sfa:ID=\"C4\"/>"
      "<sf:cell-style sfa:ID=\"C5\"/>"
      "</sf:anon-styles></sl:stylesheet>";
  // The stored date, 353858709, is 4095 whole days of 86400 seconds and 50709 seconds more. 4095
  // days after 1 January 2001 is 19 March 2012, and 50709 seconds are 14 hours, 5 minutes and 9
  // seconds.
  const auto table = [](const std::string& style) {
    return "<sf:tabular-info><sf:tabular-model><sf:grid sf:numcols=\"1\">"
           "<sf:datasource><sf:d sf:s=\"" +
           style +
           "\" sf:cell-date=\"353858709\"/></sf:datasource></sf:grid>"
           "</sf:tabular-model></sf:tabular-info>";
  };
  // C2 covers the quoting rules: 'at' in quotes is literal text, and two quotes together give one,
  // so ''yy becomes '12. It also needs the 12-hour clock, where hour 14 is 2 PM.
  const struct {
    const char* style;
    const char16_t* text;
  } cases[] = {
      {"C1", u"3/19\n"},
      {"C2", u"Monday, March 19, 2012 at 2:05:09 PM '12\n"},
      {"C3", u"3/19\n"},
      {"C4", u"3/19\n"},
      {"C5", u"2012-03-19T14:05:09\n"},
      {"nowhere", u"2012-03-19T14:05:09\n"},
  };
  // The stylesheet goes in front of the body, so the styles have been met by the time the cell
  // names one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    Bundle bundle(DocumentXml(stylesheet, table(c.style)));
    Document doc(bundle.path(), true);
    ASSERT_EQ(doc.open_result, 0);
    EXPECT_EQ(testing::Narrow(BodyOf(doc)), testing::Narrow(c.text));
  }
}

// List styles as documents keep them: inline in a paragraph style or
// referred to by ID, labels inline or by ID, inherited from a named style.
constexpr const char* kListStyles =
    "<sl:stylesheet><sf:styles>"
    "<sf:characterstyle sf:ident=\"emphasis\"><sf:property-map><sf:bold>"
    "<sf:number sfa:number=\"1\"/></sf:bold></sf:property-map>"
    "</sf:characterstyle>"
    "<sf:paragraphstyle sf:ident=\"numbered\" sfa:ID=\"P1\"><sf:property-map>"
    "<sf:fontSize><sf:number sfa:number=\"12\"/></sf:fontSize><sf:listStyle>"
    "<sf:liststyle sf:ident=\"list-numbered\" sfa:ID=\"L1\"><sf:property-map>"
    "<sf:listLabelGeometries><sf:array/></sf:listLabelGeometries>"
    "<sf:listLabelTypes><sf:array>"
    "<sf:list-label-typeinfo sf:type=\"text\"><sf:text-label "
    "sf:type=\"decimal\" sf:format=\"%L.\" sf:first=\"1\"/>"
    "</sf:list-label-typeinfo>"
    "<sf:list-label-typeinfo sf:type=\"text\" sfa:ID=\"T2\"><sf:text-label "
    "sf:type=\"lower-alpha\" sf:format=\"(%L)\" sf:first=\"1\"/>"
    "</sf:list-label-typeinfo>"
    "<sf:list-label-typeinfo sf:type=\"text\"><sf:text-label "
    "sf:type=\"upper-roman\" sf:format=\"%P%L)\" sf:first=\"3\"/>"
    "</sf:list-label-typeinfo>"
    "</sf:array></sf:listLabelTypes></sf:property-map></sf:liststyle>"
    "</sf:listStyle><sf:alignment><sf:number sfa:number=\"4\"/>"
    "</sf:alignment></sf:property-map></sf:paragraphstyle>"
    "<sf:paragraphstyle sf:ident=\"plain\"><sf:property-map><sf:listStyle>"
    "<sf:null/></sf:listStyle></sf:property-map></sf:paragraphstyle>"
    "<sf:paragraphstyle sf:ident=\"bullets\"><sf:property-map><sf:listStyle>"
    "<sf:liststyle sfa:ID=\"L3\"><sf:property-map><sf:listLabelTypes>"
    "<sf:array><sf:list-label-typeinfo sf:type=\"image\"/>"
    "<sf:list-label-typeinfo sf:type=\"text\"><sf:text-label "
    "sf:type=\"bullet\" sf:format=\"\"/></sf:list-label-typeinfo>"
    "</sf:array></sf:listLabelTypes></sf:property-map></sf:liststyle>"
    "</sf:listStyle></sf:property-map></sf:paragraphstyle>"
    "</sf:styles><sf:anon-styles>"
    "<sf:liststyle sf:parent-ident=\"list-numbered\" sfa:ID=\"L2\">"
    "<sf:property-map><sf:listLabelTypes><sf:mutable-array>"
    "<sf:list-label-typeinfo sf:type=\"text\"><sf:text-label "
    "sf:type=\"bullet\" sf:format=\"&#x2013;\" sf:first=\"0\"/>"
    "</sf:list-label-typeinfo><sf:list-label-typeinfo-ref sfa:IDREF=\"T2\"/>"
    "</sf:mutable-array></sf:listLabelTypes></sf:property-map></sf:liststyle>"
    "<sf:paragraphstyle sf:parent-ident=\"numbered\" sfa:ID=\"P2\"/>"
    "<sf:paragraphstyle sf:parent-ident=\"plain\" sfa:ID=\"P3\">"
    "<sf:property-map><sf:listStyle><sf:liststyle-ref sfa:IDREF=\"L2\"/>"
    "</sf:listStyle></sf:property-map></sf:paragraphstyle>"
    "<sf:paragraphstyle sf:parent-ident=\"plain\" sfa:ID=\"P4\"/>"
    "<sf:paragraphstyle sf:parent-ident=\"plain\" sfa:ID=\"P5\">"
    "<sf:property-map><sf:listStyle><sf:liststyle-ref sfa:IDREF=\"L1\"/>"
    "</sf:listStyle></sf:property-map></sf:paragraphstyle>"
    "<sf:paragraphstyle sf:parent-ident=\"numbered\" sfa:ID=\"P6\">"
    "<sf:property-map><sf:firstTopicNumber><sf:number sfa:number=\"5\" "
    "sfa:type=\"i\"/></sf:firstTopicNumber></sf:property-map>"
    "</sf:paragraphstyle>"
    "</sf:anon-styles></sl:stylesheet>";

// Each case is read three ways: in reading order for its labels, again with stops and restored
// blocks, and in stored order, where no label may appear. The counts must be part of what a saved
// block brings back, or a restored reading would number its paragraphs differently.
TEST(FixtureDocuments, ListParagraphsBeginWithTheirLabelsInReadingOrder) {
  // P1, "numbered", P2 and P5 all lead to list L1, so they share one count; "plain" and P4 have no
  // list and leave that count alone. The third level starts at III because its label has
  // sf:first="3". In the case of paragraphs without text, the empty one and the one with just a
  // break give three newlines and use up no number, while a tab is enough to earn a label. In the
  // table case the second cell starts at 1 without asking for a restart, and the text after the
  // table goes on from 2 to 3.
  const struct {
    const char* name;
    std::string body;
    std::u16string text;
  } cases[] = {
      {"numbers count on across other paragraphs and list styles",
       "<sf:p sf:style=\"P1\">one</sf:p><sf:p sf:style=\"P4\">aside</sf:p>"
       "<sf:p sf:style=\"numbered\">two</sf:p><sf:p sf:style=\"P2\">three"
       "</sf:p><sf:p sf:style=\"P5\">four</sf:p>",
       u"1. one\naside\n2. two\n3. three\n4. four\n"},
      {"a deeper level counts apart and starts again below a shallower one",
       "<sf:p sf:style=\"P1\">a</sf:p>"
       "<sf:p sf:style=\"P1\" sf:list-level=\"1\">b</sf:p>"
       "<sf:p sf:style=\"P1\" sf:list-level=\"1\">c</sf:p>"
       "<sf:p sf:style=\"P1\" sf:list-level=\"2\">d</sf:p>"
       "<sf:p sf:style=\"P1\">e</sf:p>"
       "<sf:p sf:style=\"P1\" sf:list-level=\"1\">f</sf:p>",
       u"1. a\n(a) b\n(b) c\nIII) d\n2. e\n(a) f\n"},
      {"a style's first topic number is where its list starts again",
       "<sf:p sf:style=\"P1\">a</sf:p>"
       "<sf:p sf:style=\"P6\" sf:restart-list=\"true\">b</sf:p>"
       "<sf:p sf:style=\"P1\">c</sf:p>",
       u"1. a\n5. b\n6. c\n"},
      {"restart-list starts the count again",
       "<sf:p sf:style=\"P1\">a</sf:p><sf:p sf:style=\"P1\">b</sf:p>"
       "<sf:p sf:style=\"P1\" sf:restart-list=\"true\">c</sf:p>",
       u"1. a\n2. b\n1. c\n"},
      {"a referred list style: its own bullet, a label by ID, the rest "
       "inherited from a style defined within a paragraph style",
       "<sf:p sf:style=\"P3\">dash</sf:p>"
       "<sf:p sf:style=\"P3\" sf:list-level=\"1\">by id</sf:p>"
       "<sf:p sf:style=\"P3\" sf:list-level=\"2\">inherited</sf:p>",
       u"\u2013 dash\n(a) by id\nIII) inherited\n"},
      {"picture and empty bullets show a bullet",
       "<sf:p sf:style=\"bullets\">pic</sf:p>"
       "<sf:p sf:style=\"bullets\" sf:list-level=\"1\">text</sf:p>",
       u"\u2022 pic\n\u2022 text\n"},
      {"paragraphs in no list between those of a list, again and again",
       "<sf:p sf:style=\"P1\">a</sf:p><sf:p sf:style=\"plain\">p</sf:p>"
       "<sf:p sf:style=\"plain\">q</sf:p><sf:p sf:style=\"P1\">b</sf:p>"
       "<sf:p sf:style=\"plain\">r</sf:p><sf:p sf:style=\"P4\">s</sf:p>"
       "<sf:p sf:style=\"P1\">c</sf:p>",
       u"1. a\np\nq\n2. b\nr\ns\n3. c\n"},
      {"no list, an unknown style, a level past the last",
       "<sf:p sf:style=\"plain\">p</sf:p><sf:p sf:style=\"nowhere\">q</sf:p>"
       "<sf:p>r</sf:p><sf:p sf:style=\"P1\" sf:list-level=\"40\">s</sf:p>",
       u"p\nq\nr\ns\n"},
      {"a list paragraph that shows no text has no label and no number",
       "<sf:p sf:style=\"P1\"/><sf:p sf:style=\"P1\"><sf:br/></sf:p>"
       "<sf:p sf:style=\"P1\"><sf:span>x</sf:span></sf:p>"
       "<sf:p sf:style=\"P1\"><sf:span/><sf:tab/>y</sf:p>",
       u"\n\n\n1. x\n2. \ty\n"},
      {"a table cell counts its lists apart from the text around it",
       "<sf:p sf:style=\"P1\">a</sf:p><sf:p sf:style=\"P1\">b</sf:p>"
       "<sf:tabular-info><sf:tabular-model><sf:grid sf:numcols=\"2\">"
       "<sf:datasource><sf:t><sf:ct><sf:so><sf:text-body>"
       "<sf:p sf:style=\"P1\" sf:restart-list=\"true\">c</sf:p>"
       "<sf:p sf:style=\"P1\">d</sf:p></sf:text-body></sf:so></sf:ct></sf:t>"
       "<sf:t><sf:ct><sf:so><sf:text-body><sf:p sf:style=\"P1\">e</sf:p>"
       "</sf:text-body></sf:so></sf:ct></sf:t></sf:datasource></sf:grid>"
       "</sf:tabular-model></sf:tabular-info>"
       "<sf:p sf:style=\"P1\">f</sf:p>",
       u"1. a\n2. b\n1. c\n2. d\n1. e\n3. f\n"},
  };
  // The styles are the same for every case; only the body changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle bundle(DocumentXml(kListStyles, c.body));
    Document ordered(bundle.path(), true);
    ASSERT_EQ(ordered.open_result, 0);
    EXPECT_EQ(testing::Narrow(BodyOf(ordered)), testing::Narrow(c.text));
    // Stopped everywhere, every block restored: the same labels again.
    ExpectEveryBlockRestoresInReadingOrder(bundle.path());
    // A host that does not ask gets the paragraphs as stored.
    Document stored(bundle.path());
    ASSERT_EQ(stored.open_result, 0);
    const std::string plain = testing::Narrow(BodyOf(stored));
    // None of the bodies contains a full stop followed by a space, so finding one means that a
    // decimal label such as "1. " got in. Letter, roman and bullet labels would not be caught by
    // this line.
    EXPECT_EQ(plain.find(". "), std::string::npos) << plain;
  }
}

// Headers and footers that no section's style draws stand on no page: in
// reading order they are left out, unless a style leaves it open.
TEST(FixtureDocuments, HeadersAndFootersOfNoPageAreLeftOutInReadingOrder) {
  // Writes one page master whose header and footer names are made from page: "odd" gives h-odd and
  // f-odd, the names under which the parts below are stored.
  const auto master = [](const char* kind, const char* page) {
    return std::string("<sf:") + kind +
           "PageMaster><sf:pagemaster sl:header=\"h-" + page +
           "\" sl:footer=\"f-" + page + "\"/></sf:" + kind + "PageMaster>";
  };
  // A yes or no property of a section style, stored as a number of 1 or 0.
  const auto flag = [](const char* name, const char* value) {
    return std::string("<sf:") + name + "><sf:number sfa:number=\"" + value +
           "\" sfa:type=\"c\"/></sf:" + name + ">";
  };
  // The odd master comes in as finished XML so that a case can pass an empty one. The first and
  // even masters are always written, and left and right pages never differ, so the even one is
  // present without being drawn unless an empty master leaves the matter open.
  const auto style = [&](const char* ident, const std::string& odd,
                         const char* first_differs) {
    return std::string("<sf:sectionstyle sf:ident=\"") + ident +
           "\"><sf:property-map>" +
           flag("pageMasterFirstPageDifferent", first_differs) + odd +
           master("first", "first") + master("even", "even") +
           flag("pageMasterLeftRightPagesDifferent", "0") +
           "</sf:property-map></sf:sectionstyle>";
  };
  // The text is the name followed by " text", so searching for "h-odd text" can match the header's
  // own paragraph and nothing else in the document.
  const auto part = [](const char* kind, const char* name) {
    return std::string("<sf:") + kind + " sf:name=\"" + name +
           "\"><sf:text-storage><sf:text-body><sf:p>" + name +
           " text</sf:p></sf:text-body></sf:text-storage></sf:" + kind + ">";
  };
  const std::string parts =
      "<sf:headers>" + part("header", "h-odd") + part("header", "h-first") +
      part("header", "h-even") + part("header", "h-other") +
      "</sf:headers><sf:footers>" + part("footer", "f-odd") +
      part("footer", "f-first") + part("footer", "f-even") +
      part("footer", "f-other") + "</sf:footers>";
  // A style that no section names. Its header and footer must not appear just because some style
  // in the stylesheet mentions them.
  const std::string unused =
      "<sf:sectionstyle sf:ident=\"unused\"><sf:property-map>"
      "<sf:oddPageMaster><sf:pagemaster sl:header=\"h-other\" "
      "sl:footer=\"f-other\"/></sf:oddPageMaster></sf:property-map>"
      "</sf:sectionstyle>";
  // In the last case the used style's odd master names no header or footer, so which ones it draws
  // cannot be told from the style. All eight are then expected, even those that only the unused
  // style names: showing too much is preferred to losing text.
  const struct {
    const char* name;
    std::string styles;
    std::vector<std::string> shown, left_out;
  } cases[] = {
      {"the first page differs: odd and first-page masters are drawn",
       style("used", master("odd", "odd"), "1") + unused,
       {"h-odd", "h-first", "f-odd", "f-first"},
       {"h-even", "h-other", "f-even", "f-other"}},
      {"the first page does not differ: only the odd pages' masters",
       style("used", master("odd", "odd"), "0") + unused,
       {"h-odd", "f-odd"},
       {"h-first", "h-even", "h-other", "f-first", "f-even", "f-other"}},
      {"an empty master takes another style's: every one counts as drawn",
       style("used", "<sf:oddPageMaster><sf:pagemaster/></sf:oddPageMaster>",
             "0") +
           unused,
       {"h-odd", "h-first", "h-even", "h-other", "f-odd", "f-first", "f-even",
        "f-other"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The headers and footers stand before the section that names its style, so whether to show
    // one depends on something further on in the document.
    Bundle bundle(DocumentXml(
        "<sl:stylesheet><sf:styles>" + c.styles +
            "</sf:styles></sl:stylesheet>" + parts,
        "<sf:section sf:style=\"used\"><sf:p>body</sf:p></sf:section>"));
    Document ordered(bundle.path(), true);
    ASSERT_EQ(ordered.open_result, 0);
    const std::string text = testing::Narrow(BodyOf(ordered));
    // Makes sure that the body was read at all; with an empty text the checks for what is left out
    // would pass without proving anything.
    EXPECT_NE(text.find("body"), std::string::npos) << text;
    for (const std::string& name : c.shown)
      EXPECT_NE(text.find(name + " text"), std::string::npos) << name << "\n"
                                                              << text;
    for (const std::string& name : c.left_out)
      EXPECT_EQ(text.find(name + " text"), std::string::npos) << name << "\n"
                                                              << text;
    ExpectEveryBlockRestoresInReadingOrder(bundle.path());
    // The stored order keeps every one.
    Document stored(bundle.path());
    ASSERT_EQ(stored.open_result, 0);
    const std::string plain = testing::Narrow(BodyOf(stored));
    // h-other stands for the rest here: the first two cases leave it out in reading order, so
    // finding it shows that stored order does not filter.
    EXPECT_NE(plain.find("h-other text"), std::string::npos) << plain;
  }
}

// Two pages' container hints can stand together before the first page's
// text: the second page then begins where its text does, after the
// characters the hint names.
TEST(FixtureDocuments, APageStartWaitsForTheTextItsHintNamesInReadingOrder) {
  // A text box on the given page. Both shapes have the same x, and y sets them high or low: 300 on
  // page one puts it below that page's text, 20 on page two puts it above. Here sl:page counts
  // from 1, while the hints' sf:page-index counts from 0.
  const auto shape = [](const char* page, const char* y, const char* text) {
    return std::string("<sl:page-group sl:page=\"") + page +
           "\"><sf:drawable-shape><sf:geometry><sf:position sfa:x=\"72\" "
           "sfa:y=\"" +
           y +
           "\"/></sf:geometry><sf:text><sf:text-storage "
           "sf:kind=\"textbox\"><sf:text-body><sf:p>" +
           text +
           "</sf:p></sf:text-body></sf:text-storage></sf:text>"
           "</sf:drawable-shape></sl:page-group>";
  };
  // The shapes are stored ahead of the body text, so the reader has to hold them back until the
  // page they belong to is reached.
  const std::string drawables =
      "<sl:drawables>" + shape("1", "300", "low on one") +
      shape("2", "20", "top of two") + "</sl:drawables>";
  // Attachment A1 is stored in front of the text body in every case, but not every body refers to
  // it. It shows where an attachment goes with a reference and without one.
  const auto document = [&](const std::string& text_body) {
    return std::string("<?xml version=\"1.0\"?><sl:document") + kNamespaces +
           ">" + drawables +
           "<sf:text-storage sf:kind=\"body\"><sf:attachments>"
           "<sf:attachment sfa:ID=\"A1\"><sf:text-storage><sf:text-body>"
           "<sf:p>anchored on one</sf:p></sf:text-body></sf:text-storage>"
           "</sf:attachment></sf:attachments><sf:text-body>" +
           text_body + "</sf:text-body></sf:text-storage></sl:document>";
  };
  // An attachment reference takes up one character. In the first case it is character 0, so page
  // two begins at character 1, with "second page", and the low shape of page one comes before it.
  // In the second case "on" and the break fill 0 to 2, so a hint for 3 lets page two begin after
  // them. No reference to A1 stands in that body, so its text comes last instead of being dropped.
  const struct {
    const char* name;
    std::string text_body;
    std::u16string text;
  } cases[] = {
      {"hints together: the second page waits for its character",
       "<sf:container-hint sf:page-index=\"0\" sf:anchor-loc=\"0\"/>"
       "<sf:container-hint sf:page-index=\"1\" sf:anchor-loc=\"1\"/>"
       "<sf:p><sf:attachment-ref sfa:IDREF=\"A1\"/>second page</sf:p>",
       u"anchored on one\nlow on one\ntop of two\nsecond page\n"},
      {"hints together, the first page's text two characters long",
       "<sf:container-hint sf:page-index=\"0\" sf:anchor-loc=\"0\"/>"
       "<sf:container-hint sf:page-index=\"1\" sf:anchor-loc=\"3\"/>"
       "<sf:p>on<sf:br/></sf:p><sf:p>two</sf:p>",
       u"on\n\nlow on one\ntop of two\ntwo\nanchored on one\n"},
      {"each hint where its page's text begins",
       "<sf:container-hint sf:page-index=\"0\" sf:anchor-loc=\"0\"/>"
       "<sf:p><sf:attachment-ref sfa:IDREF=\"A1\"/>one</sf:p>"
       "<sf:container-hint sf:page-index=\"1\" sf:anchor-loc=\"5\"/>"
       "<sf:p>two</sf:p>",
       u"anchored on one\none\nlow on one\ntop of two\ntwo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle bundle(document(c.text_body));
    Document ordered(bundle.path(), true);
    ASSERT_EQ(ordered.open_result, 0);
    EXPECT_EQ(testing::Narrow(BodyOf(ordered)), testing::Narrow(c.text));

    // With the hints together, a stop can fall between reading the second hint and reaching its
    // character, so the waiting page start has to survive a save and restore.
    ExpectEveryBlockRestoresInReadingOrder(bundle.path());
  }
}

TEST(FixtureDocuments, NumberCellsShowTheFormatTheyKeepInReadingOrder) {
  // The format string is the same for all formats and allows up to three decimals, yet the first
  // case expects exactly two. The places, the type and the grouping flag decide what is shown, not
  // the string.
  const auto format = [](const char* id, const char* type, const char* places,
                         const char* grouping) {
    return std::string("<sf:cf sf:implicit-format-type=\"256\" sfa:ID=\"") +
           id + "\"><sf:number-format sf:format-type=\"" + type +
           "\" sf:format-string=\"#,##0.###;-#,##0.###\" "
           "sf:format-decimal-places=\"" +
           places +
           "\" sf:format-currency-code=\"USD\" "
           "sf:format-show-thousands-separator=\"" +
           grouping + "\"/></sf:cf>";
  };
  const auto ref = [](const char* id) {
    return std::string("<sf:cf-ref sfa:IDREF=\"") + id + "\"/>";
  };
  // A null value leaves the sf:v attribute out altogether, which is not the same as an empty one.
  // It has to be tested first, because a std::string cannot be built from a null pointer.
  const auto cell = [](const char* value, const std::string& inside) {
    return std::string("<sf:n") +
           (value != nullptr ? std::string(" sf:v=\"") + value + "\"" : "") +
           ">" + inside + "</sf:n>";
  };
  const auto table = [](const std::string& cells) {
    return "<sf:tabular-info><sf:tabular-model><sf:grid sf:numcols=\"1\">"
           "<sf:datasource>" +
           cells +
           "</sf:datasource></sf:grid></sf:tabular-model>"
           "</sf:tabular-info>";
  };
  // 65534 places means as many as the number needs: 0.55000000000000004 is the double nearest to
  // 0.55 written with 17 digits, so it shows as 0.55. Type 2 is a percentage: 0.07 must give 7%,
  // although 0.07 * 100 in doubles is slightly more than 7. Type 1 keeps the stored 4.5 in spite
  // of its two places. A cell with a format but no value shows as zero, 0.00, and one whose format
  // is unknown takes the shortest form, so 2.50 becomes 2.5.
  const struct {
    const char* name;
    std::string body;
    std::u16string text;
  } cases[] = {
      {"fixed places, grouped, and the same format by its ID",
       table(cell("1234.5", format("F1", "0", "2", "true")) +
             cell("-1234567.891", ref("F1")) + cell(nullptr, ref("F1"))),
       u"1,234.50\n-1,234,567.89\n0.00\n"},
      {"places as the number needs, a percentage, other kinds as stored",
       table(cell("0.55000000000000004", format("A", "0", "65534", "false")) +
             cell("0.07", format("P", "2", "65534", "false")) +
             cell("0.125", format("Q", "2", "1", "false")) +
             cell("4.5", format("C", "1", "2", "false"))),
       u"0.55\n7%\n12.5%\n4.5\n"},
      {"a name not met yet, and no format at all",
       table(cell("2.50", ref("nowhere")) + cell("3.25", "")), u"2.5\n3.25\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle bundle(DocumentXml("", c.body));
    Document doc(bundle.path(), true);
    ASSERT_EQ(doc.open_result, 0);
    EXPECT_EQ(testing::Narrow(BodyOf(doc)), testing::Narrow(c.text));
  }

  // A table read before the one that names its format: its cell keeps the
  // shortest form however often the walk comes back to it.
  const auto attachment = [&](const char* id, const std::string& cells) {
    return std::string("<sf:attachment sfa:ID=\"") + id + "\">" + table(cells) +
           "</sf:attachment>";
  };
  // A1 defines format F and is stored first, but the body refers to A2 before A1. In reading order
  // A2's cell is thus shown before F has been met.
  const std::string xml =
      std::string("<?xml version=\"1.0\"?><sl:document") + kNamespaces +
      "><sf:text-storage sf:kind=\"body\"><sf:attachments>" +
      attachment("A1", cell("1.5", format("F", "0", "2", "false"))) +
      attachment("A2", cell("2.50", ref("F"))) +
      "</sf:attachments><sf:text-body><sf:p><sf:attachment-ref "
      "sfa:IDREF=\"A2\"/><sf:attachment-ref sfa:IDREF=\"A1\"/>"
      "</sf:p><sf:p><sf:attachment-ref sfa:IDREF=\"A2\"/></sf:p>"
      "</sf:text-body></sf:text-storage></sl:document>";
  Bundle bundle(xml);
  Document doc(bundle.path(), true);
  ASSERT_EQ(doc.open_result, 0);
  // A2 gives 2.5 without its format and A1 gives 1.50 with it. The last two newlines end the two
  // paragraphs: the second reference to A2 adds no text, so the table is shown once.
  EXPECT_EQ(testing::Narrow(BodyOf(doc)), testing::Narrow(u"2.5\n1.50\n\n\n"));
  // Going back to an earlier block happens after F has been met, yet A2's cell must still come out
  // as 2.5 and not as 2.50.
  ExpectEveryBlockRestoresInReadingOrder(bundle.path());
}

// A grid may leave cells out (an empty corner); the count of cells each of
// its rows and columns stores says which, and the cells after them keep
// their columns.
TEST(FixtureDocuments, CellsAGridLeavesOutKeepTheirColumnsInReadingOrder) {
  // The counts describe a 3 by 3 grid with 7 stored cells. The first and last rows store 2 each,
  // and so do the first and last columns, so two opposite corners are missing. The counts alone
  // would fit either pair of corners; the test expects the top left and bottom right ones to be
  // empty.
  const auto grid = [](const std::string& cells) {
    return "<sf:tabular-info><sf:tabular-model><sf:grid sf:ocnt=\"7\" "
           "sf:numcols=\"3\" sf:numrows=\"3\"><sf:columns>"
           "<sf:grid-column sf:nc=\"2\"/><sf:grid-column sf:nc=\"3\"/>"
           "<sf:grid-column sf:nc=\"2\"/></sf:columns><sf:rows>"
           "<sf:grid-row sf:nc=\"2\"/><sf:grid-row sf:nc=\"3\"/>"
           "<sf:grid-row sf:nc=\"2\"/></sf:rows><sf:vertical-gridline-styles>"
           "<sf:style-run/></sf:vertical-gridline-styles><sf:datasource>" +
           cells +
           "</sf:datasource></sf:grid></sf:tabular-model>"
           "</sf:tabular-info>";
  };
  // A text cell in its compact form, with a single letter so that the order of the cells can be
  // read off the result.
  const auto t = [](const char* text) {
    return std::string("<sf:t><sf:ct sfa:s=\"") + text + "\"/></sf:t>";
  };
  // Seven cells are given for the seven stored places, and the <sf:g/> is one of them: it holds
  // row 1, column 1 without any text. The paragraph after the table shows that reading goes on
  // correctly once the grid is done.
  Bundle bundle(DocumentXml("", grid(t("b") + t("c") + t("d") + "<sf:g/>" +
                                     t("f") + t("g") + t("h")) +
                                    "<sf:p>after</sf:p>"));
  Document doc(bundle.path(), true);
  ASSERT_EQ(doc.open_result, 0);
  // The same steps as BodyOf, written out because the structure calls are needed here as well as
  // the text.
  doc.Section();
  doc.host->Clear();
  doc.ReadToEnd();
  // Each row as "row N:" and the columns of its cells.
  std::string rows;
  // The first argument of a structure call tells its kind, and for the start of a row or a cell
  // the second is its index, counted from 0.
  for (const auto& call : doc.host->calls) {
    if (call.id != testing::kStructureCallId) continue;
    if (call.args[0] == PAGES_STRUCTURE_ROW_BEGIN)
      rows += "row " + std::to_string(call.args[1]) + ":";
    if (call.args[0] == PAGES_STRUCTURE_CELL_BEGIN)
      rows += " " + std::to_string(call.args[1]);
    if (call.args[0] == PAGES_STRUCTURE_ROW_END) rows += "; ";
  }
  // Row 0 starts at column 1 because its first corner is left out. Row 1 goes from 0 to 2: the
  // empty <sf:g/> begins no cell but still takes its column, so "f" stays in column 2. Without the
  // stored counts, "b" would land in column 0 and the cells after it would shift too.
  EXPECT_EQ(rows, "row 0: 1 2; row 1: 0 2; row 2: 0 1; ");
  EXPECT_EQ(testing::Narrow(Flatten(doc.host->calls)),
            testing::Narrow(u"b\nc\nd\nf\ng\nh\nafter\n"));
  ExpectEveryBlockRestoresInReadingOrder(bundle.path());
}

}  // namespace
}  // namespace pages
