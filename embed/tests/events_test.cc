// pagesfilter_read_events(), through the built shared library, against the
// paragraphs the same library hands out for the same documents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pagesfilter/document.h"

namespace {

// Rebuilds paragraphs from the stream of events and compares them with what the paragraph API
// gives for the same document and order. Handler fills in the callbacks, which keep all their
// state in the Events object passed as the user pointer, while Paragraphs gives the expected texts
// and error. Further tests cover the single error report, stopping from the callback, and refused
// arguments.
const std::string kCorpus = PAGES_CORPUS_DIR;

// What the events of one read gave: each paragraph's text (a line break
// that text follows inside its paragraph as "\n", as the paragraphs give
// it), the marks, the error and how many times it came.
struct Events {
  std::vector<std::string> paragraphs;
  std::string open;  // the current paragraph's text
  // Breaks wait here until text follows. The events "a", break, break, "b" give "a\n\nb", while
  // "a", break, end of paragraph give just "a".
  int pending_breaks = 0;
  std::vector<std::string> marks;
  std::string error;
  int errors = 0;
  size_t properties = 0;
  // Counts the content events but neither error nor stop, so it can be compared with stop_after.
  size_t calls = 0;
  size_t stop_after = 0;  // stop once this many calls came; 0: never
};

// The user pointer must be the address of an Events; nothing checks its type.
Events& Of(void* user) { return *static_cast<Events*>(user); }

// The lambdas capture nothing, which is what lets them become plain C function pointers. The
// result therefore holds no state of a read and can serve several reads, each with its own Events.
pagesfilter_events Handler() {
  pagesfilter_events e;
  pagesfilter_events_init(&e);
  e.property = [](void* u, int32_t, const char*, size_t, const char*, size_t) {
    ++Of(u).properties;
    ++Of(u).calls;
  };
  e.text = [](void* u, const char* utf8, size_t size, int) {
    Events& ev = Of(u);
    ev.open.append(ev.pending_breaks, '\n');
    ev.pending_breaks = 0;
    ev.open.append(utf8, size);
    ++ev.calls;
  };
  e.line_break = [](void* u, int) {
    ++Of(u).pending_breaks;
    ++Of(u).calls;
  };
  e.paragraph_end = [](void* u) {
    Events& ev = Of(u);
    ev.paragraphs.push_back(ev.open);
    ev.open.clear();
    // Drops the breaks that no text followed, so they do not leak into the next paragraph.
    ev.pending_breaks = 0;
    ++ev.calls;
  };
  e.part = [](void* u, int part) {
    Of(u).marks.push_back(std::string("part ") + pagesfilter_part_name(part));
    ++Of(u).calls;
  };
  e.table_begin = [](void* u, uint32_t table, uint32_t) {
    Of(u).marks.push_back("table " + std::to_string(table));
    ++Of(u).calls;
  };
  e.table_end = [](void* u) {
    Of(u).marks.push_back("end table");
    ++Of(u).calls;
  };
  // Asks for a stop from the moment the count is reached and keeps asking: with stop_after 10 it
  // returns 0 at 9 calls and 1 from 10 on.
  e.stop = [](void* u) -> int {
    const Events& ev = Of(u);
    return ev.stop_after != 0 && ev.calls >= ev.stop_after;
  };
  e.error = [](void* u, const char* message, size_t size) {
    Of(u).error.assign(message, size);
    ++Of(u).errors;
  };
  return e;
}

// The paragraphs' texts of the paragraph API, and its error.
std::vector<std::string> Paragraphs(const std::string& path, int flags,
                                    std::string* error) {
  pagesfilter_options options;
  pagesfilter_options_init(&options);
  options.flags = flags;
  pagesfilter_document* doc = nullptr;
  std::vector<std::string> texts;
  if (pagesfilter_open(path.c_str(), &options, &doc) == PAGESFILTER_OK) {
    const pagesfilter_paragraph* p = nullptr;
    while (pagesfilter_next_paragraph(doc, &p) == PAGESFILTER_OK) {
      size_t size = 0;
      const char* text = pagesfilter_paragraph_text(p, &size);
      texts.emplace_back(text, size);
    }
  }
  // Outside the if because a failed open also leaves its message in the document. The output is
  // written only when there is an error, so callers pass in an empty string.
  if (pagesfilter_error(doc) != nullptr) *error = pagesfilter_error(doc);
  pagesfilter_close(doc);
  return texts;
}

TEST(ReadEvents, GiveTheParagraphsOfTheParagraphApiInBothOrders) {
  const pagesfilter_events handler = Handler();
  for (const char* name :
       {"pages09/testPages.pages", "pages09/testPagesComments.pages",
        "pages09/testPagesHeadersFootersFootnotes.pages",
        "real/Tanner-MATH-2605-Project-6761475__Report.pages"}) {
    // The int{} gives both elements one type, which the braced list of a range loop needs.
    for (const int flags : {0, int{PAGESFILTER_DOCUMENT_ORDER}}) {
      SCOPED_TRACE(std::string(name) + (flags ? " stored order" : ""));
      const std::string path = kCorpus + "/" + name;
      std::string error;
      const std::vector<std::string> want = Paragraphs(path, flags, &error);
      ASSERT_EQ(error, "");
      ASSERT_FALSE(want.empty());
      pagesfilter_options options;
      pagesfilter_options_init(&options);
      options.flags = flags;
      Events got;
      ASSERT_EQ(pagesfilter_read_events(path.c_str(), &options, &handler, &got),
                PAGESFILTER_OK);
      EXPECT_EQ(got.errors, 0);
      EXPECT_EQ(got.paragraphs, want);
      EXPECT_GT(got.properties, 0u);
      // Marks only in reading order, and every table ends.
      EXPECT_EQ(got.marks.empty(), flags != 0);
      size_t begins = 0, ends = 0;
      for (const std::string& m : got.marks) {
        // Adds 1 for each match. Looking only at position 0 counts "table 0" but not "end table".
        begins += m.rfind("table ", 0) == 0;
        ends += m == "end table";
      }
      EXPECT_EQ(begins, ends);
    }
  }
}

TEST(ReadEvents, FailWithTheMessageOfTheParagraphApiOnce) {
  const pagesfilter_events handler = Handler();
  for (const char* name :
       {"other/testPagesPwdProtected.pages", "other/testPages2013.pages",
        "other/no-such-document.pages"}) {
    SCOPED_TRACE(name);
    const std::string path = kCorpus + "/" + name;
    std::string want;
    // Only the message is wanted here; the returned texts are not used.
    Paragraphs(path, 0, &want);
    ASSERT_NE(want, "");
    Events got;
    EXPECT_EQ(pagesfilter_read_events(path.c_str(), nullptr, &handler, &got),
              PAGESFILTER_FAILED);
    EXPECT_EQ(got.errors, 1);
    EXPECT_EQ(got.error, want);
  }
}

TEST(ReadEvents, StopWhenTheCallerSaysSo) {
  const pagesfilter_events handler = Handler();
  const std::string path =
      kCorpus + "/real/Tanner-MATH-2605-Project-6761475__Report.pages";
  Events whole;
  ASSERT_EQ(pagesfilter_read_events(path.c_str(), nullptr, &handler, &whole),
            PAGESFILTER_OK);
  // Makes sure the document is long enough for a stop at 10 calls to cut it short.
  ASSERT_GT(whole.calls, 1000u);
  Events stopped;
  stopped.stop_after = 10;
  // A stop asked for by the caller ends as a failure with one error report. The count is checked
  // only against the whole read, not against exactly 10, since events may still come before the
  // next question.
  EXPECT_EQ(pagesfilter_read_events(path.c_str(), nullptr, &handler, &stopped),
            PAGESFILTER_FAILED);
  EXPECT_EQ(stopped.errors, 1);
  EXPECT_LT(stopped.calls, whole.calls);
}

TEST(ReadEvents, RefuseInvalidArguments) {
  pagesfilter_events handler = Handler();
  Events got;
  EXPECT_EQ(pagesfilter_read_events(nullptr, nullptr, &handler, &got),
            PAGESFILTER_INVALID_ARGUMENT);
  EXPECT_EQ(pagesfilter_read_events("", nullptr, &handler, &got),
            PAGESFILTER_INVALID_ARGUMENT);
  // The file need not exist: a missing document would give PAGESFILTER_FAILED, so this status
  // shows that the arguments were refused first.
  EXPECT_EQ(pagesfilter_read_events("x.pages", nullptr, nullptr, &got),
            PAGESFILTER_INVALID_ARGUMENT);
  pagesfilter_options options;
  pagesfilter_options_init(&options);
  options.size = 8;
  EXPECT_EQ(pagesfilter_read_events("x.pages", &options, &handler, &got),
            PAGESFILTER_INVALID_ARGUMENT);
  // Changed last, because the checks above need a handler that is accepted.
  handler.size = 16;
  EXPECT_EQ(pagesfilter_read_events("x.pages", nullptr, &handler, &got),
            PAGESFILTER_INVALID_ARGUMENT);
  // A refusal comes back through the status alone; no callback runs, not even the one for errors.
  EXPECT_EQ(got.calls, 0u);
  EXPECT_EQ(got.errors, 0);
  // All calls left out: the document is read, and nothing is called.
  pagesfilter_events none;
  // With no callbacks set, the null user pointer is never handed to one.
  pagesfilter_events_init(&none);
  EXPECT_EQ(
      pagesfilter_read_events((kCorpus + "/pages09/testPages.pages").c_str(),
                              nullptr, &none, nullptr),
      PAGESFILTER_OK);
}

}  // namespace
