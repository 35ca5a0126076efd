// Section start and the front-matter scan over the scripted reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/entry_points.h"
#include "support/expected_calls.h"
#include "support/scripted_document.h"
#include "tag_maps.h"

namespace pages {
namespace {

using testing::Element;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Empty;
using testing::End;
using testing::JoinCalls;
using testing::JoinTokens;
using testing::NumberedProperty;
using testing::ScriptedDocument;
using testing::SectionAnnouncement;
using testing::Start;
using testing::Status;
using testing::StringElement;
using testing::Text;
using testing::XmlToken;

// The token the body text reader will read first.
std::size_t BodyStart(const ScriptedDocument& doc) {
  // The position counts the tokens already taken, so it is also the index of the next one in the
  // script.
  return doc.reader.position();
}

TEST(SectionStart, PassesOverFrontMatterReadsMetadataAndStopsAfterIt) {
  const auto tokens = JoinTokens({
      {Start(kTagSlDocument)},
      // Passed over whole: nothing inside reaches the filter.
      Element(kTagSlStylesheet,
              JoinTokens({Element(kTagSfTitle, StringElement(u"not a title")),
                          {Text(u"style text")}})),
      Element(
          kTagSfMetadata,
          JoinTokens({Element(kTagSfTitle, StringElement(u"T")),
                      Element(kTagSfAuthors,
                              Element(kTagSfArray,
                                      JoinTokens({StringElement(u"A1"),
                                                  StringElement(u"A2")})))})),
      {Start(kTagSlDrawables)},  // the body starts here
      {End(kTagSlDrawables)},
      Element(kTagSfTextStorage, {Text(u"body")}),
  });
  ScriptedDocument doc(tokens);
  EXPECT_EQ(VwStreamSection(doc.package.file(), doc.proc), 0);
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(JoinCalls(
                  {SectionAnnouncement(), NumberedProperty(6, "T"),
                   NumberedProperty(4, "A1"), NumberedProperty(4, "A2")})));
  EXPECT_EQ(doc.proc->save.front_matter_done, 1);
  // The scan ended with the metadata block and took nothing after it, so the start of sl:drawables
  // is still unread.
  EXPECT_EQ(doc.tokens_at(BodyStart(doc)), "start 502");
  // The reader's state is fetched last, after all reading, so the saved position is the one from
  // which the body goes on.
  EXPECT_EQ(doc.reader.calls.back(), "GetState");
  EXPECT_TRUE(doc.host->AllCallsWellFormed());

  // The body reader starts right after the metadata end tag.
  doc.host->Clear();
  // Makes the host ask for a stop at the first chance, which limits the next read to a small,
  // checkable step.
  doc.host->StopAtEveryStopPoint();
  doc.Read();
  EXPECT_THAT(doc.host->Log(), ElementsAre("5(11,0)"));
  // One token was taken, the start tag of sl:drawables, and reading stopped before its end tag.
  EXPECT_EQ(doc.tokens_at(BodyStart(doc)), "end 502");
}

TEST(SectionStart, WithoutMetadataTheScanStopsInsideTheFirstBodyElement) {
  // Any of these three elements ends the front matter. Unlike after metadata, the start tag itself
  // has been consumed by then, so the body reader begins with the element's content.
  for (uint32_t stop : {kTagSfTextStorage, kTagSfHeaders, kTagSfFooters}) {
    SCOPED_TRACE(stop);
    const auto tokens = JoinTokens({
        {Start(kTagSlDocument)},
        Empty(kTagSlPublicationInfo),
        Element(0, {Text(u"unknown element")}),  // no map knows it
        Element(stop, {Text(u"first body text")}),
        // Too late to be read as properties.
        Element(kTagSfMetadata, Element(kTagSfTitle, StringElement(u"late"))),
        {End(kTagSlDocument)},
    });
    ScriptedDocument doc(tokens);
    doc.Section();
    EXPECT_THAT(doc.host->Log(), ElementsAreArray(SectionAnnouncement()));
    EXPECT_EQ(doc.proc->save.front_matter_done, 1);
    doc.host->Clear();
    doc.host->StopAtEveryStopPoint();
    // The first thing read is the text inside the stop element, which would be lost if the scan
    // skipped that element.
    doc.Read();
    EXPECT_THAT(doc.host->Log(),
                ElementsAre("129(\"first body text\",15,14b00000)", "5(11,0)"));
  }
}

// The scan goes by the TagId alone: an end tag means what its start tag
// would.
TEST(SectionStart, TheScanDoesNotLookAtTheEndTagFlag) {
  struct Case {
    const char* name;
    std::vector<XmlToken> tokens;
    std::vector<std::string> log;
    std::size_t body_starts_at;
  };
  // The positions follow from counting tokens. In the second case two document starts, the two
  // tags of sl:drawables, one document end and the footers start make 6. In the third, the stray
  // end tag opens the metadata loop, the title takes four tokens and the block's end is the
  // seventh.
  const Case kCases[] = {
      {"a stray end tag of a stop element ends the scan",
       {Start(kTagSlDocument), End(kTagSfHeaders), Start(kTagSfP)},
       SectionAnnouncement(),
       2},
      {"the tags of a nested sl:document are both passed",
       JoinTokens({{Start(kTagSlDocument), Start(kTagSlDocument)},
                   Empty(kTagSlDrawables),
                   {End(kTagSlDocument), Start(kTagSfFooters)}}),
       SectionAnnouncement(), 6},
      {"a stray end tag of sf:metadata starts the metadata loop",
       JoinTokens({{Start(kTagSlDocument), End(kTagSfMetadata)},
                   Element(kTagSfTitle, StringElement(u"T")),
                   {End(kTagSfMetadata), Start(kTagSfP)}}),
       JoinCalls({SectionAnnouncement(), NumberedProperty(6, "T")}), 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedDocument doc(c.tokens);
    doc.Section();
    EXPECT_THAT(doc.host->Log(), ElementsAreArray(c.log));
    EXPECT_EQ(doc.proc->save.front_matter_done, 1);
    EXPECT_EQ(BodyStart(doc), c.body_starts_at);
  }
}

// Only metadata reached directly by the scan counts. Here the skip of the outer element swallows
// it, and the scan goes on to the text storage, which sets the flag.
TEST(SectionStart, MetadataNestedInAnotherChildIsPassedOverWithIt) {
  const auto tokens = JoinTokens({
      {Start(kTagSlDocument)},
      Element(kTagSlSectionPrototypes,
              Element(kTagSfMetadata,
                      Element(kTagSfTitle, StringElement(u"hidden")))),
      Element(kTagSfTextStorage, {}),
  });
  ScriptedDocument doc(tokens);
  doc.Section();
  EXPECT_THAT(doc.host->Log(), ElementsAreArray(SectionAnnouncement()));
  EXPECT_EQ(doc.proc->save.front_matter_done, 1);
}

TEST(SectionStart, ASecondCallOnlyAnnouncesAndKeepsThePosition) {
  const auto tokens = JoinTokens(
      {{Start(kTagSlDocument)}, Element(kTagSfTextStorage, {Text(u"x")})});
  ScriptedDocument doc(tokens);
  doc.Section();
  // Taken after the first call as the reference: with the flag set, a second call must leave the
  // whole position block the same, byte for byte.
  const VwSaveData first = doc.Save();
  // Marks where the second call's reader calls begin in the log.
  const std::size_t reads = doc.reader.calls.size();
  doc.host->Clear();
  doc.Section();
  EXPECT_THAT(doc.host->Log(), ElementsAreArray(SectionAnnouncement()));
  const VwSaveData second = doc.Save();
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  // Only restore and save: no tag was read.
  EXPECT_THAT(std::vector<std::string>(doc.reader.calls.begin() + reads,
                                       doc.reader.calls.end()),
              ElementsAre("Restore", "GetState"));
}

// Ways the scan ends with the flag clear: the call still answers 0 and
// reports nothing, and the position reached is saved.
TEST(SectionStart, ScanEndsWithTheFlagClearOnAnyReaderStatus) {
  XmlToken failing_skip = Start(kTagSlStylesheet);
  failing_skip.skip_status = -140;
  struct Case {
    const char* name;
    std::vector<XmlToken> tokens;
    std::size_t stops_at;  // the token reading stands at afterwards
  };
  // Each expected position includes the token that ended the scan: a loose text, a failing read or
  // the start tag whose skip failed all count as taken. The foreign root covers four tokens, and
  // the text storage inside it does not act as a stop element, because it is skipped with its
  // parent.
  const Case kCases[] = {
      {"document ends before any stop element",
       JoinTokens({{Start(kTagSlDocument)},
                   Empty(kTagSlDrawables),
                   {End(kTagSlDocument)}}),
       4},
      {"content directly in sl:document",
       {Start(kTagSlDocument), Text(u"loose"), Start(kTagSfTextStorage)},
       2},
      {"a root that is not sl:document is passed over whole",
       JoinTokens({Element(kTagSfSection, Element(kTagSfTextStorage, {}))}), 4},
      {"a failing read", {Start(kTagSlDocument), Status(-150)}, 2},
      {"a failing skip",
       {Start(kTagSlDocument), failing_skip, End(kTagSlStylesheet)},
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedDocument doc(c.tokens);
    EXPECT_EQ(VwStreamSection(doc.package.file(), doc.proc), 0);
    EXPECT_THAT(doc.host->Log(), ElementsAreArray(SectionAnnouncement()));
    // A clear flag tells the next call to go on scanning instead of only announcing the section.
    EXPECT_EQ(doc.proc->save.front_matter_done, 0);
    EXPECT_EQ(doc.reader.position(), c.stops_at);
    // The position is saved even when the scan failed; without that a later call could not go on
    // from there.
    EXPECT_EQ(doc.reader.calls.back(), "GetState");
  }
}

TEST(SectionStart, AnInterruptedScanIsTakenUpWhereItStopped) {
  const auto tokens = JoinTokens({
      {Start(kTagSlDocument), Status(-150)},
      Element(kTagSfMetadata, Element(kTagSfTitle, StringElement(u"T"))),
      {Start(kTagSfTextStorage)},
  });
  ScriptedDocument doc(tokens);
  doc.Section();
  EXPECT_EQ(doc.proc->save.front_matter_done, 0);
  doc.host->Clear();
  // The saved position lies behind the failing read, so this call begins at the metadata start
  // tag. It needs neither the root's start tag nor any other token before it.
  doc.Section();
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(JoinCalls(
                  {SectionAnnouncement(), NumberedProperty(6, "T")})));
  EXPECT_EQ(doc.proc->save.front_matter_done, 1);
}

// The inner start tag makes the dispatcher answer -105, which ends the block. The comment before
// it has gone out and the title after it is never read. The section call still answers 0, and the
// flag is set although the block ended early.
TEST(SectionStart, ANestedMetadataStartEndsTheBlockWithTheFlagSet) {
  const auto tokens = JoinTokens({
      {Start(kTagSlDocument), Start(kTagSfMetadata)},
      Element(kTagSfComment, StringElement(u"kept")),
      {Start(kTagSfMetadata)},
      Element(kTagSfTitle, StringElement(u"never")),
      {End(kTagSfMetadata), End(kTagSfMetadata)},
  });
  ScriptedDocument doc(tokens);
  EXPECT_EQ(VwStreamSection(doc.package.file(), doc.proc), 0);
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(JoinCalls(
                  {SectionAnnouncement(), NumberedProperty(1, "kept")})));
  EXPECT_EQ(doc.proc->save.front_matter_done, 1);
}

TEST(SectionStart, AFailureInsideAPropertyEndsTheBlockWithTheFlagSet) {
  XmlToken bad = testing::StringStart(u"x");
  // The lookup of the keyword's value fails, so the keywords send nothing and the comment after
  // them is not reached.
  bad.attribute_status = -160;
  const auto tokens = JoinTokens({
      {Start(kTagSlDocument), Start(kTagSfMetadata)},
      Element(kTagSfTitle, StringElement(u"first")),
      {Start(kTagSfKeywords), bad, End(kTagSfString), End(kTagSfKeywords)},
      Element(kTagSfComment, StringElement(u"after")),
      {End(kTagSfMetadata)},
  });
  ScriptedDocument doc(tokens);
  doc.Section();
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(JoinCalls(
                  {SectionAnnouncement(), NumberedProperty(6, "first")})));
  // A failure inside the metadata block still finishes the front matter, whereas a failure in the
  // scan around it leaves the flag clear. The block is therefore not read a second time and the
  // first title is not sent twice.
  EXPECT_EQ(doc.proc->save.front_matter_done, 1);
}

TEST(SectionStart, AZeroPositionBlockBringsTheScanBack) {
  const auto tokens = JoinTokens({
      {Start(kTagSlDocument)},
      Element(kTagSfMetadata, Element(kTagSfTitle, StringElement(u"T"))),
      {Start(kTagSfTextStorage)},
  });
  ScriptedDocument doc(tokens);
  doc.Section();
  doc.host->Clear();
  VwSaveData zero{};
  // An all-zero block has the flag clear and stands for the start of the document, so the scan
  // runs again from the first token and the title goes out once more.
  doc.Restore(zero);
  doc.Section();
  EXPECT_THAT(doc.host->Log(),
              ElementsAreArray(JoinCalls(
                  {SectionAnnouncement(), NumberedProperty(6, "T")})));
}

}  // namespace
}  // namespace pages
