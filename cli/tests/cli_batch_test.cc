// pagesfilter in batches as people run it from a shell: where the output
// goes and what happens when it cannot go there, the progress line on a
// terminal, paths that cannot be read, standard input, lists and their
// order, and the names of the documents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/tests/cli_support.h"

namespace pages::cli::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kProgram = PAGES_CLI_PROGRAM;
const std::string kCorpus = PAGES_CORPUS_DIR;
const std::string kSample = PAGES_SAMPLE_DOCUMENT;
const std::string kPages09 = kCorpus + "/pages09";
const std::string kTestPages = kPages09 + "/testPages.pages";
const std::string kKeynote = kCorpus + "/other/testKeynote.key";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The "file" of each JSON line, as written (escapes kept).
std::vector<std::string> JsonFiles(const std::string& out) {
  std::vector<std::string> files;
  for (const std::string& line : Lines(out)) {
    const std::string key = "{\"file\":\"";
    if (line.rfind(key, 0) != 0) {
      files.push_back("(not a JSON line: " + line.substr(0, 40) + ")");
      continue;
    }
    size_t end = key.size();
    while (end < line.size() && line[end] != '"')
      end += line[end] == '\\' ? 2 : 1;
    files.push_back(line.substr(key.size(), end - key.size()));
  }
  return files;
}

RunResult Tool(const std::vector<std::string>& args) {
  return RunProgram(kProgram, args);
}

// What the text mode prints for one document alone.
std::string TextOf(const std::string& doc) {
  const RunResult r = Tool({doc});
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
  return r.out;
}

void Copy(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
}

// ---------------------------------------------------------------------------
// Output that cannot be written

TEST(OutputErrors, AFullDeviceGivesOneMessageWithItsCauseAndExitOne) {
  RunSetup full;
  full.stdout_path = "/dev/full";
  for (const char* mode : {"--json", "--trace", "--text"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"-j", "2", kPages09};
    if (std::string(mode) != "--text") args.insert(args.begin(), mode);
    const RunResult r = RunProgram(kProgram, args, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "pagesfilter: writing to standard output failed: No space left "
              "on device\n");
  }
}

TEST(OutputErrors, AFailedWriteStopsReadingTheList) {
  // The list stays open: the tool must end on the failure, not wait for
  // the producer's next path or its end.
  Child c(kProgram, {"--files-from", "-"}, {}, "/dev/full");
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.Write(kSample + "\n"));
  EXPECT_EQ(c.Wait(seconds(30)), 1);
  EXPECT_EQ(c.err(),
            "pagesfilter: writing to standard output failed: No space left on "
            "device\n");
}

// A folder of n links to the corpus's testPages.pages: far more text than a
// pipe holds.
std::string ManyDocuments(const TempDir& dir, int n) {
  const std::string root = dir.path() + "/many";
  fs::create_directories(root);
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/doc%03d.pages", i);
    fs::create_symlink(kTestPages, root + name);
  }
  return root;
}

TEST(OutputErrors, AClosedPipeEndsTheBatchQuietlyBySigpipe) {
  TempDir dir;
  const std::string root = ManyDocuments(dir, 150);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // As `pagesfilter many | head -c 1`.
    Child c(kProgram, {"-j", jobs, root});
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.ReadBytes(1, milliseconds(30000)));
    c.CloseOutput();
    EXPECT_EQ(c.Wait(seconds(60)), 128 + SIGPIPE);
    EXPECT_EQ(c.err(), "");
  }
}

// ---------------------------------------------------------------------------
// -o and --output-dir

TEST(OutputFile, WritesThereAndIsMadeOnlyWhenTheRunCanStart) {
  TempDir dir;
  const std::string file = dir.path() + "/out.txt";
  const RunResult r = Tool({"-o", file, kSample});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(file), TextOf(kSample));
  const RunResult json = Tool({"--json", "--output=" + file, kSample});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(Count(ReadFile(file), "\n"), 1u);
  EXPECT_TRUE(Has(ReadFile(file), "{\"file\":\"" + kSample + "\""));

  // A run that cannot start leaves an existing file as it was.
  WriteFile(file, "keep");
  EXPECT_EQ(Tool({"-o", file, "--no-such-option", kSample}).status, 2);
  EXPECT_EQ(
      Tool({"-o", file, "--library", "/nonexistent/lib.so", kSample}).status,
      1);
  EXPECT_EQ(Tool({"-o", file, "--files-from", "/nonexistent/list"}).status, 2);
  EXPECT_EQ(ReadFile(file), "keep");

  const RunResult cannot = Tool({"-o", dir.path() + "/no/such/dir", kSample});
  EXPECT_EQ(cannot.status, 1);
  EXPECT_EQ(cannot.err, "pagesfilter: cannot write '" + dir.path() +
                            "/no/such/dir': No such file or directory\n");
}

TEST(OutputDir, OneFilePerDocumentNamedAfterItAndKeptUnique) {
  TempDir dir;
  const std::string a = dir.path() + "/a/sample.pages";
  const std::string b = dir.path() + "/b/sample.pages";
  const std::string upper = dir.path() + "/b/Report.PAGES";
  const std::string dots = dir.path() + "/c/..pages";  // base name "."
  Copy(kSample, a);
  Copy(kSample, b);
  Copy(kTestPages, upper);
  Copy(kSample, dots);
  const std::string out = dir.path() + "/out";
  const RunResult r =
      Tool({"-j", "3", "--output-dir", out, a, b, upper, kKeynote, dots});
  EXPECT_EQ(r.status, 1);  // the presentation
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, kKeynote + ": not a Pages document")) << r.err;
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(out))
    made.push_back(e.path().filename().string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"Report.txt", "document.txt",
                                            "sample-2.txt", "sample.txt",
                                            "testKeynote.key.txt"}));
  EXPECT_EQ(ReadFile(out + "/sample.txt"), TextOf(kSample));
  EXPECT_EQ(ReadFile(out + "/sample-2.txt"), TextOf(kSample));
  EXPECT_EQ(ReadFile(out + "/Report.txt"), TextOf(kTestPages));
  EXPECT_EQ(ReadFile(out + "/testKeynote.key.txt"), "");  // nothing was read

  // JSON: a line per file, the failed document's with its error.
  const std::string jout = dir.path() + "/jout";
  EXPECT_EQ(Tool({"--json", "--output-dir", jout, a, kKeynote}).status, 1);
  EXPECT_TRUE(Has(ReadFile(jout + "/sample.json"), "\"error\":null}\n"));
  EXPECT_TRUE(Has(ReadFile(jout + "/testKeynote.key.json"),
                  "\"error\":\"not a Pages document"));
}

TEST(OutputDir, ALinkInTheDirectoryIsNotFollowedOutOfIt) {
  TempDir dir;
  const std::string outside = dir.path() + "/outside.txt";
  WriteFile(outside, "mine");
  const std::string out = dir.path() + "/out";
  fs::create_directories(out);
  fs::create_symlink(outside, out + "/sample.txt");
  const RunResult r = Tool({"--output-dir", out, kSample, kTestPages});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(outside), "mine");
  EXPECT_TRUE(Has(r.err, "pagesfilter: cannot make '" + out + "/sample.txt'"))
      << r.err;
  EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
}

// ---------------------------------------------------------------------------
// Paths that cannot be read

TEST(Paths, DanglingLinksEmptyFoldersAndTheSuffixInAnyCase) {
  TempDir dir;
  const std::string d = dir.path();
  Copy(kSample, d + "/ok/Report.PAGES");
  Copy(kTestPages, d + "/ok/b.Pages");
  fs::create_directories(d + "/links");
  fs::create_symlink(d + "/nothing-here", d + "/links/gone.pages");
  fs::create_directories(d + "/empty/deeper");
  WriteFile(d + "/empty/deeper/notes.txt", "not a document");

  const RunResult ok = Tool({"--json", d + "/ok"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(JsonFiles(ok.out), (std::vector<std::string>{d + "/ok/Report.PAGES",
                                                         d + "/ok/b.Pages"}));

  const RunResult r = Tool({"--json", d + "/ok", d + "/empty", d + "/links",
                            d + "/links/gone.pages", kSample});
  EXPECT_EQ(r.status, 1);
  // The dangling link is a document that fails, met or given; the empty
  // folder is no document and gets no line.
  EXPECT_EQ(JsonFiles(r.out),
            (std::vector<std::string>{d + "/ok/Report.PAGES", d + "/ok/b.Pages",
                                      d + "/links/gone.pages",
                                      d + "/links/gone.pages", kSample}));
  EXPECT_EQ(r.err, "pagesfilter: " + d + "/empty: no documents found\n" +
                       "pagesfilter: " + d +
                       "/links/gone.pages: a dangling link: its target '" + d +
                       "/nothing-here' does not exist\n" + "pagesfilter: " + d +
                       "/links/gone.pages: a dangling link: its target '" + d +
                       "/nothing-here' does not exist\n");
  EXPECT_EQ(Tool({d + "/empty"}).status, 1);
}

TEST(Paths, AnUnreadableFolderIsNamedAndTheBatchGoesOn) {
  TempDir dir;
  const std::string d = dir.path() + "/tree";
  Copy(kSample, d + "/a.pages");
  Copy(kSample, d + "/locked/inside.pages");
  Copy(kSample, d + "/z.pages");
  fs::permissions(dir.path(), fs::perms(0755));
  ASSERT_EQ(chmod((d + "/locked").c_str(), 0), 0);
  // As root the permissions do not stop a read: run as nobody then.
  std::string program = kProgram;
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    prefix = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", kProgram};
    program = "setpriv";
    std::vector<std::string> probe = prefix;
    probe.push_back("--version");
    if (RunProgram(program, probe).status != 0) {
      GTEST_SKIP() << "cannot run the tool as nobody (setpriv, or a build "
                      "folder nobody may enter); the unreadable folder needs "
                      "a user whom permissions stop";
    }
  }
  std::vector<std::string> args = prefix;
  for (const std::string& a :
       {std::string("--json"), d, d + "/locked", kSample})
    args.push_back(a);
  const RunResult r = RunProgram(program, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(JsonFiles(r.out), (std::vector<std::string>{
                                  d + "/a.pages", d + "/z.pages", kSample}));
  EXPECT_EQ(r.err, "pagesfilter: " + d +
                       "/locked: cannot read the directory: Permission "
                       "denied\n" +
                       "pagesfilter: " + d +
                       "/locked: cannot read the directory: Permission "
                       "denied\n");
}

TEST(Paths, APipeGivenByNameIsNotSeekable) {
  TempDir dir;
  const std::string fifo = dir.path() + "/doc.pages";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunSetup setup;
  setup.timeout = seconds(30);  // opening it would block
  const RunResult r = RunProgram(kProgram, {fifo, kSample}, setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "pagesfilter: " + fifo + ": not seekable")) << r.err;
  EXPECT_FALSE(Has(r.err, "zip")) << r.err;
  EXPECT_TRUE(Has(r.out, "Harbour survey notes"));
}

// ---------------------------------------------------------------------------
// Standard input

TEST(StandardInput, ADashReadsOneDocumentFromAPipe) {
  const std::string bytes = ReadFile(kSample);
  {
    Child c(kProgram, {"--json", "-"});
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.Write(bytes));
    c.CloseInput();
    EXPECT_EQ(c.Wait(seconds(30)), 0) << c.err();
    EXPECT_EQ(JsonFiles(c.out()), std::vector<std::string>{"-"});
    EXPECT_TRUE(Has(c.out(), "\"value\":\"Harbour survey notes\"")) << c.out();
  }
  {
    Child c(kProgram, {"-"});
    ASSERT_TRUE(c.Write(bytes));
    c.CloseInput();
    EXPECT_EQ(c.Wait(seconds(30)), 0) << c.err();
    EXPECT_EQ(c.out(), TextOf(kSample));
  }
  {
    // The copy is bounded.
    Child c(kProgram, {"--max-xml-size", "1K", "-"});
    c.Write(bytes + std::string(2000, '\0'));
    c.CloseInput();
    EXPECT_EQ(c.Wait(seconds(30)), 1);
    EXPECT_EQ(c.err(),
              "pagesfilter: -: standard input holds more than the limit of "
              "1024 bytes (see --max-xml-size)\n");
  }
}

TEST(StandardInput, WaitingOutputSpillsIntoTmpdir) {
  // The document on standard input comes first and does not end until the
  // test says so; the three behind it finish and wait, their output (with
  // the spill threshold at one byte) in temporary files in TMPDIR.
  TempDir spill;
  Child c(kProgram, {"-j", "4", "-", kSample, kSample, kSample},
          {"TMPDIR=" + spill.path(), "PAGESFILTER_SPILL_THRESHOLD=1"});
  ASSERT_TRUE(c.started());
  const auto in_spill_dir = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(
             "/proc/" + std::to_string(c.pid()) + "/fd", ec)) {
      std::error_code e2;
      const std::string target = fs::read_symlink(e.path(), e2).string();
      if (!e2 && target.rfind(spill.path() + "/", 0) == 0) ++n;
    }
    return n;
  };
  size_t seen = 0;
  for (int i = 0; i < 300 && (seen = in_spill_dir()) < 4; ++i)
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(seen, 4u);  // the copy of standard input and three spills
  ASSERT_TRUE(c.Write(ReadFile(kSample)));
  c.CloseInput();
  EXPECT_EQ(c.Wait(seconds(30)), 0) << c.err();
  const std::string text = TextOf(kSample);
  EXPECT_EQ(c.out(), "==> - <==\n" + text + "\n==> " + kSample + " <==\n" +
                         text + "\n==> " + kSample + " <==\n" + text +
                         "\n==> " + kSample + " <==\n" + text);
}

// ---------------------------------------------------------------------------
// Lists and order

TEST(Lists, PathsKeepTheOrderOfTheArgumentsAndListsMayEndInNul) {
  TempDir dir;
  const std::string list = dir.path() + "/list";
  const std::string pages4 = kPages09 + "/pages4-file.pages";
  WriteFile(list, kTestPages + "\n" + pages4 + "\n");
  for (const char* jobs : {"1", "4"}) {
    const RunResult r =
        Tool({"--json", "-j", jobs, kSample, "--files-from", list, kKeynote});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(JsonFiles(r.out), (std::vector<std::string>{kSample, kTestPages,
                                                          pages4, kKeynote}));
  }
  // -0: names may hold a newline.
  const std::string odd = dir.path() + "/two\nlines.pages";
  Copy(kSample, odd);
  WriteFile(list,
            odd + std::string(1, '\0') + kTestPages + std::string(1, '\0'));
  const RunResult nul = Tool({"--json", "-0", "--files-from", list});
  EXPECT_EQ(nul.status, 0) << nul.err;
  EXPECT_EQ(JsonFiles(nul.out),
            (std::vector<std::string>{dir.path() + "/two\\nlines.pages",
                                      kTestPages}));
  const RunResult lines = Tool({"--json", "--files-from", list});
  EXPECT_EQ(lines.status, 1);  // "two" and "lines.pages..." are no documents
}

TEST(Lists, TheFirstResultOfAStreamedListComesOutAtOnce) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "--files-from", "-"},
        std::vector<std::string>{"--json", "-j", "1", "--files-from", "-"}}) {
    SCOPED_TRACE(args.size());
    Child c(kProgram, args);
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.Write(kSample + "\n"));
    // The producer keeps its end open: the first line must not wait for it.
    ASSERT_TRUE(c.ReadUntil("\n", 1, milliseconds(20000))) << c.err();
    EXPECT_EQ(JsonFiles(c.out()), std::vector<std::string>{kSample});
    ASSERT_TRUE(c.Write(kTestPages + "\n"));
    ASSERT_TRUE(c.ReadUntil("\n", 2, milliseconds(20000))) << c.err();
    c.CloseInput();
    EXPECT_EQ(c.Wait(seconds(30)), 0) << c.err();
    EXPECT_EQ(JsonFiles(c.out()),
              (std::vector<std::string>{kSample, kTestPages}));
  }
}

TEST(Jobs, ZeroIsAutomaticAndAHugeNumberIsCapped) {
  TempDir dir;
  const std::string root = ManyDocuments(dir, 30);
  const RunResult one = Tool({"--json", "-j", "1", root});
  const RunResult automatic = Tool({"--json", "-j", "0", root});
  EXPECT_EQ(automatic.status, 0) << automatic.err;
  EXPECT_EQ(automatic.out, one.out);
  EXPECT_EQ(Count(one.out, "\n"), 30u);

  // While it waits on its list, count its threads.
  Child c(kProgram, {"--json", "-j", "100000", "--files-from", "-"});
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(c.Write(kSample + "\n"));
  ASSERT_TRUE(c.ReadUntil("\n", 1, milliseconds(20000))) << c.err();
  const std::string status =
      ReadFile("/proc/" + std::to_string(c.pid()) + "/status");
  const size_t at = status.find("Threads:");
  ASSERT_NE(at, std::string::npos);
  const unsigned threads =
      static_cast<unsigned>(std::stoul(status.substr(at + 8)));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, 4 * cores) << "cores " << cores;
  c.CloseInput();
  EXPECT_EQ(c.Wait(seconds(30)), 0);
}

// ---------------------------------------------------------------------------
// Names: separator lines, -q, names that are not UTF-8

TEST(Names, SeparatorLinesBeforeEachDocumentWhenSeveralMayCome) {
  const std::string s = TextOf(kSample), t = TextOf(kTestPages);
  ASSERT_FALSE(s.empty());
  const std::string both =
      "==> " + kSample + " <==\n" + s + "\n==> " + kTestPages + " <==\n" + t;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const kCases[] = {
      {{kSample}, s},
      {{kSample, kTestPages}, both},
      {{"-j", "4", kSample, kTestPages}, both},
      {{"--no-filename", kSample, kTestPages}, s + t},
      {{"--with-filename", kSample}, "==> " + kSample + " <==\n" + s},
      {{"--with-filename", "--no-filename", kSample}, s},  // the last wins
      // A document that gives no text (one that is not a Pages document,
      // one of ghost text only) gives no name line either, and the output
      // never begins with an empty line.
      {{kKeynote, kSample, kPages09 + "/pages4-file.pages", kTestPages}, both},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back() + " " + c.args.front());
    const RunResult r = Tool(c.args);
    EXPECT_EQ(r.status, c.args.front() == kKeynote ? 1 : 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // A folder or a list may hold several: the names are there.
  TempDir dir;
  Copy(kSample, dir.path() + "/only.pages");
  EXPECT_EQ(Tool({dir.path()}).out,
            "==> " + dir.path() + "/only.pages <==\n" + s);
  // The other modes name the file themselves.
  EXPECT_FALSE(Has(Tool({"--json", kSample, kTestPages}).out, "==>"));
}

TEST(Names, QuietLeavesOnlyTheExitStatus) {
  const RunResult r = Tool({"-q", "--progress", kKeynote, kSample});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Has(r.out, "Harbour survey notes"));
  const RunResult quiet = Tool({"--quiet", "/nonexistent/folder.pages"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
}

TEST(Names, ANameThatIsNotUtf8KeepsItsBytesInJson) {
  TempDir dir;
  Copy(kSample, dir.path() + "/caf\xE9.pages");
  Copy(kSample, dir.path() + "/caf\xC3\xA9.pages");
  RunSetup in_dir;
  in_dir.cwd = dir.path();
  const RunResult r = RunProgram(
      kProgram, {"--json", "caf\xE9.pages", "caf\xC3\xA9.pages"}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  // base64 of the bytes 'c' 'a' 'f' 0xE9 ".pages"
  EXPECT_EQ(lines[0].rfind("{\"file\":\"caf\xEF\xBF\xBD.pages\","
                           "\"file_bytes\":\"Y2Fm6S5wYWdlcw==\","
                           "\"properties\":",
                           0),
            0u)
      << lines[0].substr(0, 80);
  EXPECT_EQ(
      lines[1].rfind("{\"file\":\"caf\xC3\xA9.pages\",\"properties\":", 0), 0u)
      << lines[1].substr(0, 80);
}

// ---------------------------------------------------------------------------
// The progress line on a terminal

// What a terminal shows of a typescript: carriage returns go back to the
// start of the line, ESC [ K erases to its end, other characters overwrite.
std::vector<std::string> Screen(const std::string& typescript) {
  std::vector<std::string> lines;
  std::string line;
  size_t col = 0;
  for (size_t i = 0; i < typescript.size(); ++i) {
    const char c = typescript[i];
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      col = 0;
    } else if (c == '\r') {
      col = 0;
    } else if (typescript.compare(i, 3, "\033[K") == 0) {
      line.resize(col);
      i += 2;
    } else {
      if (col < line.size())
        line[col] = c;
      else
        line += c;
      ++col;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs command under a pseudo-terminal with util-linux script; the
// typescript, or nullopt when script cannot run here.
std::optional<std::string> OnTerminal(const std::string& command) {
  RunSetup setup;
  setup.timeout = seconds(60);
  const RunResult r =
      RunProgram("script", {"-qec", command, "/dev/null"}, setup);
  if (r.status < 0 || r.status == 127) return std::nullopt;
  return r.out;
}

TEST(Progress, OnTheTerminalOfTheTextNothingIsGluedAndNothingStays) {
  if (!OnTerminal("true")) GTEST_SKIP() << "script (bsdutils) cannot run here";
  const std::string docs = ShellQuote(kSample) + " " + ShellQuote(kKeynote) +
                           " " + ShellQuote(kTestPages);
  const auto plain = OnTerminal(ShellQuote(kProgram) + " " + docs);
  const auto shown =
      OnTerminal(ShellQuote(kProgram) + " --progress -j 2 " + docs);
  const auto quiet =
      OnTerminal(ShellQuote(kProgram) + " -q --progress " + docs);
  ASSERT_TRUE(plain && shown && quiet);
  // Output and messages on the same terminal: no progress by default.
  EXPECT_FALSE(Has(*plain, "\033[K"));
  EXPECT_FALSE(Has(*quiet, "\033[K"));
  // Forced on, it shows documents of the total...
  EXPECT_TRUE(Has(*shown, "\033[Kpagesfilter: 0/3")) << *shown;
  // ...and the screen is line for line the one without it: no line where
  // progress and text meet, no progress left at the end.
  const std::vector<std::string> want = Screen(*plain);
  EXPECT_EQ(Screen(*shown), want);
  ASSERT_GE(want.size(), 10u);
  EXPECT_TRUE(std::find(want.begin(), want.end(), "Harbour survey notes") !=
              want.end());
}

TEST(Progress, OnByDefaultWhenOnlyStandardErrorIsTheTerminal) {
  if (!OnTerminal("true")) GTEST_SKIP() << "script (bsdutils) cannot run here";
  TempDir dir;
  const std::string out = dir.path() + "/out.txt";
  const auto ts =
      OnTerminal(ShellQuote(kProgram) + " " + ShellQuote(kPages09) + " " +
                 ShellQuote(kKeynote) + " > " + ShellQuote(out));
  ASSERT_TRUE(ts);
  EXPECT_TRUE(Has(*ts, "\033[Kpagesfilter: 0/11")) << *ts;
  // Only the message stays on the screen.
  EXPECT_EQ(Screen(*ts),
            std::vector<std::string>{
                "pagesfilter: " + kKeynote +
                ": not a Pages document: it is a presentation (its package "
                "holds index.apxl, no index.xml)"});
  const std::string text = ReadFile(out);
  EXPECT_FALSE(Has(text, "\033")) << text.substr(0, 100);
  EXPECT_TRUE(Has(text, "Some plain text to parse."));
  const auto off = OnTerminal(ShellQuote(kProgram) + " --no-progress " +
                              ShellQuote(kSample) + " > " + ShellQuote(out));
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, "");
}

}  // namespace
}  // namespace pages::cli::testing
