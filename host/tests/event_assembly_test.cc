// The event assembly, driven through the registered output routines with
// the calls the filter makes, in the order it makes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/event_assembler.h"
#include "host/output_routines.h"
#include "pages_abi.h"

namespace pages::host {
namespace {

// Writes every event as one short line: P id name=value, T text (G for
// ghost), B (line break, b for ghost), E (paragraph end).
class Recorder : public DocumentConsumer {
 public:
  void OnProperty(const Property& p) override {
    events.push_back("P " + std::to_string(p.id) +
                     (p.named ? " " + p.name : "") + "=" + p.value);
  }
  // One call gives one event and neighbours are not joined, so the expected lists also check how
  // the session splits text into pieces.
  void OnText(std::string_view t, bool ghost) override {
    events.push_back(std::string(ghost ? "G " : "T ") + std::string(t));
  }
  void OnLineBreak(bool ghost) override { events.push_back(ghost ? "b" : "B"); }
  void OnParagraphEnd() override { events.push_back("E"); }
  std::vector<std::string> events;
};

// Plays the filter's side against one session.
class FakeFilter {
 public:
  // The two user values are how a routine finds its session. They go along with the calls below,
  // and a pair of zeros reaches no session.
  explicit FakeFilter(RoutineSession& s)
      : r_(RegisteredRoutines()), u1_(s.user1()), u2_(s.user2()) {}
  int32_t StopPoint() { return r_.brk(kBreakStopPoint, 0, u1_, u2_); }
  void Text(const std::u16string& text) {
    // The count is 16 bits wide, so text of more than 65535 units has to be split by the caller
    // before it comes here.
    r_.text_run(reinterpret_cast<const uint16_t*>(text.data()),
                static_cast<uint16_t>(text.size()), PAGES_CHARSET_UNICODE, u1_,
                u2_);
  }
  // Takes bare UTF-16 units, so a test can send half of a surrogate pair or split one over two
  // runs.
  void Units(const std::vector<uint16_t>& units) {
    r_.text_run(units.data(), static_cast<uint16_t>(units.size()),
                PAGES_CHARSET_UNICODE, u1_, u2_);
  }
  void LineBreak() { r_.brk(kBreakLineBreak, 0, u1_, u2_); }
  void ParagraphEnd() { r_.control(kControlParagraphEnd, u1_, u2_); }
  void Ghost(bool on) {
    r_.attribute(PAGES_ATTRIBUTE_GROUP, PAGES_ATTRIBUTE_GHOST, on ? 1 : 0, 0,
                 u1_, u2_);
    if (!on) return;
  }
  void GhostDone() { r_.control(kControlGhostTextDone, u1_, u2_); }
  void EndOfData() { r_.brk(kBreakEndOfData, 0, u1_, u2_); }
  void Error() { r_.error(PAGES_ERROR_CODE, u1_, u2_); }
  // The sequence of a numbered property, or of a named one when name is set.
  void Property(int32_t number, const std::u16string& name,
                const std::u16string& value) {
    // When a name is set, number is ignored and the shared number of named properties is sent
    // instead.
    int32_t variable = name.empty() ? number : PAGES_NAMED_PROPERTY_NUMBER;
    r_.item_open(PAGES_ITEM_PROPERTY, variable, &variable, u1_, u2_);
    if (!name.empty()) {
      // The nesting tells the two texts apart: what comes while the name item is open is the name,
      // what comes between its close and the property's close is the value.
      r_.item_open(PAGES_ITEM_PROPERTY_NAME, variable, &variable, u1_, u2_);
      r_.charset(PAGES_CHARSET_UNICODE, u1_, u2_);
      Text(name);
      r_.item_close(PAGES_ITEM_PROPERTY_NAME, -1, u1_, u2_);
    }
    r_.charset(PAGES_CHARSET_UNICODE, u1_, u2_);
    Text(value);
    r_.item_close(PAGES_ITEM_PROPERTY, -1, u1_, u2_);
  }
  // Makes three calls, which the observer test relies on: a property sent next starts at index 3
  // of its log.
  void SectionStart() {
    r_.section_start(0, 0, 0, u1_, u2_);
    r_.section_charset(PAGES_CHARSET_UNICODE, 0, 0, u1_, u2_);
    r_.charset(PAGES_CHARSET_UNICODE, u1_, u2_);
  }
  const OutputRoutines& r_;
  uint32_t u1_, u2_;
};

using Events = std::vector<std::string>;

TEST(EventAssembly, ParagraphWithItsClosingLineBreak) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  f.SectionStart();
  EXPECT_EQ(f.StopPoint(), 0);  // after <sf:p>
  f.Text(u"Hello");
  f.StopPoint();
  f.LineBreak();
  f.StopPoint();
  f.ParagraphEnd();
  f.EndOfData();
  session.Finish();
  // Stop points and the end of data leave no event. The paragraph has already been ended, so
  // Finish adds no second "E".
  EXPECT_EQ(rec.events, (Events{"T Hello", "B", "E"}));
  EXPECT_TRUE(session.end_of_data());
  EXPECT_FALSE(session.failed());
}

TEST(EventAssembly, GhostRunsAreMarkedAndBreaksInsideThemToo) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  f.Text(u"Dear ");
  f.Ghost(true);
  f.Text(u"Name");
  f.GhostDone();
  // GhostDone does not end the ghost state. The attribute is on until Ghost(false), so this break
  // is still recorded as "b".
  f.LineBreak();
  f.Ghost(false);
  f.Text(u",");
  f.ParagraphEnd();
  session.Finish();
  EXPECT_EQ(rec.events, (Events{"T Dear ", "G Name", "b", "T ,", "E"}));
}

TEST(EventAssembly, NumberedAndNamedPropertiesInOrder) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  f.SectionStart();
  f.Property(6, u"", u"Apache tika");
  f.Property(500, u"copyright", u"(c)");
  f.Property(4, u"", u"Tika user");
  // A number sent twice gives two events in the order sent; the second author does not replace the
  // first.
  f.Property(4, u"", u"Second author");
  f.StopPoint();
  f.Text(u"Body");
  f.ParagraphEnd();
  session.Finish();
  EXPECT_EQ(rec.events,
            (Events{"P 6=Apache tika", "P 500 copyright=(c)", "P 4=Tika user",
                    "P 4=Second author", "T Body", "E"}));
}

TEST(EventAssembly, SurrogatePairsJoinAcrossTextRunsOnly) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  // "a" goes out as an event of its own while the high half is held back. With 0xDE00 from the
  // next run it makes 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8, and "b"
  // follows in the same event.
  f.Units({'a', 0xD83D});
  f.Units({0xDE00, 'b'});  // the other half in the next run: one character
  f.Units({0xD83D});
  f.Ghost(true);  // not text: the held half cannot be completed
  // A low half with no high half before it becomes U+FFFD by itself, marked ghost because the
  // attribute is on by now. The held high half went out as U+FFFD in plain text.
  f.Units({0xDE00});
  f.Ghost(false);
  f.Units({0xD800});  // a half left at the document's end
  session.Finish();
  // The literal is split before "b" because a hex escape takes in the hex digits that follow it:
  // "\x80b" would be read as one number too large for a char.
  EXPECT_EQ(rec.events, (Events{"T a",
                                "T \xF0\x9F\x98\x80"
                                "b",
                                "T \xEF\xBF\xBD", "G \xEF\xBF\xBD",
                                "T \xEF\xBF\xBD", "E"}));
}

TEST(EventAssembly, FinishHandsOnWhatAFailureLeftOpen) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  int32_t variable = 6;
  // Opened by a direct call, since Property() would also close the item.
  RegisteredRoutines().item_open(PAGES_ITEM_PROPERTY, 6, &variable, f.u1_,
                                 f.u2_);
  f.Text(u"Cut short");
  session.Finish();  // the property's close never came
  // There is no "E" because the text belonged to a property, so no paragraph was begun.
  EXPECT_EQ(rec.events, (Events{"P 6=Cut short"}));

  Recorder rec2;
  RoutineSession session2(&rec2, nullptr);
  FakeFilter f2(session2);
  f2.Text(u"Text before the damage");
  // An error marks the session as failed but keeps the text so far, and Finish still ends its
  // paragraph.
  f2.Error();
  session2.Finish();
  EXPECT_TRUE(session2.failed());
  EXPECT_EQ(rec2.events, (Events{"T Text before the damage", "E"}));
  f2.Text(u"after the end");  // ignored once finished
  EXPECT_EQ(rec2.events.size(), 2u);
}

TEST(EventAssembly,
     IgnoresCallsThatNameNoSessionAndForeignAttributesAndCharsets) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  const OutputRoutines& r = RegisteredRoutines();
  const uint16_t units[] = {'x'};
  // Text without a session is not counted as a loss of this one, or the message at the end would
  // speak of a further loss.
  EXPECT_EQ(r.text_run(units, 1, PAGES_CHARSET_UNICODE, 0, 0), 0);
  EXPECT_EQ(r.brk(kBreakStopPoint, 0, 0, 0), 0);
  // If the group were overlooked, ghost would now be on and the last text would come out as "G
  // plain".
  r.attribute(7, PAGES_ATTRIBUTE_GHOST, 1, 0, f.u1_, f.u2_);  // another group
  r.text_run(units, 1, 0x12345678, f.u1_, f.u2_);  // another character set
  f.Text(u"plain");
  session.Finish();
  EXPECT_EQ(rec.events, (Events{"T plain", "E"}));
  // Text left out is said to be left out.
  EXPECT_EQ(session.LossMessage(),
            "text in a character set this host cannot read was left out");
}

// A property text beyond the 1 MiB limit is cut before a whole character and
// the cut is reported; text within it, or in the body, loses nothing.
TEST(EventAssembly, APropertyCutAtTheLimitIsReportedAsALoss) {
  const size_t limit = EventAssembler::kMaxPropertyTextBytes;
  // 'e' with an accent is two bytes: an odd limit would fall inside one.
  const std::u16string accented(limit / 2 + 1, u'\u00e9');
  // An ASCII character is one byte in UTF-8, so this text fills the limit exactly. The accented
  // one has (limit / 2 + 1) * 2 = limit + 2 bytes, of which limit are kept.
  const std::u16string exact(limit, u'a');
  struct Case {
    const char* name;
    int32_t number;
    std::u16string property_name;
    std::u16string value;
    size_t kept_bytes;
    std::string loss;
  };
  // In the last row the name is cut and not the value, so kept_bytes is the single byte of "v". An
  // empty loss means that nothing may be reported.
  const Case kCases[] = {
      {"a title of exactly the limit", 6, u"", exact, limit, ""},
      {"a title one character over", 6, u"", exact + u"b", limit,
       "the title was cut at 1 MiB"},
      {"an author of two-byte characters", 4, u"", accented, limit,
       "an author was cut at 1 MiB"},
      {"a named property", 500, u"copyright", exact + exact, limit,
       "the property 'copyright' was cut at 1 MiB"},
      {"the name of a named property", 500, exact + u"n", u"v", 1,
       "the name of a property was cut at 1 MiB"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    RoutineSession session(&rec, nullptr);
    FakeFilter f(session);
    int32_t variable = c.property_name.empty() ? c.number : 500;
    const OutputRoutines& r = RegisteredRoutines();
    // Keeps each run within the 16-bit count. 1048576 units go out as 16 runs of 65535 and one of
    // 16, so the limit has to hold for the sum of the runs.
    const auto runs = [&](const std::u16string& text) {
      for (size_t at = 0; at < text.size(); at += 65535)
        f.Text(text.substr(at, 65535));
    };
    r.item_open(PAGES_ITEM_PROPERTY, variable, &variable, f.u1_, f.u2_);
    if (!c.property_name.empty()) {
      r.item_open(PAGES_ITEM_PROPERTY_NAME, variable, &variable, f.u1_, f.u2_);
      runs(c.property_name);
      r.item_close(PAGES_ITEM_PROPERTY_NAME, -1, f.u1_, f.u2_);
    }
    runs(c.value);
    r.item_close(PAGES_ITEM_PROPERTY, -1, f.u1_, f.u2_);
    f.Text(u"Body");
    f.ParagraphEnd();
    session.Finish();
    ASSERT_EQ(rec.events.size(), 3u);
    const std::string& p = rec.events[0];
    // Counts the bytes after the first '=', which works because no property name used here
    // contains one.
    EXPECT_EQ(p.size() - p.find('=') - 1, c.kept_bytes);
    EXPECT_EQ(rec.events[1], "T Body");
    EXPECT_EQ(session.LossMessage(), c.loss);
  }
}

TEST(EventAssembly, EveryLossIsCountedAfterTheFirst) {
  Recorder rec;
  RoutineSession session(&rec, nullptr);
  FakeFilter f(session);
  const uint16_t units[] = {'x'};
  // These three runs and the null pointer below make four losses. The message words the first and
  // counts the other three, whatever their kind.
  for (int i = 0; i < 3; ++i)
    RegisteredRoutines().text_run(units, 1, 0x12345678, f.u1_, f.u2_);
  RegisteredRoutines().text_run(nullptr, 4, PAGES_CHARSET_UNICODE, f.u1_,
                                f.u2_);
  session.Finish();
  EXPECT_EQ(session.LossMessage(),
            "text in a character set this host cannot read was left out "
            "(and text was lost 3 more times)");
}

TEST(EventAssembly, AsksForAStopNowAndThenAndOnlyAtStopPoints) {
  RoutineSession session(nullptr, nullptr);
  FakeFilter f(session);
  int stops = 0;
  int first_stop = 0;
  // The first request comes at call 4096. With the same spacing the second falls on 8192, and a
  // third would need 12288, past the end of the loop.
  for (int i = 1; i <= 10000; ++i) {
    if (f.StopPoint() != 0) {
      if (stops++ == 0) first_stop = i;
    }
  }
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(first_stop, 4096);
  EXPECT_TRUE(session.stop_requested());
  session.ClearStopRequest();
  EXPECT_FALSE(session.stop_requested());
  // 5000 is more than the 4096 calls that led to the first request, so line breaks that counted
  // towards one would show up here as a nonzero answer.
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(RegisteredRoutines().brk(kBreakLineBreak, 0, f.u1_, f.u2_), 0);
  }
}

// The observer sees each call with its arguments and the host's answer.
class CallLog : public CallObserver {
 public:
  void OnCall(const RoutineCall& c) override { calls.push_back(c); }
  std::vector<RoutineCall> calls;
};

TEST(EventAssembly, ObserverSeesEveryCallAsItCame) {
  CallLog log;
  RoutineSession session(nullptr, &log);
  FakeFilter f(session);
  f.SectionStart();
  f.Property(500, u"copyright", u"(c)");
  f.Text(u"Hi");
  f.StopPoint();
  // SectionStart makes calls 0 to 2, the named property 3 to 10, the text run is 11 and the stop
  // point 12.
  ASSERT_EQ(log.calls.size(), 13u);
  EXPECT_EQ(log.calls[0].id, kHostRoutineSectionStart);
  EXPECT_EQ(log.calls[1].id, kHostRoutineSectionCharset);
  EXPECT_EQ(log.calls[1].args[0], PAGES_CHARSET_UNICODE);
  EXPECT_EQ(log.calls[3].id, kHostRoutineItemOpen);
  EXPECT_EQ(log.calls[3].args[0], PAGES_ITEM_PROPERTY);
  EXPECT_TRUE(log.calls[3].has_variable);
  EXPECT_EQ(log.calls[3].variable, 500);
  EXPECT_EQ(log.calls[4].args[0], PAGES_ITEM_PROPERTY_NAME);
  EXPECT_EQ(log.calls[6].id, kHostRoutineTextRun);
  EXPECT_EQ(log.calls[6].count, 9);
  EXPECT_EQ(log.calls[12].id, kHostRoutineBreak);
  EXPECT_EQ(log.calls[12].args[0], static_cast<uint64_t>(kBreakStopPoint));
  EXPECT_EQ(log.calls[12].answer, 0);
}

TEST(EventAssembly, TracingRoutineOfAnUnknownIdReportsToTheCurrentSession) {
  CallLog log;
  RoutineSession session(nullptr, &log);
  using Fn = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  // The four arguments carry no user values that name a session, so the routine depends on the
  // scope set below to find one.
  const auto routine = reinterpret_cast<Fn>(UnknownRoutineFor(77));
  ASSERT_NE(routine, nullptr);
  routine(1, 2, 3, 4);  // no current session: nowhere to report
  EXPECT_TRUE(log.calls.empty());
  {
    CurrentSessionScope scope(session);
    routine(1, 2, 3, 4);
  }
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].id, 77);
  EXPECT_FALSE(log.calls[0].known);
  EXPECT_EQ(log.calls[0].args[3], 4u);
  // Ids outside the range have no routine, so a caller must check for null before the call.
  EXPECT_EQ(UnknownRoutineFor(0), nullptr);
  EXPECT_EQ(UnknownRoutineFor(151), nullptr);
}

}  // namespace
}  // namespace pages::host
