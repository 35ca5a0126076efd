#include "host/writers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pages::host {
namespace {

// Plays a script of events into a writer: "T:text" text, "G:text" ghost
// text, "B" line break, "b" line break in ghost text, "E" paragraph end,
// separated by '|'.
void Play(DocumentConsumer& c, const std::string& script) {
  std::stringstream in(script);
  std::string op;
  while (std::getline(in, op, '|')) {
    if (op.rfind("T:", 0) == 0)
      c.OnText(op.substr(2), false);
    else if (op.rfind("G:", 0) == 0)
      c.OnText(op.substr(2), true);
    else if (op == "B")
      c.OnLineBreak(false);
    else if (op == "b")
      c.OnLineBreak(true);
    else if (op == "E")
      c.OnParagraphEnd();
    else
      ADD_FAILURE() << "bad script step " << op;
  }
}

std::string Text(const std::string& script, bool show_ghost) {
  StringSink sink;
  TextWriter w(sink, show_ghost);
  w.BeginDocument("x.pages");
  Play(w, script);
  w.EndDocument(DocumentOutcome{});
  return sink.text;
}

TEST(TextWriter, LinesFromParagraphsBreaksAndGhostText) {
  struct Case {
    const char* script;
    const char* hidden;  // without --ghost
    const char* shown;   // with --ghost
  } const kCases[] = {
      {"T:Hello|B|E|T:World|B|E", "Hello\nWorld\n", "Hello\nWorld\n"},
      {"T:Hello|E", "Hello\n", "Hello\n"},
      {"T:a|B|T:b|B|E", "a\nb\n", "a\nb\n"},
      {"T:a|B|B|E", "a\n", "a\n"},
      {"T:a|B|B|E|T:b|E", "a\n\nb\n", "a\n\nb\n"},
      {"B|E", "", ""},
      {"E|E", "", ""},
      {"T:a|E|E|T:b|E", "a\n\nb\n", "a\n\nb\n"},
      {"B|T:a|E", "a\n", "a\n"},
      {"T:Dear |G:Name|T:,|B|E", "Dear ,\n", "Dear Name,\n"},
      {"G:Lorem ipsum|B|E|T:Mine|B|E", "Mine\n", "Lorem ipsum\nMine\n"},
      {"G:Lorem|b|G:ipsum|b|E", "", "Lorem\nipsum\n"},
      {"T:one|G:two|b|E", "one\n", "onetwo\n"},
      {"T:Sch\xC3\xB6n|E", "Sch\xC3\xB6n\n", "Sch\xC3\xB6n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Text(c.script, false), c.hidden);
    EXPECT_EQ(Text(c.script, true), c.shown);
  }
}

TEST(TextWriter, SqueezesEmptyLinesAndTrimsBothEnds) {
  struct Case {
    const char* script;
    const char* hidden;  // without --ghost
    const char* shown;   // with --ghost
  } const kCases[] = {
      // Nothing to read: nothing written.
      {"", "", ""},
      {"E|E|B|E|B|B|E", "", ""},
      // Leading empty paragraphs and breaks.
      {"E|E|E|T:a|E", "a\n", "a\n"},
      {"B|B|T:a|E", "a\n", "a\n"},
      {"E|B|B|E|B|T:a|B|T:b|E", "a\nb\n", "a\nb\n"},
      // Runs of empty paragraphs in the middle become one empty line.
      {"T:a|E|E|E|E|E|T:b|E", "a\n\nb\n", "a\n\nb\n"},
      {"T:a|B|E|E|B|E|B|B|E|T:b|B|E", "a\n\nb\n", "a\n\nb\n"},
      // Runs of breaks inside one paragraph, the same.
      {"T:a|B|B|B|B|T:b|E", "a\n\nb\n", "a\n\nb\n"},
      {"T:a|B|B|B|E|E|B|B|T:b|E", "a\n\nb\n", "a\n\nb\n"},
      // Trailing empty paragraphs and breaks: one "\n" after the last text.
      {"T:a|E|E|E", "a\n", "a\n"},
      {"T:a|B|B|B|B|E", "a\n", "a\n"},
      {"T:a|E|B|B|E|E", "a\n", "a\n"},
      {"T:a", "a\n", "a\n"},  // a paragraph never ended still ends its line
      // A line of blanks alone is an empty line, squeezed like one; blanks
      // before or after text on its line stay.
      {"T: |E|E|T:a|E|E|T:\t|E|E|E", "a\n", "a\n"},
      {"T:a|E|T:  |E|T:b|E", "a\n\nb\n", "a\n\nb\n"},
      {"T:a|E|T: \t|T:\xC2\xA0\xE3\x80\x80|B|T:\t|E|T:b|E", "a\n\nb\n",
       "a\n\nb\n"},
      {"T:a|E|T:  |T:x|E|T: b |E", "a\n  x\n b \n", "a\n  x\n b \n"},
      {"T:a|E|T: |G:x|T: |E|T:b|E", "a\n\nb\n", "a\n x \nb\n"},
      {"T:a\n \t \nb|E", "a\n\nb\n", "a\n\nb\n"},
      // A "\n" inside a run ends a line like a break.
      {"T:\n\na\n\n\nb\n\n|E|E", "a\n\nb\n", "a\n\nb\n"},
      {"T:a\n|E|T:b|E", "a\n\nb\n", "a\n\nb\n"},
      // Ghost-only paragraphs among empty ones: left out whole without
      // --ghost, so the empty lines around them run together.
      {"E|G:Lorem|E|E|T:a|E", "a\n", "Lorem\n\na\n"},
      {"T:a|E|E|G:x|E|E|T:b|E", "a\n\nb\n", "a\n\nx\n\nb\n"},
      {"T:a|E|G:x|b|G:y|E|T:b|E", "a\nb\n", "a\nx\ny\nb\n"},
      {"T:a|E|B|G:x|B|E|T:b|E", "a\nb\n", "a\n\nx\nb\n"},
      {"T:a|E|G:x|E|E|G:y|E", "a\n", "a\nx\n\ny\n"},
      {"G:x|E|E|G:y|b|E", "", "x\n\ny\n"},
      // Ghost text left out between breaks leaves the breaks.
      {"T:a|B|G:x|B|B|T:b|E", "a\n\nb\n", "a\nx\n\nb\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(Text(c.script, false), c.hidden);
    EXPECT_EQ(Text(c.script, true), c.shown);
  }
}

TEST(TextWriter, EachDocumentOfOneWriterStartsClean) {
  StringSink sink;
  TextWriter w(sink, false);
  const char* const kDocuments[] = {
      "E|T:a|E|E|E",  // ends owing empty lines
      "E|E|G:x|E",    // no text at all
      "B|E|T:b|B|B|E|E",
      "G:y|E|E|T:c|E",
  };
  for (const char* doc : kDocuments) {
    w.BeginDocument("x.pages");
    Play(w, doc);
    w.EndDocument(DocumentOutcome{});
  }
  EXPECT_EQ(sink.text, "a\nb\nc\n");
}

TEST(TextWriter, WritesThroughInPiecesWithoutHoldingTheDocument) {
  // Counts what reaches the sink while the document is still going.
  class CountingSink : public OutputSink {
   public:
    void Write(std::string_view b) override {
      bytes += b.size();
      ++writes;
    }
    size_t bytes = 0;
    int writes = 0;
  } sink;
  TextWriter w(sink, false);
  w.BeginDocument("big.pages");
  const std::string line(1000, 'x');
  for (int i = 0; i < 1000; ++i) {
    w.OnText(line, false);
    w.OnParagraphEnd();
  }
  EXPECT_GT(sink.writes, 10);  // flushed along the way, not at the end only
  EXPECT_GT(sink.bytes, 900u * 1000u);
  w.EndDocument(DocumentOutcome{});
  EXPECT_EQ(sink.bytes, 1001u * 1000u);
}

std::string Json(const std::vector<Property>& props, const std::string& script,
                 const DocumentOutcome& outcome,
                 const std::string& file = "a.pages", bool show_ghost = false) {
  StringSink sink;
  JsonWriter w(sink, show_ghost);
  w.BeginDocument(file);
  for (const auto& p : props) w.OnProperty(p);
  Play(w, script);
  w.EndDocument(outcome);
  return sink.text;
}

TEST(JsonWriter, RunsKeepGhostMarksAndDropTheClosingBreak) {
  EXPECT_EQ(Json({}, "T:Dear |G:Name|T:,|B|T:next|B|E|G:Lorem|b|E|B|E",
                 DocumentOutcome{}),
            "{\"file\":\"a.pages\",\"properties\":[],\"paragraphs\":["
            "{\"runs\":[{\"text\":\"Dear \",\"ghost\":false},"
            "{\"text\":\"Name\",\"ghost\":true},"
            "{\"text\":\",\\nnext\",\"ghost\":false}]},"
            "{\"runs\":[{\"text\":\"Lorem\",\"ghost\":true}]},"
            "{\"runs\":[]}],\"text\":\"Dear ,\\nnext\\n\",\"error\":null}\n");
}

// Counts what reaches the sink, and keeps it.
class WatchingSink : public OutputSink {
 public:
  void Write(std::string_view b) override {
    text.append(b);
    ++writes;
  }
  std::string text;
  int writes = 0;
};

// JSON and HTML write each paragraph as it comes: with a thousand
// paragraphs of 1000 bytes, most of the document is out before its end.
// What must wait (the JSON "text") waits in a spill file past its memory
// share, and the line is the same as when it all fits in memory.
TEST(StreamingWriters, WriteParagraphsAsTheyComeAndSpillWhatWaits) {
  const std::string line(1000, 'x');
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "html");
    std::string whole[2];
    for (const size_t memory : {size_t{1} << 30, size_t{100}}) {
      WatchingSink sink;
      std::unique_ptr<StreamingWriter> w;
      if (json) {
        w = std::make_unique<JsonWriter>(sink, false, memory);
      } else {
        w = std::make_unique<HtmlWriter>(sink, memory);
      }
      w->BeginDocument("big.pages");
      for (int i = 0; i < 3; ++i)
        w->OnProperty({4, false, "", "Author " + std::to_string(i)});
      w->OnProperty({6, false, "", "Title"});
      for (int i = 0; i < 1000; ++i) {
        w->OnText(line, i % 2 == 1);
        w->OnLineBreak(false);
        w->OnParagraphEnd();
      }
      EXPECT_GT(sink.writes, 10);
      EXPECT_GT(sink.text.size(), 900u * 1000u);
      w->EndDocument(DocumentOutcome{});
      EXPECT_EQ(w->LossMessage(), "");
      whole[memory == 100] = sink.text;
    }
    EXPECT_EQ(whole[0], whole[1]);
    if (json) {
      EXPECT_NE(whole[0].find("\"properties\":[{\"id\":4,\"name\":null,"
                              "\"value\":\"Author 0\"},"),
                std::string::npos);
      EXPECT_EQ(whole[0].find('\n'), whole[0].size() - 1);
    } else {
      EXPECT_NE(whole[0].find("<title>Title</title>\n<meta name=\"author\" "
                              "content=\"Author 0, Author 1, Author 2\">"),
                std::string::npos);
    }
  }
}

TEST(StreamingWriters, APropertyAfterTheBodyBeganIsReportedNotWritten) {
  StringSink sink;
  JsonWriter w(sink, false);
  w.BeginDocument("a.pages");
  w.OnText("body", false);
  w.OnProperty({6, false, "", "late"});
  w.OnParagraphEnd();
  EXPECT_EQ(w.LossMessage(),
            "a property that came after the body had begun was left out");
  w.EndDocument(DocumentOutcome{false, "lost"});
  EXPECT_EQ(sink.text,
            "{\"file\":\"a.pages\",\"properties\":[],\"paragraphs\":[{\"runs\":"
            "[{\"text\":\"body\",\"ghost\":false}]}],\"text\":\"body\\n\","
            "\"error\":\"lost\"}\n");
  // The next document starts with nothing lost.
  w.BeginDocument("b.pages");
  EXPECT_EQ(w.LossMessage(), "");
}

TEST(SpillBuffer, KeepsTheOrderAcrossMemoryAndFileAndStartsCleanAfterADrain) {
  SpillBuffer spill(10);
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    spill.Append(piece);
    expected += piece;
  }
  EXPECT_TRUE(spill.spilled());
  EXPECT_EQ(spill.size(), expected.size());
  std::string got;
  spill.Drain([&](std::string_view piece) {
    EXPECT_LE(piece.size(), size_t{1} << 16);
    got.append(piece);
  });
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(spill.empty());
  EXPECT_FALSE(spill.spilled());
  spill.Append("small");
  got.clear();
  spill.Drain([&](std::string_view piece) { got.append(piece); });
  EXPECT_EQ(got, "small");
}

// A sink that takes file ranges as a descriptor sink would, reading them
// itself, but at most `takes` bytes of each (all when it is npos).
class RangeSink : public OutputSink {
 public:
  explicit RangeSink(uint64_t takes) : takes_(takes) {}
  void Write(std::string_view bytes) override { text.append(bytes); }
  uint64_t WriteFileRange(int fd, uint64_t offset, uint64_t length) override {
    ++ranges;
    const uint64_t take = std::min(length, takes_);
    std::string bytes(take, '\0');
    if (take > 0 && pread(fd, bytes.data(), take, static_cast<off_t>(offset)) !=
                        static_cast<ssize_t>(take))
      ADD_FAILURE() << "the range could not be read";
    text.append(bytes);
    return take;
  }
  std::string text;
  int ranges = 0;

 private:
  uint64_t takes_;
};

TEST(SpillBuffer, PiecesAroundTheBlockSizeKeepTheirOrderWhoeverTakesTheFile) {
  constexpr size_t kBlock = SpillBuffer::kSpillBlock;
  const size_t sizes[] = {1,          kBlock - 1,     kBlock,
                          kBlock + 1, 3 * kBlock + 7, 100};
  // Every sink: one that takes no range (the bytes come to Write), one
  // that takes part of it, one that takes it all; and a buffer that stays
  // in memory.
  for (const uint64_t takes : {uint64_t{0}, uint64_t{kBlock + 5},
                               std::numeric_limits<uint64_t>::max()}) {
    for (const size_t limit : {size_t{10}, size_t{1} << 30}) {
      SCOPED_TRACE(::testing::Message() << takes << " " << limit);
      SpillBuffer spill(limit);
      std::string expected;
      char next = 'a';
      for (int round = 0; round < 3; ++round) {
        for (const size_t n : sizes) {
          const std::string piece(n, next);
          next = next == 'z' ? 'a' : static_cast<char>(next + 1);
          spill.Append(piece);
          expected += piece;
        }
      }
      EXPECT_EQ(spill.spilled(), limit == 10);
      EXPECT_EQ(spill.size(), expected.size());
      RangeSink sink(takes);
      size_t largest = 0;
      spill.Drain(sink, [&](std::string_view piece) {
        largest = std::max(largest, piece.size());
        sink.Write(piece);
      });
      EXPECT_EQ(sink.text.size(), expected.size());
      EXPECT_TRUE(sink.text == expected);
      EXPECT_LE(largest, size_t{1} << 16);
      EXPECT_EQ(sink.ranges, limit == 10 ? 1 : 0);
      EXPECT_TRUE(spill.empty());
      EXPECT_FALSE(spill.spilled());
    }
  }
}

TEST(JsonWriter, TheSpilledTextComesOutWholeThroughASinkThatTakesRanges) {
  // The same document through a writer whose text waits in memory and one
  // whose text goes to a file at once, into a sink that takes file ranges
  // and into one that does not.
  std::string script;
  for (int i = 0; i < 12000; ++i)
    script += "T:line " + std::to_string(i) + " \"quoted\"|E|";
  script += "T:last|E";
  std::string lines[3];
  const auto run = [&](OutputSink& sink, size_t memory) {
    JsonWriter w(sink, false, memory);
    w.BeginDocument("a.pages");
    Play(w, script);
    w.EndDocument(DocumentOutcome{});
  };
  StringSink in_memory;
  run(in_memory, size_t{1} << 30);
  lines[0] = in_memory.text;
  RangeSink all(std::numeric_limits<uint64_t>::max());
  run(all, 16);
  lines[1] = all.text;
  EXPECT_EQ(all.ranges, 1);
  StringSink none;
  run(none, 16);
  lines[2] = none.text;
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[0], lines[2]);
  EXPECT_NE(lines[0].find("\"text\":\"line 0 \\\"quoted\\\"\\nline 1 "),
            std::string::npos);
  EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
}

TEST(JsonWriter, OneLinePerDocumentWithPropertiesParagraphsTextAndError) {
  const std::vector<Property> props = {{6, false, "", "Apache tika"},
                                       {500, true, "copyright", "(c)"},
                                       {4, false, "", "Tika user"}};
  EXPECT_EQ(Json(props, "T:Hello|B|E|G:Name|E", DocumentOutcome{}),
            "{\"file\":\"a.pages\",\"properties\":["
            "{\"id\":6,\"name\":null,\"value\":\"Apache tika\"},"
            "{\"id\":500,\"name\":\"copyright\",\"value\":\"(c)\"},"
            "{\"id\":4,\"name\":null,\"value\":\"Tika user\"}],"
            "\"paragraphs\":[{\"runs\":[{\"text\":\"Hello\",\"ghost\":false}]},"
            "{\"runs\":[{\"text\":\"Name\",\"ghost\":true}]}],"
            "\"text\":\"Hello\\n\",\"error\":null}\n");
  EXPECT_EQ(Json({}, "G:Name|E", DocumentOutcome{}, "a.pages", true),
            "{\"file\":\"a.pages\",\"properties\":[],\"paragraphs\":[{\"runs\":"
            "[{\"text\":\"Name\",\"ghost\":true}]}],\"text\":\"Name\\n\","
            "\"error\":null}\n");
  EXPECT_EQ(Json({}, "", DocumentOutcome{false, "no such file"}, "gone.pages"),
            "{\"file\":\"gone.pages\",\"properties\":[],\"paragraphs\":[],"
            "\"text\":\"\","
            "\"error\":\"no such file\"}\n");
}

TEST(JsonWriter, KeepsEveryParagraphWhileItsTextIsSqueezed) {
  StringSink sink;
  JsonWriter w(sink, false);
  for (const char* file : {"a.pages", "b.pages"}) {
    w.BeginDocument(file);
    Play(w, "E|T:a|E|E|E|G:x|E|T:b|B|B|B|T:c|E|E");
    w.EndDocument(DocumentOutcome{});
  }
  const std::string line =
      "\"properties\":[],\"paragraphs\":[{\"runs\":[]},"
      "{\"runs\":[{\"text\":\"a\",\"ghost\":false}]},{\"runs\":[]},"
      "{\"runs\":[]},{\"runs\":[{\"text\":\"x\",\"ghost\":true}]},"
      "{\"runs\":[{\"text\":\"b\\n\\n\\nc\",\"ghost\":false}]},"
      "{\"runs\":[]}],\"text\":\"a\\n\\nb\\n\\nc\\n\",\"error\":null}\n";
  // The second document through the same writer starts clean too.
  EXPECT_EQ(sink.text,
            "{\"file\":\"a.pages\"," + line + "{\"file\":\"b.pages\"," + line);
  // "text" is what the text mode writes for the same events.
  EXPECT_EQ(Text("E|T:a|E|E|E|G:x|E|T:b|B|B|B|T:c|E|E", false),
            "a\n\nb\n\nc\n");
  // A document of empty paragraphs keeps them all and has no text.
  EXPECT_EQ(Json({}, "E|B|E|E", DocumentOutcome{}),
            "{\"file\":\"a.pages\",\"properties\":[],\"paragraphs\":["
            "{\"runs\":[]},{\"runs\":[]},{\"runs\":[]}],\"text\":\"\","
            "\"error\":null}\n");
}

TEST(JsonWriter, EscapesEverythingAStringCanHold) {
  EXPECT_EQ(JsonString("a\"b\\c\nd\te\r\x01\x1f/\xC3\xA9"),
            "\"a\\\"b\\\\c\\nd\\te\\r\\u0001\\u001f/\xC3\xA9\"");
  // A file name that is not UTF-8 still gives valid UTF-8 JSON.
  const std::string line = Json({}, "", DocumentOutcome{}, "bad\xFF\xC3.pages");
  EXPECT_NE(line.find("\"file\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD.pages\""),
            std::string::npos);
  // The whole record stays on one line whatever the text holds.
  const std::string multi =
      Json({{6, false, "", "two\nlines"}}, "T:x\ny|B|T:z|E", DocumentOutcome{});
  EXPECT_EQ(multi.find('\n'), multi.size() - 1);
}

// The "text" field is the text mode's output as a JSON string, whether it
// waits in memory or in a spill file, and however the text writer's pieces
// fall: bytes to escape on both sides of a piece's end, runs longer than a
// flush.
TEST(JsonWriter, TextFieldIsTheTextOutputEscapedOnceInMemoryOrSpilled) {
  std::string script;
  const std::string tricky = "q\"b\\s\tc\x01 \xC3\xA9";
  for (int i = 0; i < 3000; ++i) {
    script += "T:" + tricky + std::to_string(i) + "|";
    if (i % 7 == 0) script += "B|T:after \"break\"|";
    if (i % 11 == 0) script += "G:ghost \\|";
    script += "E|";
  }
  script += "T:" + std::string(3 * kFlushThreshold, '"') + "|E|T:end|E";
  for (const bool ghost : {false, true}) {
    SCOPED_TRACE(ghost ? "ghost" : "no ghost");
    StringSink text_sink;
    TextWriter text(text_sink, ghost);
    text.BeginDocument("a.pages");
    Play(text, script);
    text.EndDocument(DocumentOutcome{});
    ASSERT_GT(text_sink.text.size(), 3 * kFlushThreshold);
    const std::string tail =
        "],\"text\":" + JsonString(text_sink.text) + ",\"error\":null}\n";
    for (const size_t memory : {size_t{1} << 30, size_t{100}, size_t{0}}) {
      SCOPED_TRACE(memory);
      StringSink sink;
      JsonWriter w(sink, ghost, memory);
      w.BeginDocument("a.pages");
      Play(w, script);
      w.EndDocument(DocumentOutcome{});
      ASSERT_GE(sink.text.size(), tail.size());
      EXPECT_EQ(sink.text.substr(sink.text.size() - tail.size()), tail);
    }
  }
}

// Pieces of a flush's worth skip the buffer but keep their place.
TEST(BufferedSink, KeepsTheOrderOfSmallAndLargePieces) {
  WatchingSink sink;
  BufferedSink out(sink);
  const std::string large(kFlushThreshold, 'L');
  const std::string large2(2 * kFlushThreshold + 3, 'M');
  out.Put("a");
  out.Put(large);
  out.Put("b");
  out.PutJsonEscaped("\"");
  out.Put(large2);
  EXPECT_EQ(sink.text, "a" + large + "b\\\"" + large2);
  out.Put("c");
  EXPECT_EQ(sink.text.size(), 1 + large.size() + 3 + large2.size());
  out.Flush();
  EXPECT_EQ(sink.text, "a" + large + "b\\\"" + large2 + "c");
}

// Whatever the sizes of the pieces and where the buffer stands, the sink
// gets every byte in order, the escaped pieces escaped; it never gets an
// empty piece, and between flushes the buffer holds less than a flush.
TEST(BufferedSink, PiecesOfEverySizeArriveInOrderAcrossFlushes) {
  std::mt19937 random(64);
  const std::string alphabet = "ab\"\\\n\x01 \xC3\xA9xyz";
  const auto piece = [&](size_t size) {
    std::string s(size, 'a');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  class CheckingSink : public OutputSink {
   public:
    void Write(std::string_view b) override {
      EXPECT_FALSE(b.empty());
      text.append(b);
    }
    std::string text;
  };
  for (int round = 0; round < 4; ++round) {
    CheckingSink sink;
    BufferedSink out(sink);
    std::string expected;
    size_t checked = 0;
    for (int i = 0; i < 3000; ++i) {
      const unsigned pick = random() % 100;
      // Mostly short, now and then one of a flush's size or more.
      const size_t size = pick < 90   ? random() % 40
                          : pick < 98 ? random() % 3000
                                      : kFlushThreshold - 2 + random() % 5 +
                                            (random() % 2) * kFlushThreshold;
      const std::string bytes = piece(size);
      if (random() % 3 == 0) {
        out.PutJsonEscaped(bytes);
        AppendJsonEscaped(expected, bytes);
      } else {
        out.Put(bytes);
        expected += bytes;
      }
      // What arrived since the last look is what was given.
      ASSERT_LE(sink.text.size(), expected.size());
      ASSERT_EQ(std::string_view(sink.text).substr(checked),
                std::string_view(expected).substr(checked,
                                                  sink.text.size() - checked));
      checked = sink.text.size();
      ASSERT_LT(expected.size() - sink.text.size(), kFlushThreshold);
    }
    out.Flush();
    ASSERT_EQ(sink.text, expected);
  }
}

// The contents of the JSON string literals of a line, in order, decoded.
std::vector<std::string> StringsOf(const std::string& line) {
  std::vector<std::string> strings;
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] != '"') continue;
    std::string s;
    for (++at; line[at] != '"'; ++at) {
      if (line[at] != '\\') {
        s += line[at];
        continue;
      }
      const char e = line[++at];
      if (e == 'u') {
        s += static_cast<char>(std::stoi(line.substr(at + 1, 4), nullptr, 16));
        at += 4;
      } else {
        const std::string from = "nrtbf\"\\/", to = "\n\r\t\b\f\"\\/";
        s += to[from.find(e)];
      }
    }
    strings.push_back(s);
  }
  return strings;
}

// A run's text and the "text" field hold the bytes they were given,
// whether those need escapes (and so are escaped) or not (and so are
// copied as they stand): runs with nothing to escape, with a byte to
// escape anywhere, of blanks alone, longer than a flush.
TEST(JsonWriter, RunsAndTextHoldTheirBytesWithOrWithoutEscapes) {
  std::mt19937 random(7);
  const std::string plain =
      "abc d\xC3\xA9"
      "f\xE2\x80\x83";
  const std::string special = "\"\\\t\r\x01\x1f";
  std::string script;
  std::vector<std::string> paragraphs;
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int pieces = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < pieces; ++k) {
      std::string piece;
      const unsigned kind = random() % 10;
      const size_t size = kind == 0 && i % 20 == 0
                              ? kFlushThreshold + random() % 1000
                          : kind == 1 ? random() % 5
                                      : random() % 60;
      for (size_t j = 0; j < size; ++j) {
        piece += kind == 2 && j == size / 2 ? special[random() % special.size()]
                 : kind == 3                ? ' '
                                            : plain[random() % plain.size()];
      }
      if (piece.empty() || piece.find('|') != std::string::npos) continue;
      if (!text.empty() && random() % 4 == 0) {
        script += "B|";
        text += '\n';
      }
      script += "T:" + piece + "|";
      text += piece;
    }
    script += "E|";
    paragraphs.push_back(text);
  }
  script.pop_back();
  StringSink text_sink;
  TextWriter text(text_sink, false);
  text.BeginDocument("a.pages");
  Play(text, script);
  text.EndDocument(DocumentOutcome{});
  const std::string line = Json({}, script, DocumentOutcome{});
  // "file", its name, "properties", "paragraphs", then "runs", "text", the
  // run's text, "ghost" for each run, then "text", the text, "error".
  const std::vector<std::string> strings = StringsOf(line);
  std::vector<std::string> runs;
  for (size_t i = 0; i + 1 < strings.size(); ++i) {
    if (strings[i] == "text" && strings[i + 1] != "error" &&
        (i + 2 >= strings.size() || strings[i + 2] == "ghost"))
      runs.push_back(strings[++i]);
  }
  std::vector<std::string> expected_runs;
  for (const std::string& p : paragraphs)
    if (!p.empty()) expected_runs.push_back(p);
  EXPECT_EQ(runs, expected_runs);
  ASSERT_GE(strings.size(), 3u);
  EXPECT_EQ(strings[strings.size() - 3], "text");
  EXPECT_EQ(strings[strings.size() - 2], text_sink.text);
}

TEST(SanitizeUtf8, KeepsWellFormedSequencesAndReplacesTheRest) {
  struct Case {
    std::string in, out;
  } const kCases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
      {"\xF4\x90\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
  };
  for (const auto& c : kCases) EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
}

TEST(JsonWriter, ANameThatIsNotUtf8AlsoComesAsItsBase64Bytes) {
  struct Case {
    std::string file;  // the name's bytes
    std::string head;  // how its line begins
  } const kCases[] = {
      {"a.pages", "{\"file\":\"a.pages\",\"properties\":"},
      {"caf\xC3\xA9.pages", "{\"file\":\"caf\xC3\xA9.pages\",\"properties\":"},
      // Two padding characters (10 bytes), then one (11 bytes).
      {"caf\xE9.pages",
       "{\"file\":\"caf\xEF\xBF\xBD.pages\",\"file_bytes\":"
       "\"Y2Fm6S5wYWdlcw==\",\"properties\":"},
      {"\xFF"
       "caf\xE9.pages",
       "{\"file\":\"\xEF\xBF\xBD"
       "caf\xEF\xBF\xBD.pages\",\"file_bytes\":"
       "\"/2NhZukucGFnZXM=\",\"properties\":"},
      {"d/\xC0\xAF"
       "x.pages",
       "{\"file\":\"d/\xEF\xBF\xBD\xEF\xBF\xBDx.pages\",\"file_bytes\":"
       "\"ZC/Ar3gucGFnZXM=\",\"properties\":"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.head);
    const std::string line = Json({}, "T:x|E", DocumentOutcome{}, c.file);
    EXPECT_EQ(line.rfind(c.head, 0), 0u) << line;
  }
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("\xFB\xFF\xBF"), "+/+/");
}

std::string Html(const std::vector<Property>& props, const std::string& script,
                 const DocumentOutcome& outcome) {
  StringSink sink;
  HtmlWriter w(sink);
  w.BeginDocument("dir/doc.pages");
  for (const auto& p : props) w.OnProperty(p);
  Play(w, script);
  w.EndDocument(outcome);
  return sink.text;
}

bool Has(const std::string& page, const std::string& part) {
  return page.find(part) != std::string::npos;
}

TEST(HtmlWriter, StandalonePageWithPropertiesParagraphsBreaksAndGhostText) {
  const std::string page =
      Html({{6, false, "", "Report <draft> & \"notes\""},
            {4, false, "", "Ann"},
            {4, false, "", "Bob"},
            {2, false, "", "k1, k2"},
            {500, true, "copyright", "(c) 'us'"}},
           "T:First|B|T:second line|B|E|T:Dear "
           "|G:Name|T:,|B|E|B|E|T:<script>alert(1)</script>|E",
           DocumentOutcome{});
  EXPECT_EQ(page.rfind(
                "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">", 0),
            0u);
  EXPECT_TRUE(
      Has(page, "<title>Report &lt;draft&gt; &amp; &quot;notes&quot;</title>"));
  EXPECT_TRUE(Has(page, "<meta name=\"author\" content=\"Ann, Bob\">"));
  EXPECT_TRUE(Has(page, "<meta name=\"keywords\" content=\"k1, k2\">"));
  EXPECT_TRUE(
      Has(page, "<meta name=\"copyright\" content=\"(c) &#39;us&#39;\">"));
  EXPECT_TRUE(Has(page, "<tr><th>authors</th><td>Bob</td></tr>"));
  EXPECT_TRUE(
      Has(page, "<p>First<br>second line</p>\n"));  // no break before </p>
  EXPECT_TRUE(Has(page,
                  "<p>Dear <span class=\"ghost\" title=\"placeholder "
                  "text\">Name</span>,</p>"));
  EXPECT_TRUE(Has(page, "<p><br></p>\n"));  // an empty line keeps its height
  EXPECT_TRUE(Has(page, "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"));
  EXPECT_FALSE(Has(page, "<script>"));
  EXPECT_TRUE(Has(page, ".ghost{color:#999"));
  EXPECT_FALSE(Has(page, "class=\"error\""));
  EXPECT_EQ(page.substr(page.size() - 16), "</body>\n</html>\n");
}

TEST(HtmlWriter, UntitledAndFailedDocument) {
  const std::string page = Html(
      {}, "T:before|E", DocumentOutcome{false, "the document is <damaged>"});
  EXPECT_TRUE(Has(page, "<title>doc.pages</title>"));
  EXPECT_FALSE(Has(page, "<table"));
  EXPECT_TRUE(Has(page, "<p>before</p>"));
  EXPECT_TRUE(
      Has(page, "<p class=\"error\">the document is &lt;damaged&gt;</p>"));
  EXPECT_EQ(HtmlEscape("a\x01"
                       "b\tc"),
            "a\xEF\xBF\xBD"
            "b\tc");
}

TEST(TraceWriter, OneLinePerCallBetweenFileAndEnd) {
  StringSink sink;
  TraceWriter w(sink);
  w.BeginDocument("t.pages");
  RoutineCall open;
  open.id = 49;
  open.argc = 3;
  open.args[0] = 0xa0010004u;
  open.args[1] = 500;
  open.has_variable = true;
  open.variable = 500;
  w.OnCall(open);
  const uint16_t units[] = {'a', '"', 0xD83D, 0xDE00, 0xDC00, '\n'};
  RoutineCall text;
  text.id = 129;
  text.argc = 3;
  text.args[2] = 0x14b00000u;
  text.units = units;
  text.count = 6;
  w.OnCall(text);
  RoutineCall stop;
  stop.id = 5;
  stop.argc = 2;
  stop.args[0] = 11;
  stop.answer = 1;
  w.OnCall(stop);
  RoutineCall close;
  close.id = 50;
  close.argc = 2;
  close.args[0] = 0xa0010004u;
  close.args[1] = 0xFFFFFFFFu;
  w.OnCall(close);
  RoutineCall other;
  other.id = 77;
  other.argc = 4;
  other.known = false;
  other.args[0] = 1;
  w.OnCall(other);
  w.EndDocument(DocumentOutcome{false, "the document is damaged"});
  EXPECT_EQ(
      sink.text,
      "# file \"t.pages\"\n"
      "49 item-open 0xa0010004 500 [500]\n"
      "129 text-run 6 0x14b00000 \"a\\\"\xF0\x9F\x98\x80\\udc00\\u000a\"\n"
      "5 break 11 0 -> 1\n"
      "50 item-close 0xa0010004 -1\n"
      "77 unknown-routine 0x1 0x0 0x0 0x0\n"
      "# end error \"the document is damaged\"\n");
}

}  // namespace
}  // namespace pages::host
