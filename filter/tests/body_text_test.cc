// The body text reader over the scripted reader and the recording host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frame/entry_points.h"
#include "support/scripted_document.h"
#include "tag_maps.h"

namespace pages {
namespace {

using testing::Element;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::End;
using testing::JoinTokens;
using testing::ScriptedDocument;
using testing::Start;
using testing::StartWith;
using testing::Status;
using testing::Text;
using testing::XmlToken;

// Entries as the recording host logs them: the routine number, then its arguments in brackets.
// 5(11,0) is the stop point, the call whose answer can end the read early; 5(2,0) reports the end
// of data.
constexpr const char* kStop = "5(11,0)";
constexpr const char* kEndOfData = "5(2,0)";
constexpr const char* kParagraphEnd = "2(5)";
// Ghost text is switched on and off by the same call, which differs only in its third argument.
// 2(14) is a call of its own, expected after text that directly follows a ghost-text tag, be it
// the start or the end tag.
constexpr const char* kGhostOn = "141(8,15,1,0)";
constexpr const char* kGhostOff = "141(8,15,0,0)";
constexpr const char* kGhostDone = "2(14)";
constexpr const char* kLineBreak = "5(1,0)";

// Written out because TextRun would get the count wrong: the log shows the tab as an escape of six
// characters, while the run holds one unit.
constexpr const char* kTab = "129(\"\\u0009\",1,14b00000)";
// Namespace numbers for the attributes of scripted tags. They come back in the reader's list of
// calls, as in "Attribute 300 v".
constexpr uint32_t kNsSf = 300;
constexpr uint32_t kNsSfa = 100;

// The count comes from the bytes of text, so this serves ASCII only: an é would be two bytes in
// UTF-8 but one unit in the run. It describes a single run, so it does not fit text that goes out
// in several chunks.
std::string TextRun(const char* text) {
  std::string units = text;
  return "129(\"" + units + "\"," + std::to_string(units.size()) + ",14b00000)";
}

TEST(BodyText, ParagraphGivesStopPointsTextAndParagraphEnd) {
  ScriptedDocument doc({Start(kTagSfP), Text(u"Hello"), End(kTagSfP)});
  ASSERT_EQ(doc.open_result, 0);
  EXPECT_EQ(VwStreamRead(doc.package.file(), doc.proc), 0);
  // The two stop points follow the start tag and the content. The end tag of the paragraph has
  // none: 2(5) leads straight on to the end of data.
  EXPECT_THAT(doc.host->Log(), ElementsAre(kStop, TextRun("Hello"), kStop,
                                           kParagraphEnd, kEndOfData));
  EXPECT_TRUE(doc.host->AllCallsWellFormed());
  // Restored first, saved last.
  EXPECT_EQ(doc.reader.calls.front(), "Init");
  // Opening the document comes first, with Init as call 0 and the three tag maps as calls 1 to 3.
  // After Restore, one Next reads the start tag and another finds content, which makes the first
  // content read call 7. A further tag map would shift both indexes.
  EXPECT_EQ(doc.reader.calls[4], "Restore");
  EXPECT_EQ(doc.reader.calls.back(), "GetState");
  // The content buffer is the fixed 256 units, asked for in mode 1.
  EXPECT_EQ(doc.reader.calls[7], "Content 1/256");
}

// Small documents and the exact calls they give in one read to the end.
TEST(BodyText, ElementsTurnIntoTheirHostCalls) {
  struct Case {
    const char* name;
    std::vector<XmlToken> tokens;
    std::vector<std::string> log;
  };
  // The tag just before the text decides on 2(14), not whether the text lies inside ghost text: g
  // after the start tag and t after the end tag get it, while a, which follows a br, does not. The
  // texts with a zero unit are given their length, since the bare literal would end at the zero.
  // Read in twos, the first gives ab and then a chunk beginning with 0, so c and d are not sent.
  // Where no text went out, 2(14) is missing too, but the stop point stays.
  const Case kCases[] = {
      {"empty paragraph",
       {Start(kTagSfP), End(kTagSfP)},
       {kStop, kParagraphEnd, kEndOfData}},
      {"line break inside a paragraph: its element is passed over",
       {Start(kTagSfP), Start(kTagSfBr), Text(u"lost"), End(kTagSfBr),
        Text(u"x"), End(kTagSfP)},
       {kStop, kLineBreak, kStop, TextRun("x"), kStop, kParagraphEnd,
        kEndOfData}},
      {"ghost text directly after its start tag",
       {Start(kTagSfGhostText), Text(u"g"), End(kTagSfGhostText)},
       {kGhostOn, TextRun("g"), kGhostDone, kStop, kGhostOff, kEndOfData}},
      {"text after a line break inside ghost text is not closed by 14",
       {Start(kTagSfGhostText), Start(kTagSfBr), End(kTagSfBr), Text(u"a"),
        End(kTagSfGhostText)},
       {kGhostOn, kLineBreak, kStop, TextRun("a"), kStop, kGhostOff,
        kEndOfData}},
      {"text right after the ghost-text end tag is closed by 14 too",
       {Start(kTagSfP), Start(kTagSfGhostText), End(kTagSfGhostText),
        Text(u"t"), End(kTagSfP)},
       {kStop, kGhostOn, kGhostOff, TextRun("t"), kGhostDone, kStop,
        kParagraphEnd, kEndOfData}},
      {"an element no one acts on: only its text and a stop point",
       {Start(kTagSfSection), Text(u"s"), End(kTagSfSection)},
       {kStop, TextRun("s"), kStop, kEndOfData}},
      {"an element no tag map knows",
       {Start(0), Text(u"u"), End(0)},
       {kStop, TextRun("u"), kStop, kEndOfData}},
      {"a chunk whose first unit is 0 ends the content unsent",
       {Start(kTagSfP), Text(std::u16string(u"ab\0cd", 5)), End(kTagSfP)},
       {kStop, TextRun("ab"), kStop, kParagraphEnd, kEndOfData}},
      {"content whose very first unit is 0 sends nothing",
       {Start(kTagSfGhostText), Text(std::u16string(u"\0z", 2)),
        End(kTagSfGhostText)},
       {kGhostOn, kStop, kGhostOff, kEndOfData}},
      {"nothing at all", {}, {kEndOfData}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedDocument doc(c.tokens);
    // It also splits longer texts: one of three units sent from this table would be logged as two
    // runs, so the expected logs keep to runs of one or two units.
    doc.reader.chunk_size = 2;  // so that the zero unit starts a chunk
    doc.Read();
    EXPECT_THAT(doc.host->Log(), ElementsAreArray(c.log));
    EXPECT_TRUE(doc.host->AllCallsWellFormed());
  }
}

// What real documents hold beyond paragraphs, breaks and ghost text: tabs,
// the other line break, the other form of ghost text, the template's
// prototypes and table cells whose text is an attribute.
TEST(BodyText, TabsBreaksPlaceholdersPrototypesAndCellsTurnIntoHostCalls) {
  struct Case {
    const char* name;
    std::vector<XmlToken> tokens;
    std::vector<std::string> log;
  };
  // A part passed over whole gives one stop point, however much it holds: stylesheet, print
  // settings and windows give three, and the fourth belongs to the start tag of the paragraph with
  // body. A cell's attribute gives its text and a paragraph end before the stop point. When the
  // attribute is empty, absent or of the other namespace, both are left out and only the stop
  // point remains.
  const Case kCases[] = {
      {"lnbr is a line break like br: its element is passed over",
       {Start(kTagSfP), Text(u"a"), Start(kTagSfLnbr), Text(u"lost"),
        End(kTagSfLnbr), Text(u"b"), End(kTagSfP)},
       {kStop, TextRun("a"), kStop, kLineBreak, kStop, TextRun("b"), kStop,
        kParagraphEnd, kEndOfData}},
      {"a tab is one U+0009 at its start tag, then the stop point",
       {Start(kTagSfP), Text(u"real"), Start(kTagSfTab), End(kTagSfTab),
        Text(u"0m0.008s"), End(kTagSfP)},
       {kStop, TextRun("real"), kStop, kTab, kStop, TextRun("0m0.008s"), kStop,
        kParagraphEnd, kEndOfData}},
      {"tab and lnbr inside a span and inside ghost text",
       {Start(kTagSfP), Start(0), Start(kTagSfTab), End(kTagSfTab), End(0),
        Start(kTagSfGhostText), Start(kTagSfTab), End(kTagSfTab), Text(u"g"),
        Start(kTagSfLnbr), End(kTagSfLnbr), End(kTagSfGhostText), End(kTagSfP)},
       {kStop, kStop, kTab, kStop, kGhostOn, kTab, kStop, TextRun("g"), kStop,
        kLineBreak, kStop, kGhostOff, kParagraphEnd, kEndOfData}},
      {"ghost-text-ref is ghost text, with text before and after it",
       {Start(kTagSfP), Text(u"Dear "), Start(kTagSfGhostTextRef),
        Text(u"Name"), End(kTagSfGhostTextRef), Text(u","), End(kTagSfP)},
       {kStop, TextRun("Dear "), kStop, kGhostOn, TextRun("Name"), kGhostDone,
        kStop, kGhostOff, TextRun(","), kGhostDone, kStop, kParagraphEnd,
        kEndOfData}},
      {"section prototypes are passed over whole, then the stop point",
       JoinTokens(
           {Element(kTagSlSectionPrototypes,
                    JoinTokens({Element(kTagSfP, {Text(u"proto")}),
                                Element(kTagSfGhostText, {Text(u"ghost")}),
                                {StartWith(kTagSfCt, kNsSfa, "s", u"cell"),
                                 End(kTagSfCt)}})),
            Element(kTagSfP, {Text(u"body")})}),
       {kStop, kStop, TextRun("body"), kStop, kParagraphEnd, kEndOfData}},
      {"stylesheet, print settings and windows are passed over whole",
       JoinTokens(
           {Element(kTagSlStylesheet,
                    JoinTokens({Element(kTagSfP, {Text(u"style")}),
                                {Start(kTagSfTab), End(kTagSfTab)}})),
            Element(kTagSlSlprintInfo, {Text(u"A4")}),
            Element(kTagSlWindowConfigs,
                    {StartWith(kTagSfCt, kNsSfa, "s", u"w"), End(kTagSfCt)}),
            Element(kTagSfP, {Text(u"body")})}),
       {kStop, kStop, kStop, kStop, TextRun("body"), kStop, kParagraphEnd,
        kEndOfData}},
      {"a compact text cell: its sfa:s, a paragraph end, the stop point",
       {StartWith(kTagSfCt, kNsSfa, "s", u"Cell one"), End(kTagSfCt)},
       {TextRun("Cell one"), kParagraphEnd, kStop, kEndOfData}},
      {"the longer form: sfa:string of sf:cell-text",
       {StartWith(kTagSfCellText, kNsSfa, "string", u"Column"),
        End(kTagSfCellText)},
       {TextRun("Column"), kParagraphEnd, kStop, kEndOfData}},
      {"a number cell: sf:v as stored",
       {StartWith(kTagSfN, kNsSf, "v", u"-1.5e3"), End(kTagSfN)},
       {TextRun("-1.5e3"), kParagraphEnd, kStop, kEndOfData}},
      {"an empty cell attribute sends nothing",
       {StartWith(kTagSfCt, kNsSfa, "s", u""), End(kTagSfCt)},
       {kStop, kEndOfData}},
      {"an absent cell attribute sends nothing",
       {Start(kTagSfCt), End(kTagSfCt)},
       {kStop, kEndOfData}},
      {"only the attribute of its own namespace counts",
       {StartWith(kTagSfCt, kNsSf, "s", u"SFTCellStyle-6"), End(kTagSfCt),
        StartWith(kTagSfN, kNsSfa, "v", u"7"), End(kTagSfN)},
       {kStop, kStop, kEndOfData}},
      {"a cell holding content is read as content",
       {Start(kTagSfCt), Start(kTagSfP), Text(u"in"), End(kTagSfP),
        End(kTagSfCt)},
       {kStop, kStop, TextRun("in"), kStop, kParagraphEnd, kEndOfData}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The chunk size is left at its default here, so texts such as "0m0.008s" are expected as one
    // run.
    ScriptedDocument doc(c.tokens);
    doc.Read();
    EXPECT_THAT(doc.host->Log(), ElementsAreArray(c.log));
    EXPECT_TRUE(doc.host->AllCallsWellFormed());
  }
}

TEST(BodyText, TextFreePartsAreOneSkipEachAndCellsOneAttributeLookup) {
  ScriptedDocument doc(JoinTokens(
      {Element(kTagSlSectionPrototypes, {Start(kTagSfP), End(kTagSfP)}),
       Element(kTagSlStylesheet, {Start(kTagSfP), End(kTagSfP)}),
       Element(kTagSlSlprintInfo, {Start(kTagSfP), End(kTagSfP)}),
       Element(kTagSlWindowConfigs, {Start(kTagSfP), End(kTagSfP)}),
       {StartWith(kTagSfCt, kNsSfa, "s", u"x"), End(kTagSfCt)},
       {StartWith(kTagSfCellText, kNsSfa, "string", u"y"), End(kTagSfCellText)},
       {StartWith(kTagSfN, kNsSf, "v", u"1"), End(kTagSfN)}}));
  doc.Read();
  std::vector<std::string> calls;
  // Searching backwards from position 0 can match only at the start of the entry, so this is a
  // prefix test. It keeps skips and attribute lookups and drops the other reader calls.
  for (const std::string& call : doc.reader.calls)
    if (call.rfind("Skip", 0) == 0 || call.rfind("Attribute", 0) == 0)
      calls.push_back(call);
  // The number after Skip is the tag id. 506 comes after 507 because the calls follow the
  // document, not the order of the ids. The cells show a lookup and no skip: a cell is entered
  // like other elements, which is why one that holds content can still be read.
  EXPECT_THAT(calls, ElementsAre("Skip 505", "Skip 507", "Skip 506", "Skip 509",
                                 "Attribute 100 s", "Attribute 100 string",
                                 "Attribute 300 v"));
}

// Cell text goes out as content does: chunks of at most 256 units, never
// split inside a surrogate pair, however long the text.
TEST(BodyText, LongCellTextGoesOutInChunksThatKeepPairsWhole) {
  std::u16string pairs;
  // The character lies outside the basic plane and takes two units, so pairs is 600 units long.
  for (int i = 0; i < 300; ++i) pairs += u"\U0001F4CF";
  // The 70000 units are more than the 16-bit count of one text run can express. In the last two
  // texts an odd number of units, 255 and 7, stands before the pairs, so a cut after 256 units
  // would fall inside a pair. The first chunk must then be 255 units; the next ones start on a
  // whole pair and can be full again.
  const std::u16string kTexts[] = {
      std::u16string(600, u'w'),
      std::u16string(70000, u'x'),
      std::u16string(255, u'a') + pairs,
      u"caf\u00e9 \u6e2f " + pairs,
  };
  for (const std::u16string& text : kTexts) {
    SCOPED_TRACE(text.size());
    ScriptedDocument doc(
        {StartWith(kTagSfCt, kNsSfa, "s", text), End(kTagSfCt)});
    doc.Read();
    EXPECT_EQ(doc.host->Text(), text);
    std::size_t runs = 0;
    for (const auto& call : doc.host->calls) {
      if (call.id != 129) continue;
      ++runs;
      ASSERT_GE(call.args[0], 1);
      ASSERT_LE(call.args[0], 256);
      const char16_t last = call.text.back();
      // A chunk that ended on the first half of a pair would leave the second half to open the
      // next run.
      EXPECT_FALSE(last >= 0xD800 && last < 0xDC00) << "a pair split";
    }
    // The bounds assume that every chunk but the last holds 256 units, or 255 where a pair was
    // kept whole. For 600 units both give 3; for 70000 they allow 274 or 275.
    EXPECT_GE(runs, (text.size() + 255) / 256);
    EXPECT_LE(runs, (text.size() + 254) / 255);
    // One paragraph end after the last chunk, then one stop point.
    const auto log = doc.host->Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], kParagraphEnd);
    EXPECT_EQ(log[log.size() - 2], kStop);
    EXPECT_EQ(doc.host->StopPoints(), 1);
  }
}

TEST(BodyText, ALineBreakIsSentBeforeItsElementIsPassedOver) {
  ScriptedDocument doc({Start(kTagSfP), Start(kTagSfBr), End(kTagSfBr)});
  std::vector<std::string> reader_calls_at_break;
  // Copies the reader's calls at the moment the host is told of the line break, which fixes the
  // order between two records that are otherwise kept apart.
  doc.host->on_call = [&](const testing::HostCall& call) {
    if (call.id == 5 && call.args[0] == kBreakLineBreak)
      reader_calls_at_break = doc.reader.calls;
  };
  doc.Read();
  ASSERT_FALSE(reader_calls_at_break.empty());
  EXPECT_EQ(reader_calls_at_break.back(), "Next");
  const auto& calls = doc.reader.calls;
  // The size of the copy is the index of the first reader call made after the line break went out.
  // That must be the skip of the br element, so a skip that fails cannot lose the break.
  EXPECT_EQ(calls[reader_calls_at_break.size()], "Skip 104");
}

TEST(BodyText, LongTextGoesOutIn256UnitChunksBeforeOneStopPoint) {
  const std::u16string text(600, u'w');
  ScriptedDocument doc({Start(kTagSfP), Text(text), End(kTagSfP)});
  doc.Read();
  std::vector<int64_t> counts;
  for (const auto& call : doc.host->calls)
    if (call.id == 129) counts.push_back(call.args[0]);
  // 600 units are two full buffers and a rest: 256 + 256 + 88.
  EXPECT_THAT(counts, ElementsAre(256, 256, 88));
  EXPECT_EQ(doc.host->Text(), text);
  EXPECT_EQ(doc.host->StopPoints(), 2);  // after <p> and after the text
  // Entry 0 is the stop point of the start tag and entries 1 to 3 are the runs, so the host is not
  // asked between the chunks of one text.
  EXPECT_EQ(doc.host->Log()[4], kStop);
}

TEST(BodyText, ACountAboveTheBufferIsNeverPassedOn) {
  XmlToken text = Text(u"abc");
  text.reported_count = 5000;  // a faulty reader
  ScriptedDocument doc({text});
  doc.Read();
  ASSERT_FALSE(doc.host->calls.empty());
  EXPECT_EQ(doc.host->calls[0].id, 129);
  // The text comes before any tag, so the first host call is the run itself. ReadContentInto cuts
  // the reported 5000 to the 256 units its buffer has; passed on uncut, the count would have the
  // host read past the end of the buffer.
  EXPECT_EQ(doc.host->calls[0].args[0], 256);
}

TEST(BodyText, StopsWhenTheHostAsksAndGoesOnWithTheNextTag) {
  ScriptedDocument doc({Start(kTagSfP), Text(u"one"), End(kTagSfP),
                        Start(kTagSfP), Text(u"two"), End(kTagSfP)});
  // n counts the stop points from 1: the first follows the start tag and the second follows "one",
  // where the read is to end.
  doc.host->stop_answer = [](int n) { return n == 2 ? 1 : 0; };
  doc.Read();
  EXPECT_THAT(doc.host->Log(), ElementsAre(kStop, TextRun("one"), kStop));
  doc.host->Clear();
  doc.Read();
  // The first read ended before the end tag of its paragraph was read, so the second one opens
  // with that paragraph end. Nothing is sent twice and nothing is left out.
  EXPECT_THAT(doc.host->Log(), ElementsAre(kParagraphEnd, kStop, TextRun("two"),
                                           kStop, kParagraphEnd, kEndOfData));
}

TEST(BodyText, OnlyTheLow16BitsOfTheAnswerCount) {
  struct Case {
    int32_t answer;
    bool stops;
  };
  // 65536 and -65536 have only zeros in their low 16 bits and let the read go on. 0x10001 leaves 1
  // there and -1 leaves 0xFFFF, and both end it: a value other than 0 counts, not just 1.
  for (const Case c : {Case{65536, false}, Case{0x10001, true},
                       Case{-65536, false}, Case{-1, true}}) {
    SCOPED_TRACE(c.answer);
    ScriptedDocument doc({Start(kTagSfP), Text(u"x"), End(kTagSfP)});
    doc.host->stop_answer = [&](int) { return c.answer; };
    doc.Read();
    // A read that stops ends at the first stop point, after the start tag. One that goes on also
    // meets the second, after x, and reaches the end of data.
    EXPECT_EQ(doc.host->StopPoints(), c.stops ? 1 : 2);
    EXPECT_EQ(doc.Ended(), !c.stops);
  }
}

// How each ending of the loop reaches the host; the position is saved on
// every path, and the return value is 0 on all of them.
TEST(BodyText, EndsAndFailuresAreReportedAfterThePositionIsSaved) {
  XmlToken content_fails_first = Text(u"never");
  // The number of chunks delivered before the status: with 0 the first content read fails and
  // "never" is not seen, with 1 the text goes out and the next read gives the status.
  content_fails_first.fail_after_chunks = 0;
  content_fails_first.content_status = -130;
  XmlToken content_fails_later = Text(u"half");
  content_fails_later.fail_after_chunks = 1;
  content_fails_later.content_status = -131;
  XmlToken content_positive = Text(u"p");
  content_positive.fail_after_chunks = 1;
  content_positive.content_status = 3;
  XmlToken content_ends = Text(u"q");
  content_ends.fail_after_chunks = 1;
  content_ends.content_status = -101;
  XmlToken br_skip_fails = Start(kTagSfBr);
  br_skip_fails.skip_status = -140;
  XmlToken br_with_status = Start(kTagSfBr);
  br_with_status.read_status = 7;
  XmlToken br_skip_ends = Start(kTagSfBr);
  br_skip_ends.skip_status = -101;
  // Tags read with a status other than 0: the TagInfo is filled in, yet
  // nothing may act on it.
  XmlToken ghost_with_status = Start(kTagSfGhostText);
  ghost_with_status.read_status = 7;
  XmlToken ghost_end_with_status = End(kTagSfGhostText);
  ghost_end_with_status.read_status = -150;
  XmlToken p_end_with_status = End(kTagSfP);
  p_end_with_status.read_status = -150;
  XmlToken p_end_positive = End(kTagSfP);
  p_end_positive.read_status = 7;
  XmlToken cell_lookup_fails = StartWith(kTagSfCt, kNsSfa, "s", u"never");
  cell_lookup_fails.attribute_status = -141;
  XmlToken cell_lookup_positive = StartWith(kTagSfN, kNsSf, "v", u"1");
  cell_lookup_positive.attribute_status = 4;
  XmlToken prototypes_skip_fails = Start(kTagSlSectionPrototypes);
  prototypes_skip_fails.skip_status = -142;
  XmlToken tab_with_status = Start(kTagSfTab);
  tab_with_status.read_status = 7;

  struct Case {
    const char* name;
    std::vector<XmlToken> tokens;
    std::vector<std::string> log;
  };
  // The sign of the status decides what the host hears. -101 is the end of data and gives 5(2,0),
  // other negative values give 20(9), and a positive value ends the read without a report. This
  // holds whether the status comes from reading a tag, reading content, a skip or an attribute
  // lookup. Text already sent in ghost text still gets its 2(14) before the failure is reported,
  // but no stop point follows. Tokens scripted after a failure are there to show that the read
  // does not go on to them.
  const Case kCases[] = {
      {"end of data", {Start(kTagSfP)}, {kStop, kEndOfData}},
      {"a failing read", {Start(kTagSfP), Status(-150)}, {kStop, "20(9)"}},
      {"a positive read status other than 101",
       {Start(kTagSfP), Status(42)},
       {kStop}},
      {"the first content read fails inside ghost text",
       {Start(kTagSfGhostText), content_fails_first},
       {kGhostOn, "20(9)"}},
      {"a later content read fails inside ghost text",
       {Start(kTagSfGhostText), content_fails_later},
       {kGhostOn, "129(\"half\",4,14b00000)", kGhostDone, "20(9)"}},
      {"a positive content status", {content_positive}, {TextRun("p")}},
      {"end of data while reading content",
       {content_ends},
       {TextRun("q"), kEndOfData}},
      {"a failing skip of a line break",
       {br_skip_fails},
       {kLineBreak, "20(9)"}},
      {"a line break read with a positive status is no line break",
       {br_with_status},
       {}},
      {"end of data from the skip of a line break",
       {br_skip_ends},
       {kLineBreak, kEndOfData}},
      {"a ghost-text start read with a positive status is no attribute",
       {ghost_with_status},
       {}},
      {"a ghost-text end read with a failing status is no attribute",
       {Start(kTagSfGhostText), ghost_end_with_status},
       {kGhostOn, "20(9)"}},
      {"a paragraph end read with a failing status is no paragraph end",
       {Start(kTagSfP), p_end_with_status},
       {kStop, "20(9)"}},
      {"a paragraph end read with a positive status is no paragraph end",
       {Start(kTagSfP), p_end_positive},
       {kStop}},
      {"a failing lookup of a cell's text",
       {cell_lookup_fails, End(kTagSfCt)},
       {"20(9)"}},
      {"a positive status from the lookup of a cell's text",
       {cell_lookup_positive, End(kTagSfN)},
       {}},
      {"a failing skip of the section prototypes",
       {prototypes_skip_fails, Start(kTagSfP), End(kTagSfP)},
       {"20(9)"}},
      {"a tab read with a positive status is no tab", {tab_with_status}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedDocument doc(c.tokens);
    EXPECT_EQ(VwStreamRead(doc.package.file(), doc.proc), 0);
    EXPECT_THAT(doc.host->Log(), ElementsAreArray(c.log));
    EXPECT_TRUE(doc.host->AllCallsWellFormed());
    // The state must be taken after the last reading step. A position saved earlier would make the
    // next call repeat that step.
    EXPECT_EQ(doc.reader.calls.back(), "GetState");
  }
}

TEST(BodyText, AfterAFailureTheNextCallBeginsAfterTheFailedStep) {
  ScriptedDocument doc({Status(-150), Text(u"after")});
  doc.Read();
  EXPECT_THAT(doc.host->Log(), ElementsAre("20(9)"));
  doc.host->Clear();
  doc.Read();
  // The failing token counts as used up: the second read starts with the text behind it. Were the
  // position saved before the failure, each call would meet the same status again.
  EXPECT_THAT(doc.host->Log(),
              ElementsAre(TextRun("after"), kStop, kEndOfData));
  // After the end, each further call reports the end again.
  doc.host->Clear();
  doc.Read();
  EXPECT_THAT(doc.host->Log(), ElementsAre(kEndOfData));
}

// A mixed document for the stop and resume checks.
std::vector<XmlToken> MixedBody() {
  // Mixes the elements that have their own handling with texts longer than one chunk: 700 units go
  // out as 256, 256 and 188, and the cell's 300 as 256 and 44. Resuming must therefore work after
  // runs of several chunks, after ghost text, after a part passed over whole and after cells.
  std::vector<XmlToken> t = {
      Start(kTagSfTextBody),
      Start(kTagSfP),
      Text(u"Alpha "),
      Start(kTagSfGhostText),
      Text(u"ghost"),
      End(kTagSfGhostText),
      Start(kTagSfBr),
      End(kTagSfBr),
      Text(std::u16string(700, u'b')),
      Start(kTagSfTab),
      End(kTagSfTab),
      Text(u"tabbed"),
      Start(kTagSfLnbr),
      End(kTagSfLnbr),
      Start(kTagSfGhostTextRef),
      Text(u"placeholder"),
      End(kTagSfGhostTextRef),
      End(kTagSfP),
      Start(kTagSlSectionPrototypes),
      Start(kTagSfP),
      Text(u"prototype"),
      End(kTagSfP),
      End(kTagSlSectionPrototypes),
      StartWith(kTagSfCt, kNsSfa, "s", std::u16string(300, u'c')),
      End(kTagSfCt),
      StartWith(kTagSfN, kNsSf, "v", u"42"),
      End(kTagSfN),
      Start(kTagSfP),
      End(kTagSfP),
      Start(kTagSfSection),
      Start(kTagSfP),
      Text(u"Omega"),
      End(kTagSfP),
      End(kTagSfSection),
      End(kTagSfTextBody)};
  return t;
}

TEST(BodyText, StoppingAtEveryStopPointGivesTheSameOutputAsNeverStopping) {
  ScriptedDocument straight(MixedBody());
  straight.ReadToEnd();
  ASSERT_TRUE(straight.Ended());
  // Guards against a script that shrinks until the comparison below says little.
  EXPECT_EQ(straight.host->calls.size() > 20, true);

  ScriptedDocument stepped(MixedBody());
  stepped.host->StopAtEveryStopPoint();
  const int calls = stepped.ReadToEnd();
  // Each stop point ends one read, and one more read is needed to get from the last of them to the
  // end of data.
  EXPECT_EQ(calls, straight.host->StopPoints() + 1);
  // Equal logs show that no call is lost or repeated at the seams between reads.
  EXPECT_EQ(stepped.host->Log(), straight.host->Log());
}

TEST(BodyText, RestoringAnEarlierPositionRepeatsWhatFollowedIt) {
  ScriptedDocument doc(MixedBody());
  doc.host->StopAtEveryStopPoint();
  std::vector<VwSaveData> blocks;
  std::vector<std::size_t> marks;  // host calls made before each block
  // The starting position goes in with mark 0, so that blocks[i] and marks[i] belong together: the
  // saved position and the number of host calls made before it was saved.
  blocks.push_back(doc.Save());
  marks.push_back(0);
  // The limit ends the loop if a read makes no progress; without it such a fault would hang the
  // test.
  while (!doc.Ended() && blocks.size() < 1000) {
    doc.Read();
    blocks.push_back(doc.Save());
    marks.push_back(doc.host->calls.size());
  }
  // Taken before the loop below, whose Clear empties the host's record. The marks count calls and
  // are used as indexes into this log, which works because each call gives one entry.
  const std::vector<std::string> full = doc.host->Log();

  // The last block is left out. It was saved at the end of data, where a further read reports the
  // end once more, while the rest of the log after its mark is empty.
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    doc.host->Clear();
    doc.Restore(blocks[i]);
    // Replaces the answer that stops at every stop point, so that a single read runs from the
    // restored position to the end.
    doc.host->stop_answer = [](int) { return 0; };
    doc.Read();
    // What the first pass sent after this block was saved. Blocks are restored from the earliest
    // on, although the reader has by then been at the end of the document, so each restore has to
    // move it backwards.
    const std::vector<std::string> expected(full.begin() + marks[i],
                                            full.end());
    EXPECT_EQ(doc.host->Log(), expected);
  }
}

}  // namespace
}  // namespace pages
