/*
 * Exercises the path from named inputs to ordered output against real files, pipes and threads.
 * Folder searches and list readers feed an input queue, the batch runner draws entries from it and
 * processes them on several workers, and a sink receives the output in input order. The tests
 * share small helpers that create temporary files, drain queues and stand in for documents or
 * sinks. Much of the checking is done with plain, unlocked containers filled from the runner's
 * callbacks, so it depends on the runner calling the done callback for one entry at a time.
 */
#include "host/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace pages::host {
namespace {

namespace fs = std::filesystem;

using pages::testing::TempDir;

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(FindDocuments, SearchesFoldersInNameOrderAndTakesBundlesWhole) {
  TempDir t;
  ASSERT_FALSE(t.path().empty());
  // The expected order compares names byte by byte, so "D.PAGES" comes before "a.pages" because
  // capitals sort ahead of small letters. Within "b" the folder "deeper" precedes "two.pages", and
  // its contents come out at that place rather than after the files beside it.
  const fs::path root = t.path();
  fs::create_directories(root / "b" / "deeper");
  fs::create_directories(root / "a.pages" / "inner");  // a bundle
  Touch(root / "a.pages" / "index.xml");
  Touch(root / "a.pages" / "inner" /
        "x.pages");  // inside a bundle: not separate
  Touch(root / "b" / "two.pages");
  Touch(root / "b" / "deeper" / "one.pages");
  Touch(root / "b" / "notes.txt");
  Touch(root / "c.pages");
  Touch(root / "D.PAGES");  // the suffix in any case
  Touch(root / "e.Pages");
  Touch(root / ".pages");
  Touch(root / "f.pages.zip");
  // The link points back at the root, so a search that followed it would find the same documents
  // again beneath "b/loop".
  fs::create_directory_symlink(root,
                               root / "b" / "loop");  // must not be followed
  // A dangling link named as a document is handed out, so that reading it
  // says what is wrong; one of another name cannot be a document.
  fs::create_symlink(root / "gone", root / "g.pages");
  fs::create_symlink(root / "gone", root / "h-link");
  const std::vector<std::string> found = FindDocuments(t.path());
  const std::vector<std::string> expected = {
      (root / "D.PAGES").string(),
      (root / "a.pages").string(),
      (root / "b" / "deeper" / "one.pages").string(),
      (root / "b" / "two.pages").string(),
      (root / "c.pages").string(),
      (root / "e.Pages").string(),
      (root / "g.pages").string()};
  EXPECT_EQ(found, expected);
}

TEST(SearchDirectory, AFolderWithoutDocumentsIsAProblemOfItsOwn) {
  TempDir t;
  const fs::path root = t.path();
  fs::create_directories(root / "empty" / "deeper");
  Touch(root / "empty" / "deeper" / "notes.txt");
  const std::vector<InputEntry> got =
      SearchDirectory((root / "empty").string());
  // The one problem carries the folder that was asked for, not "deeper", although the search went
  // down into it and met a file there.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, InputEntry::Kind::kProblem);
  EXPECT_EQ(got[0].path, (root / "empty").string());
  EXPECT_EQ(got[0].problem, "no documents found");
  const std::vector<InputEntry> missing =
      SearchDirectory((root / "nothere").string());
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].kind, InputEntry::Kind::kProblem);
  EXPECT_NE(missing[0].problem.find("cannot read the directory"),
            std::string::npos)
      << missing[0].problem;
}

TEST(HasDocumentSuffix, AnyCaseButNotABareSuffix) {
  // The last component decides, with a trailing slash passed over: "x/y.Pages/" counts because "y"
  // stands before the suffix, while "x/.pages" does not, as nothing but the folder precedes it.
  struct Case {
    const char* path;
    bool document;
  } const kCases[] = {
      {"a.pages", true},   {"Report.PAGES", true}, {"x/y.Pages/", true},
      {"x/.pages", false}, {".PAGES", false},      {"y.pages.zip", false},
      {"pages", false},    {"a.pagess", false},    {"a.p@ges", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(HasDocumentSuffix(c.path), c.document) << c.path;
}

// A list on a file of its own, read through a descriptor.
struct ListFile {
  // The descriptor is handed to the reader as a bare number, so this object has to outlive the
  // reading.
  explicit ListFile(const std::string& bytes) {
    std::string name = (fs::temp_directory_path() / "list-XXXXXX").string();
    // mkstemp writes the chosen letters over the X's, hence the writable buffer; the same string
    // then names the file to unlink.
    fd = mkstemp(name.data());
    // The name goes at once, but the bytes stay reachable until the descriptor is closed, so
    // nothing is left behind even if a test stops early.
    unlink(name.c_str());
    if (write(fd, bytes.data(), bytes.size()) !=
        static_cast<ssize_t>(bytes.size()))
      ADD_FAILURE() << "short write";
    // Writing left the offset at the end; without going back, the reader would meet the end of the
    // file straight away.
    lseek(fd, 0, SEEK_SET);
  }
  ~ListFile() { close(fd); }
  int fd = -1;
};

// Drains the queue to its end, which also settles its total: after this the lists have been read
// through. Only paths are kept, so a problem entry would show up here like a document.
std::vector<std::string> Paths(InputList& inputs) {
  std::vector<std::string> got;
  for (InputEntry e; inputs.Next(e);) got.push_back(e.path);
  return got;
}

TEST(InputList, PathsFoldersAndListsInTheirOrder) {
  TempDir t;
  const fs::path root = t.path();
  fs::create_directories(root / "dir");
  Touch(root / "dir" / "in-dir.pages");
  // Four lines: one with a carriage return to strip, an empty one to skip, a folder to search in
  // place, and a last one that only the end of the file closes.
  ListFile file("first.pages\r\n\n" + (root / "dir").string() +
                "\nlast.key");  // the last line without its end
  ListReader list(file.fd, '\n');
  InputList inputs;
  inputs.AddPath("named.numbers");
  inputs.AddList(&list);
  inputs.AddPath("missing.pages");
  inputs.AddPath((root / "dir").string());
  inputs.Prepare();
  EXPECT_FALSE(inputs.KnownTotal());  // the list is still open
  EXPECT_EQ(Paths(inputs),
            (std::vector<std::string>{
                "named.numbers", "first.pages",
                (root / "dir" / "in-dir.pages").string(), "last.key",
                "missing.pages", (root / "dir" / "in-dir.pages").string()}));
  // The total is known now that the list has run out. The folder is named twice, once in the list
  // and once directly, and its document counts both times: four single paths and two finds make 6.
  EXPECT_EQ(inputs.KnownTotal(), std::optional<size_t>(6));
}

TEST(InputList, NulSeparatedListsKeepNewlinesInNames) {
  // The length of 20 takes in the literal's own closing NUL: 9 bytes and a NUL, 7 bytes and a NUL,
  // then two more NULs. Those last two delimit empty entries, which must not come out as paths.
  ListFile file(std::string("a\nb.pages\0c.pages\0\0", 20));
  ListReader list(file.fd, '\0');
  InputList inputs;
  inputs.AddList(&list);
  EXPECT_EQ(Paths(inputs), (std::vector<std::string>{"a\nb.pages", "c.pages"}));
}

TEST(InputList, TotalIsKnownBeforeTheFirstWhenThereIsNoList) {
  TempDir t;
  const fs::path root = t.path();
  fs::create_directories(root / "dir" / "sub");
  Touch(root / "dir" / "one.pages");
  Touch(root / "dir" / "sub" / "two.pages");
  fs::create_directories(root / "none");
  InputList inputs;
  inputs.AddPath((root / "dir").string());
  inputs.AddStandardInput();
  inputs.AddPath((root / "none").string());  // a problem, not a document
  inputs.Prepare();
  // Two documents in the folder and standard input make 3. The empty folder still yields a fourth
  // entry below, but as a problem it stays out of the total.
  EXPECT_EQ(inputs.KnownTotal(), std::optional<size_t>(3));
  std::vector<InputEntry::Kind> kinds;
  for (InputEntry e; inputs.Next(e);) kinds.push_back(e.kind);
  EXPECT_EQ(kinds,
            (std::vector<InputEntry::Kind>{
                InputEntry::Kind::kDocument, InputEntry::Kind::kDocument,
                InputEntry::Kind::kStandardInput, InputEntry::Kind::kProblem}));
}

TEST(ListReader, HandsOutAPathAsSoonAsItsLineEndsAndHonoursTheStopFlag) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ListReader list(p[0], '\n');
  std::atomic<bool> stop{false};
  // The 13 bytes are "one.pages", a newline, "tw" and the literal's closing NUL, which ends
  // nothing in a list separated by newlines.
  ASSERT_EQ(write(p[1], "one.pages\ntw", 13), 13);
  std::string path;
  // A reader that waited for a full buffer or for the end of the input would hang here, since
  // neither comes while the write end is open.
  ASSERT_TRUE(list.Next(path, &stop));  // the writer keeps the pipe open
  EXPECT_EQ(path, "one.pages");
  // The flag is raised while the main thread is already waiting inside Next, so the test covers a
  // stop during a wait and not just one seen on entry.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(list.Next(path, &stop));  // "tw" never ends; the stop ends it
  stopper.join();
  // The stop comes after about 150 ms; the wide limit leaves room for a loaded machine and still
  // catches a wait that ignores the flag for long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(p[0]);
  close(p[1]);
}

TEST(ListReader, PassesOverALineLongerThanAnyPathKeepingItsHeadOnly) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Written a piece at a time, as a slow producer would, from a thread: the
  // overlong entry is far more than a pipe holds.
  const std::string overlong = "x" + std::string(300000, 'y');
  // Four entries: a plain path, one of 300001 bytes, one of exactly kMaxPath bytes, which must
  // still pass as a path, and a last one without a separator.
  const std::string text = std::string("one.pages\0", 10) + overlong + '\0' +
                           std::string(ListReader::kMaxPath, 'z') + '\0' +
                           "two.pages";
  // The writer needs its own thread: once the pipe is full, write blocks until someone reads, and
  // the reading happens further down on this thread.
  std::thread writer([&] {
    for (size_t at = 0; at < text.size(); at += 1000) {
      const std::string piece = text.substr(at, 1000);
      if (write(p[1], piece.data(), piece.size()) !=
          static_cast<ssize_t>(piece.size()))
        ADD_FAILURE() << "short write";
    }
    // Closing the write end is what completes "two.pages" and lets the reading loop finish; left
    // open, the loop would wait forever.
    close(p[1]);
  });
  ListReader list(p[0], '\0', "paths.list");
  std::string path;
  std::vector<std::string> got;
  std::vector<uint64_t> overlong_lines;
  while (list.Next(path, nullptr)) {
    // An overlong entry also makes Next return true, so a caller has to ask overlong() before
    // using the path, which then holds just the first kShownBytes bytes.
    if (list.overlong()) {
      overlong_lines.push_back(list.line());
      EXPECT_EQ(list.overlong_length(), overlong.size());
      EXPECT_EQ(path, overlong.substr(0, ListReader::kShownBytes));
    } else {
      // Long paths are reduced to their length to keep a failure readable; "long4095" below
      // thereby also fixes kMaxPath at 4095.
      got.push_back(path.size() > 20 ? "long" + std::to_string(path.size())
                                     : path);
    }
  }
  writer.join();
  close(p[0]);
  EXPECT_EQ(got,
            (std::vector<std::string>{"one.pages", "long4095", "two.pages"}));
  EXPECT_EQ(overlong_lines, std::vector<uint64_t>{2});
}

TEST(EffectiveJobs, AutomaticCappedAndNeverMoreThanTheDocuments) {
  // Zero requested means one job per core, and at least 1 if the core count is 0 too. A large
  // request comes down to four per core in these rows: 1000 on 8 cores gives 32, 1000000 on 16
  // gives 64. A known total then lowers it again, so 1000 on 2 cores with 5 documents gives 5, but
  // a total of 0 still leaves one job.
  struct Case {
    int requested;
    unsigned cores;
    std::optional<size_t> known;
    int jobs;
  } const kCases[] = {
      {0, 8, std::nullopt, 8},
      {0, 0, std::nullopt, 1},
      {3, 8, std::nullopt, 3},
      {1000, 8, std::nullopt, 32},
      {1000, 2, 5, 5},
      {0, 8, 2, 2},
      {4, 8, 0, 1},
      {1000000, 16, std::nullopt, 64},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(EffectiveJobs(c.requested, c.cores, c.known), c.jobs)
        << c.requested << " " << c.cores;
  }
}

TEST(FdSink, TheFirstFailureKeepsItsErrnoAndStopsTheBatch) {
  // On Linux this device opens normally and fails each write of data with ENOSPC, which gives a
  // full disk on demand.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  FdSink sink(fd, &stop);
  int writes = 0;
  sink.before_write = [&] { ++writes; };
  // An empty write must neither fail nor reach the before_write hook; the count of 1 at the end
  // depends on that.
  sink.Write("");
  EXPECT_FALSE(sink.failed());
  sink.Write("hello\n");
  EXPECT_TRUE(sink.failed());
  EXPECT_EQ(sink.error(), ENOSPC);
  EXPECT_TRUE(stop.load());
  // Changing errno in between shows that error() returns a value saved at the failure and does not
  // look at errno when asked.
  errno = ENOTTY;
  sink.Write("more\n");  // ignored: the first cause stays
  EXPECT_EQ(sink.error(), ENOSPC);
  // Only "hello\n" was attempted: the empty write had nothing to send, and "more\n" came after the
  // failure and was dropped before the hook.
  EXPECT_EQ(writes, 1);
  close(fd);
}

// A temporary file holding bytes, at offset 0.
int FileHolding(const std::string& bytes) {
  const int fd = OpenTemporaryFile();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  // The descriptor's own position now stands behind the last byte, so callers name their offsets
  // explicitly. They also own the descriptor and close it.
  return fd;
}

// Reads with explicit offsets, which leaves the descriptor's position alone, so a file can be
// inspected while a sink still writes to it. A read error ends the text just as the end of the
// file does.
std::string ReadWhole(int fd) {
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

TEST(FdSink, AFileRangeIsCopiedByTheKernelOrLeftToTheCaller) {
  std::string bytes;
  // The numbers 0 to 29999 with their commas make 168890 bytes, and since the text keeps changing,
  // a piece copied from the wrong place would show.
  for (int i = 0; i < 30000; ++i) bytes += std::to_string(i) + ",";
  const int in = FileHolding(bytes);
  // A file and a pipe take the range; one opened to append does not, and
  // nothing of it is written there.
  const int file = OpenTemporaryFile();
  ASSERT_GE(file, 0);
  FdSink to_file(file);
  std::string last;
  // The hook's view is copied into a string because nothing here promises that its bytes outlast
  // the call.
  to_file.after_write = [&](std::string_view written) { last = written; };
  to_file.Write("head:");
  EXPECT_EQ(to_file.WriteFileRange(in, 7, bytes.size() - 7), bytes.size() - 7);
  // After a range the hook is given only its last byte, here the comma that ends the text, since
  // the data itself does not pass through the sink's memory as one piece.
  EXPECT_EQ(last, ",");
  EXPECT_EQ(ReadWhole(file), "head:" + bytes.substr(7));
  EXPECT_EQ(to_file.WriteFileRange(in, 0, 0), 0u);
  close(file);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::string piped;
  // The text is larger than the usual 64 KiB a pipe holds, so copying it without a reader running
  // alongside would block.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
      piped.append(buf, static_cast<size_t>(n));
  });
  {
    FdSink to_pipe(pipe_fds[1]);
    EXPECT_EQ(to_pipe.WriteFileRange(in, 0, bytes.size()), bytes.size());
    EXPECT_FALSE(to_pipe.failed());
    // The reader's loop ends only once the write end is closed, so this has to come before the
    // join.
    close(pipe_fds[1]);
  }
  reader.join();
  close(pipe_fds[0]);
  EXPECT_EQ(piped, bytes);

  TempDir dir;
  const std::string appended = dir.Path("appended");
  const int append =
      open(appended.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(append, 0);
  FdSink to_append(append);
  // A return of 0 without failed() means the range was declined, not lost: the caller is expected
  // to read the bytes and pass them to Write.
  EXPECT_EQ(to_append.WriteFileRange(in, 0, bytes.size()), 0u);
  EXPECT_FALSE(to_append.failed());
  close(append);
  EXPECT_EQ(fs::file_size(appended), 0u);
  close(in);
}

TEST(FdSink, AFailedFileRangeKeepsItsErrnoAndTakesWhatFollows) {
  const int in = FileHolding(std::string(100000, 'x'));
  // A pipe whose reader has gone, with SIGPIPE ignored as for a failed
  // write of the tool's.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  // By default SIGPIPE would end the test program; ignored, it leaves the write to fail with
  // EPIPE, which the sink can record.
  const auto old_handler = signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> stop{false};
  FdSink sink(pipe_fds[1], &stop);
  // A failure claims the whole length as taken. A smaller number would tell the caller to write
  // the remainder itself, into a sink that has already failed.
  EXPECT_EQ(sink.WriteFileRange(in, 0, 100000), 100000u);
  EXPECT_TRUE(sink.failed());
  EXPECT_EQ(sink.error(), EPIPE);
  EXPECT_TRUE(stop.load());
  EXPECT_EQ(sink.WriteFileRange(in, 0, 10), 10u);  // dropped, as Write does
  EXPECT_EQ(sink.error(), EPIPE);
  signal(SIGPIPE, old_handler);
  close(pipe_fds[1]);
  close(in);
}

// A sink for the batch's output that takes file ranges by reading them.
class RangeReadingSink : public OutputSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  // Returns the number of bytes it really took, which may be short, and 0 on a read error or at
  // the end of the file; the caller makes up the difference through Write. The text has no lock,
  // so calls must not overlap.
  uint64_t WriteFileRange(int fd, uint64_t offset, uint64_t length) override {
    std::string bytes(length, '\0');
    const ssize_t n =
        pread(fd, bytes.data(), length, static_cast<off_t>(offset));
    if (n > 0) text.append(bytes, 0, static_cast<size_t>(n));
    ++ranges;
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  std::string text;
  std::atomic<int> ranges{0};
};

TEST(RunBatch, FileRangesOfEveryDocumentComeOutInInputOrder) {
  // Each document writes a head, its body as a file range and a tail; the
  // first in line hands its range on, the others' is read into their
  // waiting output.
  for (const int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    InputList inputs;
    for (int i = 0; i < 24; ++i) inputs.AddPath("d" + std::to_string(i));
    RangeReadingSink out;
    BatchOptions options;
    options.jobs = jobs;
    std::string expected;
    for (int i = 0; i < 24; ++i) {
      expected +=
          "<" + std::to_string(i) + ":" +
          std::string(1000 + 37 * static_cast<size_t>(i), 'a' + i % 26) + ">";
    }
    RunBatch(
        inputs,
        [&](size_t index, const InputEntry&, OutputSink& sink) {
          // Seeding by the index makes each document's delay the same in every run while still
          // differing between documents, so they finish out of order.
          std::mt19937 rng(static_cast<unsigned>(index));
          std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
          const std::string body(1000 + 37 * index,
                                 static_cast<char>('a' + index % 26));
          // The two leading bytes lie outside the range, so a copy that ignored the offset of 2
          // would bring "xx" into the output.
          const int fd = FileHolding("xx" + body);
          sink.Write("<" + std::to_string(index) + ":");
          // The sink may take all, some or none of the range. If it takes 300 of 1000 bytes, the
          // next step writes the 700 from offset 300 on, so the body is complete in each case.
          const uint64_t took = sink.WriteFileRange(fd, 2, body.size());
          if (took < body.size())
            sink.Write(std::string_view(body).substr(took));
          sink.Write(">");
          // The descriptor is closed as soon as the document is done, so a sink that holds output
          // back must have copied the range by now and cannot keep the descriptor for later.
          close(fd);
          return DocumentOutcome{};
        },
        [](size_t, const InputEntry&, const DocumentOutcome&) {}, out, options);
    // Comparing inside EXPECT_TRUE keeps some 34 KB of text out of the log when the check fails.
    EXPECT_TRUE(out.text == expected);
    EXPECT_GE(out.ranges.load(), 1);
  }
}

// A document of the fake process: its index in several pieces, written with
// pauses so that later documents finish first.
DocumentOutcome FakeDocument(size_t index, OutputSink& sink,
                             std::atomic<int>& in_flight,
                             std::atomic<int>& peak) {
  // Raises the peak to this count unless another thread has put it higher. A failed exchange
  // reloads seen: with a peak of 1 and threads holding 2 and 3, if 3 gets in first the other sees
  // 3 and gives up, so the maximum is not lost.
  const int now = ++in_flight;
  for (int seen = peak.load();
       now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  std::mt19937 rng(static_cast<unsigned>(index));
  for (int piece = 0; piece < 5; ++piece) {
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    sink.Write("doc " + std::to_string(index) + " piece " +
               std::to_string(piece) + "\n");
  }
  --in_flight;
  DocumentOutcome outcome;
  // Indexes that leave 3 when divided by 7 fail, but only after writing their pieces, so a failed
  // document's output still belongs in the expected text.
  outcome.ok = index % 7 != 3;
  if (!outcome.ok) outcome.message = "failed " + std::to_string(index);
  return outcome;
}

std::string Expected(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    for (int piece = 0; piece < 5; ++piece) {
      s +=
          "doc " + std::to_string(i) + " piece " + std::to_string(piece) + "\n";
    }
  }
  return s;
}

TEST(RunBatch, OutputAndMessagesStayInInputOrderWhateverFinishesFirst) {
  for (const int jobs : {1, 4, 8}) {
    SCOPED_TRACE(jobs);
    InputList inputs;
    for (int i = 0; i < 60; ++i)
      inputs.AddPath("doc" + std::to_string(i) + ".pages");
    std::atomic<int> in_flight{0}, peak{0};
    // Filled without a lock by the done callback, so calls that overlapped would be a data race as
    // well as a possible wrong order.
    std::vector<size_t> done_order;
    std::vector<std::string> messages;
    StringSink out;
    BatchOptions options;
    options.jobs = jobs;
    const size_t failures = RunBatch(
        inputs,
        [&](size_t index, const InputEntry&, OutputSink& sink) {
          return FakeDocument(index, sink, in_flight, peak);
        },
        [&](size_t index, const InputEntry& entry,
            const DocumentOutcome& outcome) {
          done_order.push_back(index);
          if (!outcome.ok)
            messages.push_back(entry.path + ": " + outcome.message);
        },
        out, options);
    // This includes the five pieces of each failed document: failing adds a message and a count,
    // and does not take back what was written.
    EXPECT_EQ(out.text, Expected(60));
    ASSERT_EQ(done_order.size(), 60u);
    for (size_t i = 0; i < done_order.size(); ++i) EXPECT_EQ(done_order[i], i);
    EXPECT_EQ(failures, 9u);  // 3, 10, 17, ..., 59
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[0], "doc3.pages: failed 3");
    EXPECT_LE(peak.load(), jobs);
  }
}

TEST(RunBatch, HoldsNoMoreThanAWindowOfDocuments) {
  // Document 0 is slow; the others must not run ahead by more than the window.
  InputList inputs;
  for (int i = 0; i < 40; ++i) inputs.AddPath("d" + std::to_string(i));
  std::atomic<size_t> highest_started{0};
  std::atomic<bool> first_done{false};
  size_t highest_while_first_ran = 0;
  StringSink out;
  BatchOptions options;
  options.jobs = 4;
  options.window = 6;
  RunBatch(
      inputs,
      [&](size_t index, const InputEntry&, OutputSink& sink) {
        // Keeps the highest index started so far, with the same retry as for a peak: a failed
        // exchange reloads seen, and the loop ends once a higher index stands there.
        for (size_t seen = highest_started.load();
             index > seen &&
             !highest_started.compare_exchange_weak(seen, index);) {
        }
        if (index == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          // Read after the pause, when the other three workers have had 200 ms to get as far ahead
          // as they are let.
          highest_while_first_ran = highest_started.load();
          first_done = true;
        }
        sink.Write(std::to_string(index) + "\n");
        return DocumentOutcome{};
      },
      [](size_t, const InputEntry&, const DocumentOutcome&) {}, out, options);
  // Exactly 5, so the check works both ways: with a window of 6 the others do go on through
  // documents 1 to 5 while document 0 runs, and document 6 has to wait for it.
  EXPECT_EQ(highest_while_first_ran, 5u);  // documents 0..5 at most
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(out.text, expected);
}

TEST(RunBatch,
     WaitingOutputBeyondItsShareGoesToATemporaryFileAndComesBackWhole) {
  InputList inputs;
  for (int i = 0; i < 3; ++i) inputs.AddPath("d" + std::to_string(i));
  StringSink out;
  BatchOptions options;
  options.jobs = 3;
  // Each document writes 50 pieces of 37 bytes, 1850 in all, so the third piece, at 111 bytes,
  // already passes this share.
  options.memory_per_document = 100;
  RunBatch(
      inputs,
      [&](size_t index, const InputEntry&, OutputSink& sink) {
        // Holding document 0 back makes the other two wait with finished output, which is what
        // forces it past the memory share.
        if (index == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int k = 0; k < 50; ++k)
          sink.Write(std::string(37, static_cast<char>('a' + index)));
        return DocumentOutcome{};
      },
      [](size_t, const InputEntry&, const DocumentOutcome&) {}, out, options);
  EXPECT_EQ(out.text, std::string(1850, 'a') + std::string(1850, 'b') +
                          std::string(1850, 'c'));
}

// Fails every write from the n-th on, as a full disk does, and stops the
// batch.
class FailingSink : public OutputSink {
 public:
  FailingSink(int fail_from, std::atomic<bool>& stop)
      : fail_from_(fail_from), stop_(stop) {}
  // Write returns nothing, so the stop flag is the only sign of failure. Counting from 1 with
  // fail_from at 3, the first two writes are kept and the third raises the flag and is dropped.
  void Write(std::string_view bytes) override {
    if (++writes_ >= fail_from_) {
      stop_ = true;
      return;
    }
    text.append(bytes);
  }
  std::string text;

 private:
  int fail_from_;
  int writes_ = 0;
  std::atomic<bool>& stop_;
};

TEST(RunBatch, AFailedWriteStopsTheBatchAndNothingMoreIsReported) {
  for (const int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    InputList inputs;
    for (int i = 0; i < 500; ++i) inputs.AddPath("d" + std::to_string(i));
    std::atomic<bool> stop{false};
    FailingSink out(3, stop);
    std::atomic<int> processed{0};
    std::vector<size_t> reported;
    BatchOptions options;
    options.jobs = jobs;
    // The sink and the batch must share this one flag; otherwise the batch would not learn of the
    // failed write.
    options.stop = &stop;
    RunBatch(
        inputs,
        [&](size_t index, const InputEntry&, OutputSink& sink) {
          ++processed;
          sink.Write(std::to_string(index) + "\n");
          return DocumentOutcome{};
        },
        [&](size_t index, const InputEntry&, const DocumentOutcome&) {
          reported.push_back(index);
        },
        out, options);
    EXPECT_EQ(out.text, "0\n1\n");
    // Document 2 is missing although its processing succeeded: its output did not arrive, so
    // reporting it as done would be untrue.
    EXPECT_EQ(reported, (std::vector<size_t>{0, 1}));
    // No more than the window was started after the failure.
    EXPECT_LE(processed.load(), 3 + 2 * jobs + 1);
  }
}

// Memory that runs out while a document is read fails that document as
// "out of memory" and the batch goes on; memory that runs out in the
// batch's own work (here: the done callback) stops it, and RunBatch throws
// on the calling thread, never on a worker (which would end the program).
TEST(RunBatch, OutOfMemoryFailsTheDocumentOrStopsTheBatchWithoutATerminate) {
  for (const int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    InputList inputs;
    for (int i = 0; i < 6; ++i) inputs.AddPath("d" + std::to_string(i));
    StringSink out;
    std::vector<std::string> reported;
    BatchOptions options;
    options.jobs = jobs;
    const size_t failures = RunBatch(
        inputs,
        [&](size_t index, const InputEntry&, OutputSink& sink) {
          // Thrown before anything is written, so document 2 leaves no text, while its successors
          // still appear in order.
          if (index == 2) throw std::bad_alloc();
          sink.Write(std::to_string(index) + "\n");
          return DocumentOutcome{};
        },
        [&](size_t, const InputEntry& entry, const DocumentOutcome& outcome) {
          reported.push_back(entry.path +
                             (outcome.ok ? "" : ": " + outcome.message));
        },
        out, options);
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(out.text, "0\n1\n3\n4\n5\n");
    EXPECT_EQ(reported,
              (std::vector<std::string>{"d0", "d1", "d2: out of memory", "d3",
                                        "d4", "d5"}));

    InputList more;
    for (int i = 0; i < 50; ++i) more.AddPath("e" + std::to_string(i));
    std::atomic<int> done{0};
    EXPECT_THROW(RunBatch(
                     more,
                     [&](size_t, const InputEntry&, OutputSink&) {
                       return DocumentOutcome{};
                     },
                     [&](size_t, const InputEntry&, const DocumentOutcome&) {
                       // The third call throws, out of the batch's own work rather than out of a
                       // document, so the exception has to reach the caller of RunBatch.
                       if (++done == 3) throw std::bad_alloc();
                     },
                     out, options),
                 std::bad_alloc);
    // Fewer than 50 calls shows that the batch really stopped and did not finish first and throw
    // afterwards.
    EXPECT_LT(done.load(), 50);
  }
}

TEST(RunBatch, ProblemsPassInOrderWithoutBeingRead) {
  TempDir t;
  fs::create_directories(fs::path(t.path()) / "empty");
  InputList inputs;
  inputs.AddPath("a");
  inputs.AddPath((fs::path(t.path()) / "empty").string());
  inputs.AddPath("b");
  StringSink out;
  std::vector<std::string> seen;
  BatchOptions options;
  options.jobs = 3;
  const size_t failures = RunBatch(
      inputs,
      [&](size_t, const InputEntry& entry, OutputSink& sink) {
        EXPECT_NE(entry.kind, InputEntry::Kind::kProblem);
        // The document number skips problems: "b" is the third entry but the second document,
        // hence "b1" in the output. The empty folder still counts as the one failure.
        sink.Write(entry.path + std::to_string(entry.document_number) + "\n");
        return DocumentOutcome{};
      },
      [&](size_t, const InputEntry& entry, const DocumentOutcome& outcome) {
        seen.push_back(outcome.ok ? entry.path : "!" + outcome.message);
      },
      out, options);
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(out.text, "a0\nb1\n");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "!no documents found", "b"}));
}

}  // namespace
}  // namespace pages::host

namespace pages::host {
namespace {

TEST(InputList, ExpectsTheDocumentsOfAListFileBeforeReadingIt) {
  pages::testing::TempDir t;
  const std::string doc_dir = t.Path("docs");
  std::filesystem::create_directories(doc_dir + "/sub");
  for (const char* name : {"sub/1.pages", "sub/2.pages", "sub/3.pages"})
    std::ofstream(doc_dir + "/" + name) << "x";
  const std::string list = t.Path("list");
  // Three paths (one a folder of three documents), an empty line and a
  // line of a lone "\r", which name nothing.
  std::ofstream(list) << "a.pages\r\n\n\r\n" << doc_dir << "/sub\nb.pages";
  // The stream that wrote the list was a temporary, destroyed at the end of its statement, so the
  // bytes are in the file before it is opened here.
  const int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ListReader reader(fd, '\n', list);
  // Counting must not use up the list, as the same reader hands out "a.pages" further down. The
  // folder counts as one path here because counting does not search it.
  EXPECT_EQ(reader.CountAhead(), 3u);
  InputList inputs;
  inputs.AddPath("first.pages");
  inputs.AddList(&reader);
  inputs.Prepare();
  EXPECT_EQ(inputs.KnownTotal(), std::nullopt);
  // One path named directly and three counted in the list. This is an estimate, which is why
  // KnownTotal still has no value.
  EXPECT_EQ(inputs.ExpectedTotal(), 4u);
  InputEntry e;
  ASSERT_TRUE(inputs.Next(e));  // first.pages
  ASSERT_TRUE(inputs.Next(e));  // a.pages
  EXPECT_EQ(e.path, "a.pages");
  EXPECT_EQ(inputs.ExpectedTotal(), 4u);
  ASSERT_TRUE(inputs.Next(e));  // the folder, searched: three documents
  // The search replaces the folder's single count by its three documents: 4 - 1 + 3 = 6.
  EXPECT_EQ(inputs.ExpectedTotal(), 6u);
  ASSERT_TRUE(inputs.Next(e));
  ASSERT_TRUE(inputs.Next(e));
  ASSERT_TRUE(inputs.Next(e));  // b.pages
  EXPECT_EQ(e.path, "b.pages");
  // Only this call meets the end of the list, and that turns the estimate into a known total.
  EXPECT_FALSE(inputs.Next(e));
  EXPECT_EQ(inputs.KnownTotal(), 6u);
  EXPECT_EQ(inputs.ExpectedTotal(), 6u);
  close(fd);
}

TEST(InputList, ExpectsNothingOfAListOnAPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ListReader reader(p[0], '\n');
  // Bytes read from a pipe cannot be put back by seeking, so no count is given, and the expected
  // total stays open as well.
  EXPECT_EQ(reader.CountAhead(), std::nullopt);
  InputList inputs;
  inputs.AddList(&reader);
  inputs.Prepare();
  EXPECT_EQ(inputs.ExpectedTotal(), std::nullopt);
  close(p[0]);
  close(p[1]);
}

TEST(ListReader, CountsNulSeparatedPathsFromWhereTheReadingStands) {
  pages::testing::TempDir t;
  const std::string list = t.Path("list0");
  // The seven bytes hold "a", "b" with a carriage return, an empty entry and "c" without its
  // separator. Three name something, so the count is 3.
  std::ofstream(list) << std::string("a\0b\r\0\0c", 7);
  const int fd = open(list.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ListReader reader(fd, '\0');
  EXPECT_EQ(reader.CountAhead(), 3u);
  std::string path;
  // The first path is still there after the count, so counting left the reading position where it
  // was.
  ASSERT_TRUE(reader.Next(path, nullptr));
  EXPECT_EQ(path, "a");
  close(fd);
}

}  // namespace
}  // namespace pages::host
