// The C API of pagesfilter/document.h, through the built shared library,
// against what the tool prints for the same documents.
#include "pagesfilter/document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/escaping.h"
#include "temp_dir.h"

namespace {

// Checks each document by draining it through the C API into a Read and rebuilding the tool's JSON
// text from it, so that the two sides compare as plain strings. ReadPath opens and closes, ReadAll
// does the draining, and ToolJson with Between cuts the expected text from the tool's output. The
// other tests cover failed opens, refused arguments, descriptors, shared and parallel reading, and
// closing early. The filter stays loaded for the life of the process, so the test that needs a
// missing one runs in a child process.
const std::string kCorpus = PAGES_CORPUS_DIR;

// The tool's --json line for path, in reading order or in stored order.
std::string ToolJson(const std::string& path, bool document_order = false) {
  // The quotes are split over the pieces: the first piece closes the program's, the second opens
  // the path's, which gives 'PROGRAM' --json --document-order 'PATH'. They keep spaces in a path
  // from splitting it in the shell; a path must not hold a single quote itself.
  const std::string command =
      std::string("'") + PAGES_CLI_PROGRAM + "' --json " +
      (document_order ? "--document-order '" : "'") + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty line holds none of the markers the tests look for, so a tool that did not start shows
  // up as a failed check.
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The exit status is not used: the tool is also run on documents it must refuse, and there its
  // JSON line is what counts.
  pclose(pipe);
  return out;
}

// The part of a JSON line between two field openings: "paragraphs":[ up to
// ],"text": for instance. A quote inside a string is escaped, so the
// markers cannot occur inside one.
std::string Between(const std::string& line, const std::string& from,
                    const std::string& to) {
  // The search for the end begins behind the opening marker. With from "a":[ and to ],"b" the line
  // {"a":[1,2],"b":3} gives 1,2.
  const size_t start = line.find(from);
  // A missing marker gives a text of its own, so it cannot pass for an empty list, which gives an
  // empty string.
  if (start == std::string::npos) return "<no " + from + ">";
  const size_t end = line.find(to, start + from.size());
  if (end == std::string::npos) return "<no " + to + ">";
  return line.substr(start + from.size(), end - start - from.size());
}

// Everything is copied out of the document, so a Read outlives it. The vectors texts and ghosts
// grow together, one entry for each paragraph, so the same index means the same paragraph in both.
struct Read {
  int open_status = 0;
  int end_status = 0;
  std::string error;            // "" when none
  std::string properties_json;  // as the tool writes "properties"
  std::string paragraphs_json;  // as the tool writes "paragraphs"
  std::vector<std::string> texts;
  std::vector<int> ghosts;
};

// Takes the size rather than stopping at a NUL, so the whole text of a run or value goes through
// the host's escaping.
std::string Escaped(const char* text, size_t size) {
  std::string out;
  pages::host::AppendJsonEscaped(out, std::string_view(text, size));
  return out;
}

// Reads a whole opened document through the API, writing its properties
// and paragraphs the way the JSON form does (with their parts and cells
// unless document_order).
Read ReadAll(pagesfilter_document* doc, int open_status,
             bool document_order = false) {
  Read r;
  r.open_status = open_status;
  // The list is built without its outer brackets, since Between cuts the tool's list out without
  // them too.
  for (size_t i = 0; i < pagesfilter_property_count(doc); ++i) {
    if (i > 0) r.properties_json += ",";
    size_t size = 0;
    const char* value = pagesfilter_property_value(doc, i, &size);
    // A property without a name has a null pointer here and becomes a bare null in the JSON, not a
    // quoted string.
    const char* name = pagesfilter_property_name(doc, i);
    r.properties_json +=
        "{\"id\":" + std::to_string(pagesfilter_property_id(doc, i)) +
        ",\"name\":" +
        (name != nullptr ? "\"" + Escaped(name, std::strlen(name)) + "\""
                         : std::string("null")) +
        ",\"value\":\"" + Escaped(value, size) + "\"}";
  }
  const pagesfilter_paragraph* p = nullptr;
  uint64_t expected_index = 0;
  int status;
  while ((status = pagesfilter_next_paragraph(doc, &p)) == PAGESFILTER_OK) {
    // Paragraphs are numbered from 0 without gaps, in reading order as well as in stored order.
    EXPECT_EQ(pagesfilter_paragraph_index(p), expected_index++);
    // The 7s are marks: a paragraph outside a table must leave the output alone, which the check
    // on table below shows.
    uint32_t table = 7;
    uint32_t row = 7;
    uint32_t column = 7;
    const int in_cell =
        pagesfilter_paragraph_table_cell(p, &table, &row, &column);
    // Stored order covers the body alone and reports no table places, so the JSON written below
    // leaves out part and cell for it.
    if (document_order) {
      EXPECT_EQ(pagesfilter_paragraph_part(p), PAGESFILTER_PART_BODY);
      EXPECT_EQ(in_cell, 0);
    }
    if (in_cell == 0) {
      EXPECT_EQ(table, 7u);
    }
    // The texts get this paragraph only at the end of the round, so they are empty exactly for the
    // first one, which takes no comma.
    if (!r.texts.empty()) r.paragraphs_json += ",";
    r.paragraphs_json += "{\"runs\":[";
    // Collects the runs to show that, put together in order, they are the paragraph's whole text.
    std::string joined;
    for (size_t i = 0; i < pagesfilter_paragraph_run_count(p); ++i) {
      size_t size = 0;
      const char* text = pagesfilter_paragraph_run_text(p, i, &size);
      joined.append(text, size);
      if (i > 0) r.paragraphs_json += ",";
      r.paragraphs_json +=
          "{\"text\":\"" + Escaped(text, size) + "\",\"ghost\":" +
          (pagesfilter_paragraph_run_ghost(p, i) ? "true}" : "false}");
    }
    r.paragraphs_json += "]";
    if (!document_order) {
      // A part without a name becomes "?", which makes the comparison fail readably instead of
      // building a string from a null pointer.
      const char* part = pagesfilter_part_name(pagesfilter_paragraph_part(p));
      r.paragraphs_json +=
          std::string(",\"part\":\"") + (part != nullptr ? part : "?") + "\"";
      if (in_cell != 0) {
        r.paragraphs_json += ",\"cell\":{\"table\":" + std::to_string(table) +
                             ",\"row\":" + std::to_string(row) +
                             ",\"column\":" + std::to_string(column) + "}";
      }
    }
    r.paragraphs_json += "}";
    size_t size = 0;
    const char* text = pagesfilter_paragraph_text(p, &size);
    r.texts.emplace_back(text, size);
    EXPECT_EQ(r.texts.back(), joined);
    EXPECT_EQ(std::strlen(text), size);  // no NUL in these documents
    r.ghosts.push_back(pagesfilter_paragraph_ghost(p));
  }
  // The call that ends the loop must also clear the pointer, whether it ended at the last
  // paragraph or on an error.
  EXPECT_EQ(p, nullptr);
  r.end_status = status;
  // The end stays the end.
  EXPECT_EQ(pagesfilter_next_paragraph(doc, &p), status);
  // A null error means there is none and leaves r.error empty. The text is copied because the
  // caller closes the document next.
  if (const char* e = pagesfilter_error(doc)) r.error = e;
  return r;
}

// Opens, drains and closes in one go. A document is expected even when the open fails, because it
// carries the error; without one the result is a default Read, and the failed expectation is
// already recorded.
Read ReadPath(const std::string& path, bool document_order = false) {
  pagesfilter_document* doc = nullptr;
  pagesfilter_options options;
  // The init comes before any field is set: the open checks the size field and refuses one that
  // does not fit.
  pagesfilter_options_init(&options);
  if (document_order) options.flags = PAGESFILTER_DOCUMENT_ORDER;
  const int status = pagesfilter_open(path.c_str(), &options, &doc);
  EXPECT_NE(doc, nullptr);
  if (doc == nullptr) return {};
  Read r = ReadAll(doc, status, document_order);
  pagesfilter_close(doc);
  return r;
}

// Each entry must be one the tool reads without error. An entry costs two comparisons with the
// tool, one for each order, and in the thread test one read beforehand and 24 more, from 8 threads
// with 3 rounds each.
const char* const kDocuments[] = {
    "pages09/testPages.pages",
    "pages09/testPagesComments.pages",
    "pages09/pages4-package.pages",  // a document folder
    "pages09/testPagesLayout.pages",
    "real/Tanner-MATH-2605-Project-6761475__Report.pages",
    "real/florianrogner-Zusammenfassung-Geschichte__Zusammenfassung.pages",
    "real/stevemcquaid-Smart-Futures__README.pages",  // a folder
};

// In reading order (parts and cells too) and in stored order.
TEST(EmbeddedReading, GivesTheToolsJsonPropertiesAndParagraphs) {
  for (const bool document_order : {false, true})
    for (const char* name : kDocuments) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(document_order);
      const std::string path = kCorpus + "/" + name;
      const std::string line = ToolJson(path, document_order);
      // Without a clean line from the tool there is nothing to compare with, so the test ends here
      // and prints the line.
      ASSERT_NE(line.find("\"error\":null"), std::string::npos) << line;
      const Read r = ReadPath(path, document_order);
      EXPECT_EQ(r.open_status, PAGESFILTER_OK);
      EXPECT_EQ(r.end_status, PAGESFILTER_END);
      EXPECT_EQ(r.error, "");
      EXPECT_FALSE(r.texts.empty());
      // The closing markers reach into the next field's name. A bare ] would not do for the
      // paragraphs, as it would stop at the end of the first list of runs.
      EXPECT_EQ(r.properties_json,
                Between(line, "\"properties\":[", "],\"paragraphs\":["));
      EXPECT_EQ(r.paragraphs_json,
                Between(line, "\"paragraphs\":[", "],\"text\":\""));
    }
}

TEST(EmbeddedReading, GivesThePropertiesLabelsAndGhostParagraphsOfTheSample) {
  const Read r = ReadPath(PAGES_SAMPLE_DOCUMENT);
  ASSERT_EQ(r.open_status, PAGESFILTER_OK);
  // The indexes used below reach up to 5, so the count has to hold before they are used.
  ASSERT_EQ(r.texts.size(), 7u);
  // Line breaks inside a paragraph come as \n and do not split it. The text is UTF-8: c3 a9 is the
  // one letter é, and the space after it ends the hex escape.
  EXPECT_EQ(r.texts[2],
            "Depths at low tide:\nnorth quay, 4.2 m\nbreakwater head, 6.8 m\n"
            "caf\xc3\xa9 steps, 1.1 m");
  // An empty paragraph is handed out like the others and takes an index of its own.
  EXPECT_EQ(r.texts[4], "");
  // Mixed ghost and plain text is not a ghost paragraph; all ghost is.
  EXPECT_EQ(r.texts[5], "Checked by: Name of the second surveyor");
  EXPECT_EQ(r.ghosts, (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));

  // Opened again because a Read keeps no labels. Null options stand for the defaults.
  pagesfilter_document* doc = nullptr;
  ASSERT_EQ(pagesfilter_open(PAGES_SAMPLE_DOCUMENT, nullptr, &doc),
            PAGESFILTER_OK);
  std::vector<std::string> labels;
  for (size_t i = 0; i < pagesfilter_property_count(doc); ++i)
    labels.push_back(pagesfilter_property_label(doc, i));
  // Labels are not unique: authors comes twice, once for each of its entries, so an entry is told
  // by its index and not by its label.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"title", "authors", "authors", "keywords",
                                      "comment", "copyright"}));
  // The count is the first index out of range. There the pointers come back null and the id 0, and
  // a null size pointer is accepted.
  const size_t count = pagesfilter_property_count(doc);
  EXPECT_EQ(pagesfilter_property_value(doc, count, nullptr), nullptr);
  EXPECT_EQ(pagesfilter_property_label(doc, count), nullptr);
  EXPECT_EQ(pagesfilter_property_id(doc, count), 0);
  EXPECT_STREQ(pagesfilter_part_name(PAGESFILTER_PART_BODY), "body");
  EXPECT_EQ(pagesfilter_part_name(99), nullptr);
  EXPECT_STREQ(pagesfilter_path(doc), PAGES_SAMPLE_DOCUMENT);
  EXPECT_NE(pagesfilter_filter_path(), nullptr);
  pagesfilter_close(doc);
}

TEST(EmbeddedReading, FailsWhatIsNoDocumentWithTheToolsMessage) {
  pages::testing::TempDir dir("embed-test");
  { std::ofstream(dir.Path("notes.pages")) << "plain text, not a package\n"; }
  mkdir(dir.Path("empty.pages").c_str(), 0755);
  // The order matters for the first entry alone: the end of the test opens cases[0] again and
  // expects the message for a plain text file.
  const std::string cases[] = {
      dir.Path("notes.pages"),
      dir.Path("empty.pages"),
      dir.Path("missing.pages"),
      kCorpus + "/other/testKeynote.key",
      kCorpus + "/other/testPagesPwdProtected.pages",
      kCorpus + "/other/testPages2013.pages",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    const std::string line = ToolJson(path);
    // This text is still escaped as in the JSON line, so the API's message is escaped in the same
    // way before the two are compared.
    const std::string tool_error = Between(line, "\"error\":\"", "\"}");
    ASSERT_FALSE(tool_error.empty()) << line;
    pagesfilter_document* doc = nullptr;
    EXPECT_EQ(pagesfilter_open(path.c_str(), nullptr, &doc),
              PAGESFILTER_FAILED);
    // A failed open still hands out a document, which holds the status and the message and has to
    // be closed like any other.
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(pagesfilter_status(doc), PAGESFILTER_FAILED);
    ASSERT_NE(pagesfilter_error(doc), nullptr);
    EXPECT_EQ(
        Escaped(pagesfilter_error(doc), std::strlen(pagesfilter_error(doc))),
        tool_error);
    // Reading on after a failed open reports the failure again and not the end, so a loop over the
    // paragraphs cannot take it for an empty document.
    const pagesfilter_paragraph* p = nullptr;
    EXPECT_EQ(pagesfilter_next_paragraph(doc, &p), PAGESFILTER_FAILED);
    EXPECT_EQ(p, nullptr);
    pagesfilter_close(doc);
  }
  // The file that is neither a zip nor a folder says so once.
  pagesfilter_document* doc = nullptr;
  pagesfilter_open(cases[0].c_str(), nullptr, &doc);
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(pagesfilter_error(doc),
               "not a Pages document: neither a zip package nor a document "
               "folder");
  pagesfilter_close(doc);
}

TEST(EmbeddedReading, RefusesInvalidArguments) {
  // Starts as a pointer that is not null and is never followed, so the null check after the call
  // shows that a refused open clears the output.
  pagesfilter_document* doc = reinterpret_cast<pagesfilter_document*>(1);
  EXPECT_EQ(pagesfilter_open(nullptr, nullptr, &doc),
            PAGESFILTER_INVALID_ARGUMENT);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(pagesfilter_open("", nullptr, &doc), PAGESFILTER_INVALID_ARGUMENT);
  EXPECT_EQ(pagesfilter_open(PAGES_SAMPLE_DOCUMENT, nullptr, nullptr),
            PAGESFILTER_INVALID_ARGUMENT);
  EXPECT_EQ(pagesfilter_open_fd(-1, nullptr, &doc),
            PAGESFILTER_INVALID_ARGUMENT);
  pagesfilter_options options;
  pagesfilter_options_init(&options);
  // Nothing but the size differs from options that are accepted, so the refusal can only come from
  // it.
  options.size = 8;  // a caller built against another header
  EXPECT_EQ(pagesfilter_open(PAGES_SAMPLE_DOCUMENT, &options, &doc),
            PAGESFILTER_INVALID_ARGUMENT);
  EXPECT_EQ(doc, nullptr);
  const pagesfilter_paragraph* p = nullptr;
  // A null document is an invalid argument for the reading call, has no error text, and may be
  // closed without effect.
  EXPECT_EQ(pagesfilter_next_paragraph(nullptr, &p),
            PAGESFILTER_INVALID_ARGUMENT);
  EXPECT_EQ(pagesfilter_error(nullptr), nullptr);
  pagesfilter_close(nullptr);
}

// In a process of its own (the filter stays loaded once loaded): a filter
// that cannot be loaded fails the open with where it was looked for.
void OpenWithAMissingFilter() {
  // Set before the first open, which is when the filter is looked for. The 1 replaces a value the
  // test run may already have in its environment.
  setenv("PAGESFILTER_LIBRARY", "/nonexistent/libpagesfilter.so", 1);
  pagesfilter_document* doc = nullptr;
  const int status = pagesfilter_open(PAGES_SAMPLE_DOCUMENT, nullptr, &doc);
  // Copied before the close, so the search below does not depend on the document's memory.
  const std::string error =
      doc != nullptr && pagesfilter_error(doc) ? pagesfilter_error(doc) : "";
  pagesfilter_close(doc);
  const bool named =
      error.find("/nonexistent/libpagesfilter.so") != std::string::npos;
  // The exit code is all the parent test sees, so it joins three conditions: the status, the path
  // named in the message, and no filter reported as loaded.
  std::exit(status == PAGESFILTER_NO_FILTER && named &&
                    pagesfilter_filter_path() == nullptr
                ? 0
                : 1);
}

TEST(EmbeddedReading, FailsTheOpenWhenTheFilterCannotBeLoaded) {
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit
  // the filter that earlier tests have loaded, and the open would succeed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenWithAMissingFilter(), ::testing::ExitedWithCode(0), "");
}

TEST(EmbeddedReading, KeepsTheFilterItLoadedFirst) {
  pagesfilter_document* doc = nullptr;
  ASSERT_EQ(pagesfilter_open(PAGES_SAMPLE_DOCUMENT, nullptr, &doc),
            PAGESFILTER_OK);
  pagesfilter_close(doc);
  // The open above makes sure a filter is loaded, also when this test runs alone. The path is
  // copied, so the last check compares it with what the later calls left in place.
  const std::string loaded = pagesfilter_filter_path();
  // Once a filter is loaded, its own path and a null path both succeed. Another path is refused,
  // and the loaded filter stays.
  EXPECT_EQ(pagesfilter_load_filter(loaded.c_str()), PAGESFILTER_OK);
  EXPECT_EQ(pagesfilter_load_filter(nullptr), PAGESFILTER_OK);
  EXPECT_EQ(pagesfilter_load_filter("/nonexistent/libpagesfilter.so"),
            PAGESFILTER_NO_FILTER);
  EXPECT_EQ(pagesfilter_filter_path(), loaded);
}

TEST(EmbeddedReading, KeepsTheXmlSizeLimitOfTheOptions) {
  pagesfilter_options options;
  pagesfilter_options_init(&options);
  // The sample holds more XML than 100 bytes, so the open itself fails, and the message names the
  // limit that was set.
  options.max_xml_size = 100;
  pagesfilter_document* doc = nullptr;
  EXPECT_EQ(pagesfilter_open(PAGES_SAMPLE_DOCUMENT, &options, &doc),
            PAGESFILTER_FAILED);
  ASSERT_NE(doc, nullptr);
  EXPECT_NE(std::string(pagesfilter_error(doc)).find("limit of 100 bytes"),
            std::string::npos)
      << pagesfilter_error(doc);
  pagesfilter_close(doc);
}

TEST(EmbeddedReading, ReadsFromAFileAFolderAndAPipeByDescriptor) {
  const std::string sample = PAGES_SAMPLE_DOCUMENT;
  const std::string folder = kCorpus + "/pages09/pages4-package.pages";
  for (const std::string& path : {sample, folder}) {
    SCOPED_TRACE(path);
    // A read-only open works for a folder too, so one call serves both kinds of document.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    pagesfilter_document* doc = nullptr;
    const int status = pagesfilter_open_fd(fd, nullptr, &doc);
    close(fd);  // the document keeps its own
    ASSERT_NE(doc, nullptr);
    // All paragraphs are read after the caller's descriptor is closed, so a document that leaned
    // on it would fail here.
    const Read by_fd = ReadAll(doc, status);
    pagesfilter_close(doc);
    const Read by_path = ReadPath(path);
    EXPECT_EQ(by_fd.open_status, PAGESFILTER_OK) << by_fd.error;
    EXPECT_EQ(by_fd.paragraphs_json, by_path.paragraphs_json);
    EXPECT_EQ(by_fd.properties_json, by_path.properties_json);
  }

  std::string bytes;
  {
    std::ifstream in(sample, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe holds a limited amount and write blocks when it is full, so the bytes must come from
  // another thread while the open reads them. One write may take fewer bytes than asked, hence the
  // loop.
  std::thread writer([&] {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing the write end is what tells the reader that the document is complete; without it,
    // reading to the end would wait forever.
    close(fds[1]);
  });
  pagesfilter_document* doc = nullptr;
  const int status = pagesfilter_open_fd(fds[0], nullptr, &doc);
  // The writer is joined before the read end closes, since writing to a pipe without a reader
  // raises SIGPIPE.
  writer.join();
  close(fds[0]);
  ASSERT_NE(doc, nullptr);
  const Read by_pipe = ReadAll(doc, status);
  pagesfilter_close(doc);
  EXPECT_EQ(by_pipe.open_status, PAGESFILTER_OK) << by_pipe.error;
  EXPECT_EQ(by_pipe.paragraphs_json, ReadPath(sample).paragraphs_json);
}

TEST(EmbeddedReading, ReadsManyDocumentsOnManyThreadsAtOnce) {
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (const char* name : kDocuments) {
    paths.push_back(kCorpus + "/" + name);
    // The expected texts are read one after another before any thread starts, so they do not
    // depend on parallel reading.
    expected.push_back(ReadPath(paths.back()).paragraphs_json);
  }
  constexpr int kThreads = 8;
  // Sized before the threads start and not resized after that. Each thread appends to its own
  // inner vector, so no lock is needed.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < paths.size(); ++i) {
          // Each thread starts at another place in the list, so different documents are open at
          // once. With 7 documents, thread 3 at i = 5 reads (5 + 3) % 7 = 1. Thread 7 starts at 0
          // like thread 0, so the same document is also read twice in parallel.
          const size_t k = (i + static_cast<size_t>(t)) % paths.size();
          got[t].push_back(std::to_string(k) + ":" +
                           ReadPath(paths[k]).paragraphs_json);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), 3 * paths.size());
    for (size_t j = 0; j < got[t].size(); ++j) {
      // Works out again which document a read was for: with 7 documents, read 12 of thread 2 has i
      // = 12 % 7 = 5 and k = (5 + 2) % 7 = 0.
      const size_t k =
          (j % paths.size() + static_cast<size_t>(t)) % paths.size();
      EXPECT_EQ(got[t][j], std::to_string(k) + ":" + expected[k])
          << "thread " << t << " read " << j;
    }
  }
}

TEST(EmbeddedReading, OneDocumentSharedByThreadsHandsOutEachParagraphOnce) {
  const std::string path =
      kCorpus + "/real/Tanner-MATH-2605-Project-6761475__Report.pages";
  const Read whole = ReadPath(path);
  pagesfilter_document* doc = nullptr;
  ASSERT_EQ(pagesfilter_open(path.c_str(), nullptr, &doc), PAGESFILTER_OK);
  // Four threads take turns over the paragraphs (a paragraph lives until
  // the next call on its document); two more ask for the properties and
  // the status meanwhile, without taking turns.
  std::mutex turns;
  std::vector<std::vector<std::pair<uint64_t, std::string>>> got(4);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (;;) {
        // Held until the index and text are copied, since the next call from another thread ends
        // the life of p. It is released at the end of each round, and by the break too.
        std::lock_guard<std::mutex> lock(turns);
        const pagesfilter_paragraph* p = nullptr;
        // The end is reported again on every later call, so each of the four threads sees it and
        // stops.
        if (pagesfilter_next_paragraph(doc, &p) != PAGESFILTER_OK) break;
        got[t].emplace_back(pagesfilter_paragraph_index(p),
                            pagesfilter_paragraph_text(p, nullptr));
      }
    });
  }
  const size_t properties = pagesfilter_property_count(doc);
  std::atomic<size_t> asked{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        EXPECT_EQ(pagesfilter_property_count(doc), properties);
        EXPECT_EQ(pagesfilter_status(doc), PAGESFILTER_OK);
        EXPECT_EQ(pagesfilter_error(doc), nullptr);
        ++asked;
      }
    });
  }
  // The order is fixed: the readers finish, then done releases the two asking threads, and the
  // document is closed only when no thread can still use it.
  for (int t = 0; t < 4; ++t) threads[static_cast<size_t>(t)].join();
  done = true;
  for (size_t t = 4; t < threads.size(); ++t) threads[t].join();
  pagesfilter_close(doc);
  std::vector<int> seen(whole.texts.size(), 0);
  size_t total = 0;
  for (const auto& list : got) {
    for (const auto& [index, text] : list) {
      // Guards the two accesses below, which use the index handed out by the library.
      ASSERT_LT(index, seen.size());
      EXPECT_EQ(text, whole.texts[index]);
      ++seen[index];
      ++total;
    }
  }
  // The total and the count for each index together show that no paragraph was lost or handed out
  // twice.
  EXPECT_EQ(total, whole.texts.size());
  EXPECT_GT(asked.load(), 0u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST(EmbeddedReading, ClosesADocumentInTheMiddleOfItsBody) {
  const std::string path =
      kCorpus + "/real/Tanner-MATH-2605-Project-6761475__Report.pages";
  // Closes before the first paragraph, right after it, and well inside the body. The document must
  // have at least 40 paragraphs for the last case.
  for (int taken : {0, 1, 40}) {
    SCOPED_TRACE(taken);
    pagesfilter_document* doc = nullptr;
    ASSERT_EQ(pagesfilter_open(path.c_str(), nullptr, &doc), PAGESFILTER_OK);
    const pagesfilter_paragraph* p = nullptr;
    for (int i = 0; i < taken; ++i)
      ASSERT_EQ(pagesfilter_next_paragraph(doc, &p), PAGESFILTER_OK);
    pagesfilter_close(doc);  // the reading stops and nothing leaks
  }
}

}  // namespace

namespace {

// Reading order through the API: the report's title first, its table's
// cells with their places, its footer as a part of its own.
TEST(EmbeddedReading, GivesPartsAndCellsInReadingOrder) {
  const std::string path =
      kCorpus + "/real/Tanner-MATH-2605-Project-6761475__Report.pages";
  pagesfilter_document* doc = nullptr;
  ASSERT_EQ(pagesfilter_open(path.c_str(), nullptr, &doc), PAGESFILTER_OK);
  const pagesfilter_paragraph* p = nullptr;
  std::string first_text;
  bool footer = false;
  bool cell = false;
  while (pagesfilter_next_paragraph(doc, &p) == PAGESFILTER_OK) {
    size_t size = 0;
    const char* units = pagesfilter_paragraph_text(p, &size);
    const std::string text(units, size);
    // Empty paragraphs before the title are passed over, so this keeps the first text that can be
    // seen.
    if (first_text.empty() && !text.empty()) first_text = text;
    // The flags footer and cell record that these checks ran at all; without them a document
    // lacking both places would pass.
    if (text.find("Page 1 out of 28") != std::string::npos) {
      EXPECT_EQ(pagesfilter_paragraph_part(p), PAGESFILTER_PART_FOOTER);
      EXPECT_STREQ(pagesfilter_part_name(pagesfilter_paragraph_part(p)),
                   "footer");
      footer = true;
    }
    uint32_t table = 0;
    uint32_t row = 0;
    uint32_t column = 0;
    // Holds for every paragraph found at row 1, column 3, so such a cell in a second table would
    // fail the check on table.
    if (pagesfilter_paragraph_table_cell(p, &table, &row, &column) == 1 &&
        row == 1 && column == 3) {
      EXPECT_EQ(table, 0u);
      EXPECT_EQ(text, "2.22E-16");
      cell = true;
    }
  }
  EXPECT_EQ(first_text, "MATH 2605 Project");
  EXPECT_TRUE(footer);
  EXPECT_TRUE(cell);
  EXPECT_EQ(pagesfilter_part_name(99), nullptr);
  pagesfilter_close(doc);
}

}  // namespace
