// Property emission, the property element reader and the metadata
// dispatcher.
#include "properties/properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/xml_reader.h"
#include "support/events.h"
#include "support/expected_calls.h"
#include "support/failing_heap.h"
#include "support/scripted_document.h"
#include "tag_maps.h"

namespace pages {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::End;
using testing::JoinCalls;
using testing::JoinTokens;
using testing::NamedProperty;
using testing::NumberedProperty;
using testing::ScriptedDocument;
using testing::Start;
using testing::StringElement;
using testing::StringStart;
using testing::XmlToken;

// Checks how text properties travel from the XML reader to the host. EmitProperty turns one value
// into host calls, ReadPropertyElement finds the strings of one property element and emits them,
// and DispatchMetadataTag picks the number or name for an element and starts its reading. Tests
// script tokens or host behaviour in a ScriptedDocument, run one of the three, and compare the
// status, the host's call log or the reader's position. Wide gives a view that owns nothing, so
// the string behind it must live until the call returns.
WideText Wide(const std::u16string& s) {
  return WideText{reinterpret_cast<const uint16_t*>(s.data()), s.size()};
}

TEST(EmitProperty, NumberedFormSendsTheIdAndTheValue) {
  ScriptedDocument doc;
  EmitProperty(Wide(u""), 6, Wide(u"Apache tika"), *doc.proc);
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(NumberedProperty(6, "Apache tika")));
  EXPECT_TRUE(doc.host->AllCallsWellFormed());
  // The open call passes the address of a variable that the host may write to, so it must not be
  // null even in the numbered form.
  EXPECT_NE(doc.host->calls[0].address, nullptr);
}

TEST(EmitProperty, NamedFormEnclosesTheNameAndNeverSendsTheId) {
  // A name that is not empty decides the form by itself: with -1, 6, 500 or 0 as the id the log
  // has to be the same.
  for (int32_t id : {-1, 6, 500, 0}) {
    SCOPED_TRACE(id);
    ScriptedDocument doc;
    EmitProperty(Wide(u"copyright"), id, Wide(u"(c)"), *doc.proc);
    EXPECT_THAT(doc.host->Log(),
                ElementsAreArray(NamedProperty("copyright", "(c)")));
    EXPECT_TRUE(doc.host->AllCallsWellFormed());
    // Both opens name the same variable.
    EXPECT_EQ(doc.host->calls[0].address, doc.host->calls[1].address);
  }
}

TEST(EmitProperty, TheNameGoesOutUnderTheNumberTheHostLeftInTheVariable) {
  ScriptedDocument doc;
  // Plays a host that assigns its own number while the property is being opened.
  doc.host->on_item_open = [](uint32_t code, int32_t* variable) {
    if (code == PAGES_ITEM_PROPERTY) *variable = 777;
  };
  EmitProperty(Wide(u"copyright"), -1, Wide(u"v"), *doc.proc);
  ASSERT_GE(doc.host->calls.size(), 2u);
  EXPECT_EQ(testing::FormatCall(doc.host->calls[0]),
            "49(a0010004,500,var=500)");
  // The log shows the variable as it was on entry to a call. The first open carries 500, the host
  // then writes 777, and the second open must read the variable again and send 777 as its number.
  EXPECT_EQ(testing::FormatCall(doc.host->calls[1]),
            "49(201c0000,777,var=777)");
}

// The text call is made once even for zero units, so the host still sees a complete property.
// Leaving out empty values is the job of ReadPropertyElement, not of EmitProperty.
TEST(EmitProperty, AnEmptyTextStillGivesItsTwoCalls) {
  ScriptedDocument doc;
  EmitProperty(Wide(u""), 1, Wide(u""), *doc.proc);
  EXPECT_THAT(doc.host->Log(),
              ElementsAre("49(a0010004,1,var=1)", "90(14b00000)",
                          "129(\"\",0,14b00000)", "50(a0010004,-1)"));
}

// Texts too long for one count go out whole, in runs of at most 65,535
// units after their one charset call; shorter ones in one call.
TEST(EmitProperty, LongTextsArriveWholeInConsecutiveRuns) {
  struct Case {
    std::size_t length;
    std::vector<int64_t> runs;
  };
  // The lengths stand on both sides of the limit. 65,536 leaves a run of one unit, 131,070 is
  // exactly two full runs with no empty third, and 200,000 is 3 * 65,535 + 3,395.
  const Case kCases[] = {
      {65535, {65535}},
      {65536, {65535, 1}},
      {131070, {65535, 65535}},
      {200000, {65535, 65535, 65535, 3395}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    std::u16string value(c.length, u'v');
    // Cycling through the alphabet makes a lost, repeated or swapped run visible. 65,535 is not a
    // multiple of 26, so the second run starts at another letter than the first.
    for (std::size_t i = 0; i < value.size(); ++i)
      value[i] = static_cast<char16_t>(u'a' + i % 26);
    ScriptedDocument doc;
    EmitProperty(Wide(u""), 1, Wide(value), *doc.proc);
    std::vector<int64_t> runs;
    int charsets = 0;
    for (const auto& call : doc.host->calls) {
      // The first argument of call 129 is the number of units in that run.
      if (call.id == 129) runs.push_back(call.args[0]);
      if (call.id == 90) ++charsets;
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(charsets, 1);
    EXPECT_TRUE(doc.host->Text() == value);
    // The close comes after the last run, not between runs.
    EXPECT_EQ(doc.host->calls.back().id, 50);
  }
}

// A heap that refuses a buffer loses nothing: the host gets the very same
// calls, the text sent from the caller's units.
TEST(EmitProperty, AFullHeapStillSendsTheWholeValue) {
  // A named value needs two buffers, one for the name and one for the value, so 1 and 2 refuse
  // each of them in turn.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    ScriptedDocument doc;
    testing::ResetHeapCounters();
    testing::FailAllocationAfter(failing);
    EmitProperty(Wide(u"copyright"), -1, Wide(u"(c)"), *doc.proc);
    EXPECT_THAT(doc.host->Log(),
                ElementsAreArray(NamedProperty("copyright", "(c)")));
    EXPECT_TRUE(doc.host->AllCallsWellFormed());
    EXPECT_EQ(testing::OutstandingAllocations(), 0);
  }
}

// A long value is copied one run at a time through one buffer of a run's
// size, never whole: its largest allocation is 65,535 units.
TEST(EmitProperty, ALongValueTakesOneRunsBufferNotACopyOfItsSize) {
  std::u16string value(300000, u'x');
  for (std::size_t i = 0; i < value.size(); ++i)
    value[i] = static_cast<char16_t>(u'a' + i % 26);
  ScriptedDocument doc;
  testing::ResetHeapCounters();
  testing::LogHeapEvents(true);
  // The event log is shared and may already hold entries, so only what is added after this point
  // is compared.
  const std::size_t events_before = testing::Events().size();
  EmitProperty(Wide(u""), 6, Wide(value), *doc.proc);
  testing::LogHeapEvents(false);
  std::vector<std::string> heap(
      testing::Events().begin() + static_cast<std::ptrdiff_t>(events_before),
      testing::Events().end());
  // 131,070 bytes are 65,535 units of two bytes. The 300,000 units go out in five runs through
  // this one buffer; a full copy would show as 600,000 bytes.
  EXPECT_THAT(heap, ElementsAre("alloc 131070", "free"));
  EXPECT_TRUE(doc.host->Text() == value);
  EXPECT_EQ(testing::OutstandingAllocations(), 0);
}

// The structure starts zeroed and strncpy stops one byte short of the array, so the name stays
// terminated even when it is cut.
PropertyContext Context(const char* name, int32_t id, VwProc* proc) {
  PropertyContext c{};
  std::strncpy(c.name, name, sizeof c.name - 1);
  c.id = id;
  c.instance = proc;
  return c;
}

TEST(PropertyElement, StringsAtAnyDepthOfArraysAreEmittedInOrder) {
  struct Case {
    const char* name;
    uint32_t element;
    const char* context_name;
    int32_t id;
    std::vector<XmlToken> inside;  // the tokens after the start tag
    std::vector<std::string> log;
  };
  // The empty string in the middle must vanish without ending the array: the third one still has
  // to be emitted.
  std::vector<XmlToken> authors = {Start(kTagSfArray)};
  for (auto v : {u"first", u"", u"third"}) {
    auto s = StringElement(v);
    authors.insert(authors.end(), s.begin(), s.end());
  }
  authors.push_back(End(kTagSfArray));

  // Two strings lie two arrays deep and k3 follows outside them, which shows that leaving the
  // arrays does not end the reading of the element.
  std::vector<XmlToken> keywords = {Start(kTagSfArray), Start(kTagSfArray)};
  for (auto v : {u"k1", u"k2"}) {
    auto s = StringElement(v);
    keywords.insert(keywords.end(), s.begin(), s.end());
  }
  keywords.insert(keywords.end(), {End(kTagSfArray), End(kTagSfArray)});
  auto k3 = StringElement(u"k3");
  keywords.insert(keywords.end(), k3.begin(), k3.end());

  // A child that is neither an array nor a string is skipped with its contents, so the string in
  // it never reaches the host, while the one after it does.
  std::vector<XmlToken> other_child = {Start(kTagSfSection)};
  auto hidden = StringElement(u"hidden");
  other_child.insert(other_child.end(), hidden.begin(), hidden.end());
  other_child.push_back(End(kTagSfSection));
  auto visible = StringElement(u"seen");
  other_child.insert(other_child.end(), visible.begin(), visible.end());

  XmlToken no_value = Start(kTagSfString);  // no sfa:string at all
  XmlToken zero_length = StringStart(u"z");
  // The attribute is found here but reports no characters. Together with no_value this covers both
  // ways a string can have nothing to send.
  zero_length.attribute_length = 0;

  const Case kCases[] = {
      {"a title with one string", kTagSfTitle, "", 6,
       StringElement(u"Apache tika"), NumberedProperty(6, "Apache tika")},
      {"authors: an array of three, the second empty", kTagSfAuthors, "", 4,
       authors,
       JoinCalls({NumberedProperty(4, "first"), NumberedProperty(4, "third")})},
      {"keywords in nested arrays", kTagSfKeywords, "", 2, keywords,
       JoinCalls({NumberedProperty(2, "k1"), NumberedProperty(2, "k2"),
                  NumberedProperty(2, "k3")})},
      {"a string inside another child is not emitted", kTagSfComment, "", 1,
       other_child, NumberedProperty(1, "seen")},
      {"every copyright string is named", kTagSfCopyright, "copyright", -1,
       JoinTokens({StringElement(u"(c)"), StringElement(u"2009")}),
       JoinCalls({NamedProperty("copyright", "(c)"),
                  NamedProperty("copyright", "2009")})},
      {"no children", kTagSfProjects, "", 39, {}, {}},
      {"strings without a value or with a length of 0",
       kTagSfTitle,
       "",
       6,
       {no_value, End(kTagSfString), zero_length, End(kTagSfString)},
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<XmlToken> tokens = c.inside;
    tokens.push_back(End(c.element));
    // A marker behind the element. If reading stopped too early or ran on too far, the next token
    // would not be this one.
    tokens.push_back(Start(kTagSfTextStorage));
    ScriptedDocument doc(tokens);
    EXPECT_EQ(
        ReadPropertyElement(c.element, Context(c.context_name, c.id, doc.proc)),
        0);
    EXPECT_THAT(doc.host->Log(), ElementsAreArray(c.log));
    // The reader stands right after the element's end tag.
    EXPECT_EQ(doc.tokens_at(doc.reader.position()), "start 120");
  }
}

TEST(PropertyElement, ItsOwnStartTagInsideItEndsReadingWithMinus105) {
  std::vector<XmlToken> tokens = StringElement(u"before");
  tokens.push_back(Start(kTagSfTitle));
  tokens.push_back(End(kTagSfTitle));
  tokens.push_back(End(kTagSfTitle));
  ScriptedDocument doc(tokens);
  // The value read before the nested start tag has already gone out and is not taken back; only
  // the reading ends.
  EXPECT_EQ(ReadPropertyElement(kTagSfTitle, Context("", 6, doc.proc)), -105);
  EXPECT_THAT(doc.host->Log(), ElementsAreArray(NumberedProperty(6, "before")));
}

TEST(PropertyElement, AFailingLookupEndsReadingWithItsStatusWithoutASkip) {
  XmlToken bad = StringStart(u"x");
  bad.attribute_status = -160;
  ScriptedDocument doc({bad, End(kTagSfString), End(kTagSfTitle)});
  EXPECT_EQ(ReadPropertyElement(kTagSfTitle, Context("", 6, doc.proc)), -160);
  EXPECT_TRUE(doc.host->calls.empty());
  // The attribute lookup is the reader's last call, so the string element is not skipped once its
  // lookup has failed.
  EXPECT_EQ(doc.reader.calls.back(), "Attribute 100 string");
}

TEST(PropertyElement, ReaderStatusesArePassedOnUnchanged) {
  XmlToken failing_skip = Start(kTagSfSection);
  failing_skip.skip_status = -141;
  XmlToken failing_string_skip = StringStart(u"sent");
  failing_string_skip.skip_status = -142;
  struct Case {
    const char* name;
    std::vector<XmlToken> tokens;
    int16_t status;
    std::size_t emitted_calls;
  };
  // The statuses come from three places: reading the next tag, skipping a foreign child and
  // skipping a string. In the last case the value precedes the skip, so its four calls (open,
  // charset, text, close) are already made when -142 comes back.
  const Case kCases[] = {
      {"a failing read", {testing::Status(-150)}, -150, 0},
      {"end of data inside the element", {}, -101, 0},
      {"a failing skip of another child", {failing_skip}, -141, 0},
      {"a failing skip of a string, after its value went out",
       {failing_string_skip},
       -142,
       4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedDocument doc(c.tokens);
    EXPECT_EQ(ReadPropertyElement(kTagSfTitle, Context("", 6, doc.proc)),
              c.status);
    EXPECT_EQ(doc.host->calls.size(), c.emitted_calls);
  }
}

TEST(PropertyElement, AFullHeapWhileTheStringsAreBuiltLosesNoValue) {
  // Allocations per named value: the buffers of the name and the value in
  // emission. Failing either still sends both values whole.
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    std::vector<XmlToken> tokens = StringElement(u"first");
    auto second = StringElement(u"second");
    tokens.insert(tokens.end(), second.begin(), second.end());
    tokens.push_back(End(kTagSfCopyright));
    ScriptedDocument doc(tokens);
    testing::ResetHeapCounters();
    // Two values with two buffers each make four allocations. 1 and 2 hit the first value, 3 and 4
    // the second.
    testing::FailAllocationAfter(failing);
    EXPECT_EQ(ReadPropertyElement(kTagSfCopyright,
                                  Context("copyright", -1, doc.proc)),
              0);
    EXPECT_THAT(
        doc.host->Log(),
        ElementsAreArray(JoinCalls({NamedProperty("copyright", "first"),
                                    NamedProperty("copyright", "second")})));
    EXPECT_EQ(testing::OutstandingAllocations(), 0);
  }
}

// Takes one tag from the reader, which moves the position past it. DispatchMetadataTag expects
// this state, because it reads on from behind the tag it is given.
TagInfo ReadTag(ScriptedDocument& doc) {
  TagInfo tag{};
  uint32_t second = 0;
  EXPECT_EQ(UTXMLReadNextTag(doc.proc->reader_state, &tag, &second), 0);
  return tag;
}

TEST(MetadataDispatch, TheEndOfTheBlockSetsTheFlagAndSkipsNothing) {
  ScriptedDocument doc({End(kTagSfMetadata)});
  const TagInfo tag = ReadTag(doc);
  // Counted after the tag was read, so any further reader call made by the dispatcher would change
  // the number.
  const std::size_t before = doc.reader.calls.size();
  bool done = false;
  EXPECT_EQ(DispatchMetadataTag(tag, done, *doc.proc), 0);
  EXPECT_TRUE(done);
  EXPECT_EQ(doc.reader.calls.size(), before);
}

TEST(MetadataDispatch, ANestedMetadataStartGivesMinus105AndLeavesTheFlag) {
  ScriptedDocument doc({Start(kTagSfMetadata), End(kTagSfMetadata)});
  const TagInfo tag = ReadTag(doc);
  // Both starting values are tried, because a dispatcher that wrote the flag would agree with one
  // of them by chance.
  for (bool flag : {false, true}) {
    bool done = flag;
    EXPECT_EQ(DispatchMetadataTag(tag, done, *doc.proc), -105);
    EXPECT_EQ(done, flag);
  }
}

TEST(MetadataDispatch, ElementsOtherThanPropertiesArePassedOverWhole) {
  XmlToken failing = Start(kTagSlDrawables);
  failing.skip_status = -143;
  struct Case {
    const char* name;
    std::vector<XmlToken> tokens;
    int16_t status;
  };
  // None of these is a property element, so the dispatcher skips it whole. Strings count only
  // inside a property element, which is why even the loose one directly in the block sends
  // nothing.
  const Case kCases[] = {
      {"a string directly in the block", StringElement(u"loose"), 0},
      {"an array of strings",
       JoinTokens(
           {JoinTokens({{Start(kTagSfArray)}, StringElement(u"in array")}),
            {End(kTagSfArray)}}),
       0},
      {"an element of another namespace",
       JoinTokens({JoinTokens({{Start(kTagSlDrawables)}, StringElement(u"sl")}),
                   {End(kTagSlDrawables)}}),
       0},
      {"an element no map knows",
       JoinTokens(
           {JoinTokens({{Start(0)}, StringElement(u"unknown")}), {End(0)}}),
       0},
      {"a failing skip", {failing, End(kTagSlDrawables)}, -143},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<XmlToken> tokens = c.tokens;
    tokens.push_back(Start(kTagSfTextStorage));
    ScriptedDocument doc(tokens);
    const TagInfo tag = ReadTag(doc);
    // Starts as true so that the check below proves the dispatcher clears the flag itself, also
    // when the skip fails.
    bool done = true;
    EXPECT_EQ(DispatchMetadataTag(tag, done, *doc.proc), c.status);
    EXPECT_FALSE(done);
    EXPECT_TRUE(doc.host->calls.empty());
    // The marker is reached only when the skip succeeded; a failed one has no promised position.
    if (c.status == 0) {
      EXPECT_EQ(doc.tokens_at(doc.reader.position()), "start 120");
    }
  }
}

TEST(MetadataDispatch, EachPropertyElementGoesOutUnderItsNumberOrName) {
  struct Case {
    uint32_t element;
    std::vector<std::string> log;
  };
  const Case kCases[] = {
      {kTagSfAuthors, NumberedProperty(4, "v")},
      {kTagSfComment, NumberedProperty(1, "v")},
      {kTagSfCopyright, NamedProperty("copyright", "v")},
      {kTagSfKeywords, NumberedProperty(2, "v")},
      {kTagSfProjects, NumberedProperty(39, "v")},
      {kTagSfTitle, NumberedProperty(6, "v")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.element);
    std::vector<XmlToken> tokens = {Start(c.element)};
    auto s = StringElement(u"v");
    tokens.insert(tokens.end(), s.begin(), s.end());
    tokens.push_back(End(c.element));
    ScriptedDocument doc(tokens);
    const TagInfo tag = ReadTag(doc);
    bool done = false;
    EXPECT_EQ(DispatchMetadataTag(tag, done, *doc.proc), 0);
    EXPECT_FALSE(done);
    EXPECT_THAT(doc.host->Log(), ElementsAreArray(c.log));
  }
}

// A property element is read from whatever tag of it the loop hands over:
// its end-tag flag is not looked at.
TEST(MetadataDispatch, AStrayEndTagOfAPropertyElementStartsItsReading) {
  std::vector<XmlToken> tokens = {End(kTagSfComment)};
  auto s = StringElement(u"c");
  tokens.insert(tokens.end(), s.begin(), s.end());
  // The stray end tag at the front was taken as the element's opening, so this one closes it.
  tokens.push_back(End(kTagSfComment));
  tokens.push_back(Start(kTagSfTextStorage));
  ScriptedDocument doc(tokens);
  const TagInfo tag = ReadTag(doc);
  bool done = false;
  EXPECT_EQ(DispatchMetadataTag(tag, done, *doc.proc), 0);
  EXPECT_FALSE(done);
  EXPECT_THAT(doc.host->Log(), ElementsAreArray(NumberedProperty(1, "c")));
  EXPECT_EQ(doc.tokens_at(doc.reader.position()), "start 120");
}

// Repeated elements are neither merged nor dropped; the host receives both in document order.
TEST(MetadataDispatch, TwoTitlesGiveTwoTitleProperties) {
  std::vector<XmlToken> tokens;
  for (auto v : {u"one", u"two"}) {
    tokens.push_back(Start(kTagSfTitle));
    auto s = StringElement(v);
    tokens.insert(tokens.end(), s.begin(), s.end());
    tokens.push_back(End(kTagSfTitle));
  }
  ScriptedDocument doc(tokens);
  bool done = false;
  for (int i = 0; i < 2; ++i) {
    // The first dispatch reads through the end tag of its title, so the second pass finds the next
    // title's start tag here.
    const TagInfo tag = ReadTag(doc);
    EXPECT_EQ(DispatchMetadataTag(tag, done, *doc.proc), 0);
  }
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(JoinCalls(
                  {NumberedProperty(6, "one"), NumberedProperty(6, "two")})));
}

}  // namespace
}  // namespace pages
