// pagesfilter and the files around it: an output that is one of the
// inputs, outputs that are not regular files, a run ended by a signal in
// the middle of a file, standard input on a terminal, a closed pipe with
// SIGPIPE ignored, and lists with lines no path can be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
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
const std::string kSampleXml =
    std::string(PAGES_SAMPLE_SOURCE_DIR) + "/index.xml";
const std::string kTestPages = kCorpus + "/pages09/testPages.pages";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs the program with the document as its one argument and gives back standard output. The tests
// take this as the expected content of an output file, so they check that a file gets the same
// text as standard output, not a fixed text kept in the test.
std::string TextOf(const std::string& doc) {
  const RunResult r = RunProgram(kProgram, {doc});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // A directory iterator gives entries in no particular order, so the sort is what lets callers
  // compare with a literal list. Names that start with a dot are kept, so a temporary file left
  // behind makes such a comparison fail.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// An output that is one of the inputs

TEST(SameFile, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string bytes = ReadFile(kSample);
  WriteFile(d + "/x.pages", bytes);
  // The link's target is relative and resolves from the link's own folder, so it names x.pages in
  // the same folder.
  fs::create_symlink("x.pages", d + "/link.pages");
  fs::create_hard_link(d + "/x.pages", d + "/hard.pages");
  WriteFile(d + "/l.txt", kSample + "\n");
  fs::create_directories(d + "/out");
  WriteFile(d + "/out/sample.txt", kSample + "\n");  // a list, and an output
  fs::create_directories(d + "/a");
  // Turned into an output name under "out", this document becomes out/sample.txt, which the cases
  // below also use as the second input or as the list.
  WriteFile(d + "/a/sample.pages", bytes);

  // The names in args are mostly relative to the test folder, which becomes the program's working
  // folder. An empty stdin_path leaves RunProgram to supply its own empty file. The message holds
  // only the part that differs between cases; the loop adds the common start and end.
  struct Case {
    std::vector<std::string> args;
    std::string stdin_path;
    std::string message;
  } const kCases[] = {
      {{"-o", "./x.pages", "x.pages"},
       "",
       "the output './x.pages' and the input 'x.pages'"},
      {{"-o", "link.pages", "x.pages"},  // through a link
       "",
       "the output 'link.pages' and the input 'x.pages'"},
      {{"-o", "x.pages", "link.pages"},
       "",
       "the output 'x.pages' and the input 'link.pages'"},
      {{"-o", "hard.pages", kSample, "x.pages"},  // a hard link, second
       "",
       "the output 'hard.pages' and the input 'x.pages'"},
      {{"-o", "l.txt", "--files-from", "l.txt"},
       "",
       "the output 'l.txt' and the list of documents 'l.txt'"},
      {{"-o", "x.pages", "-"},
       d + "/x.pages",
       "the output 'x.pages' and standard input"},
      {{"-o", "l.txt", "--files-from", "-"},
       d + "/l.txt",
       "the output 'l.txt' and standard input"},
      // The first document's file in the folder would be the second one.
      {{"--output-dir", "out", "a/sample.pages", "out/sample.txt"},
       "",
       "the output 'out/sample.txt' and the input 'out/sample.txt'"},
      // The list names a document whose file would be the list.
      {{"--output-dir", "out", "--files-from", "out/sample.txt"},
       "",
       "the output 'out/sample.txt' and the list of documents "
       "'out/sample.txt'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    RunSetup setup;
    // The messages repeat the names as they were given, so './x.pages' and 'x.pages' have to reach
    // the program in that form and resolve from this folder.
    setup.cwd = d;
    setup.stdin_path = c.stdin_path;
    setup.timeout = seconds(30);
    const RunResult r = RunProgram(kProgram, c.args, setup);
    // A refused command line ends with 2, unlike the 1 that the tests below expect when an output
    // cannot be written.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "pagesfilter: " + c.message +
                         " are one file; it is not written over\n");
    // The cases share one folder, so its contents are checked after each run. A case that wrote
    // over an input is then reported under its own trace and not as a puzzling failure of a later
    // one.
    EXPECT_EQ(ReadFile(d + "/x.pages"), bytes);
    EXPECT_EQ(ReadFile(d + "/l.txt"), kSample + "\n");
    EXPECT_EQ(ReadFile(d + "/out/sample.txt"), kSample + "\n");
    // The exact list of names also shows that a refused run created neither an output nor a
    // temporary file.
    EXPECT_EQ(Names(d),
              (std::vector<std::string>{"a", "hard.pages", "l.txt",
                                        "link.pages", "out", "x.pages"}));
    EXPECT_EQ(Names(d + "/out"), std::vector<std::string>{"sample.txt"});
  }
  // Another name in the same folder is written as ever.
  RunSetup setup;
  setup.cwd = d;
  // The file x.pages is a byte copy of the sample, so its text has to equal the sample's. This run
  // also shows that the refusals come from the file being the same, not from the folder being
  // shared.
  EXPECT_EQ(RunProgram(kProgram, {"-o", "y.txt", "x.pages"}, setup).status, 0);
  EXPECT_EQ(ReadFile(d + "/y.txt"), TextOf(kSample));
}

// ---------------------------------------------------------------------------
// Only regular files are written

TEST(OutputKinds, APipeASocketOrADeviceIsRefusedAtOnce) {
  TempDir dir;
  const std::string d = dir.path();
  // Nobody reads from this pipe, so a plain open for writing would wait for a reader that does not
  // come.
  ASSERT_EQ(mkfifo((d + "/fifo.txt").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = d + "/sock.txt";
  // The address holds the path in a fixed array, and strcpy also copies the closing null. The
  // length therefore has to be strictly less than the array's size.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock_path.c_str());
  // Binding is what creates the socket's name in the folder. The descriptor stays open until the
  // end of the test.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_directories(d + "/out");
  ASSERT_EQ(mkfifo((d + "/out/sample.txt").c_str(), 0600), 0);
  // Both names in "out" are the ones the program derives from its inputs: sample.txt for the
  // sample and testPages.txt for testPages.pages.
  fs::create_symlink("/dev/null", d + "/out/testPages.txt");

  // The wording depends on the option: a file named by -o "cannot be written", while one derived
  // under --output-dir "cannot be made". A link in the output folder is refused for being a link,
  // before what it points to matters.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } const kCases[] = {
      {{"-o", d + "/fifo.txt", kSample},
       "cannot write '" + d + "/fifo.txt': it is not a regular file"},
      {{"-o", sock_path, kSample},
       "cannot write '" + sock_path + "': it is not a regular file"},
      {{"-o", d, kSample}, "cannot write '" + d + "': Is a directory"},
      {{"--output-dir", d + "/out", kSample},
       "cannot make '" + d + "/out/sample.txt': it is not a regular file"},
      {{"--output-dir", d + "/out", kTestPages},
       "cannot make '" + d +
           "/out/testPages.txt': it is a symbolic link, which is not "
           "followed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    RunSetup setup;
    setup.timeout = seconds(20);  // a pipe opened for writing would block
    const RunResult r = RunProgram(kProgram, c.args, setup);
    // A run that blocked on the pipe would be killed at the timeout and give -1, so this check
    // also covers "at once".
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pagesfilter: " + c.message + "\n");
  }
  // The names are unchanged, so no temporary file stayed beside the refused outputs.
  EXPECT_EQ(Names(d + "/out"),
            (std::vector<std::string>{"sample.txt", "testPages.txt"}));
  EXPECT_EQ(Names(d),
            (std::vector<std::string>{"fifo.txt", "out", "sock.txt"}));
  close(sock);
}

// A character device named by -o is written where it is, as other tools
// write it; a write it refuses fails the run.
TEST(OutputKinds, ADeviceNamedByOutputIsWrittenInPlace) {
  const RunResult null = RunProgram(kProgram, {"-o", "/dev/null", kSample});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_EQ(null.err, "");
  // On Linux each write to /dev/full fails with ENOSPC. Opening it succeeds, so the failure has to
  // be noticed when the text is written out.
  const RunResult full = RunProgram(kProgram, {"-o", "/dev/full", kSample});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos)
      << full.err;
}

TEST(OutputKinds, AFileReplacedKeepsItsModeAndALinkToItStays) {
  TempDir dir;
  const std::string d = dir.path();
  WriteFile(d + "/real.txt", "old");
  // The mode is set with chmod because that is not reduced by the umask, so the file has exactly
  // 0640 before the run.
  ASSERT_EQ(chmod((d + "/real.txt").c_str(), 0640), 0);
  fs::create_symlink("real.txt", d + "/link.txt");
  const RunResult r = RunProgram(kProgram, {"-o", d + "/link.txt", kSample});
  EXPECT_EQ(r.status, 0) << r.err;
  // With -o the link is followed: the text goes to real.txt and link.txt is still a link. This
  // differs from --output-dir, where a link in the output's place is refused.
  EXPECT_TRUE(fs::is_symlink(d + "/link.txt"));
  EXPECT_EQ(ReadFile(d + "/real.txt"), TextOf(kSample));
  struct stat st;
  ASSERT_EQ(stat((d + "/real.txt").c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
  // also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(d), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST(OutputKinds, AWriteThatFailsLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string file = dir.path() + "/out.txt";
  WriteFile(file, "keep");
  // Files of at most 4 KiB, and EFBIG rather than SIGXFSZ past that.
  Child c("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"",
                      kProgram, "-o", file, kTestPages, kTestPages});
  ASSERT_TRUE(c.started());
  EXPECT_EQ(c.Wait(seconds(30)), 1);
  EXPECT_EQ(c.err(),
            "pagesfilter: writing to '" + file + "' failed: File too large\n");
  EXPECT_EQ(ReadFile(file), "keep");
  // The failed text must not be left under a temporary name either.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"out.txt"});
}

// ---------------------------------------------------------------------------
// A run ended by a signal

// A document folder whose text takes a while to write: the sample's second
// paragraph many times over.
std::string LargeDocument(const std::string& dir) {
  std::string xml = ReadFile(kSampleXml);
  const size_t at =
      xml.find("  ><sf:p sf:style=\"paragraph-style-32\">The survey");
  const size_t end = xml.find('\n', at);
  EXPECT_NE(at, std::string::npos);
  // The copy includes the newline at its end, so each of the 100000 copies is a whole line, and
  // inserting them at the original's start leaves that line intact after them.
  const std::string line = xml.substr(at, end + 1 - at);
  std::string many;
  for (int i = 0; i < 100000; ++i) many += line;
  xml.insert(at, many);
  const std::string doc = dir + "/large.pages";
  fs::create_directories(doc);
  WriteFile(doc + "/index.xml", xml);
  return doc;
}

// Waits until the output name in dir, or a temporary file for it
// (".NAME.XXXXXX"), holds bytes.
bool OutputGrows(const std::string& dir, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The folder may not exist yet, as when the program is to create it. With an error code the
    // iterator is then simply empty, and the loop tries again until the deadline.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string found = e.path().filename().string();
      std::error_code size_ec;
      // Calling rfind at position 0 tests for a prefix, so for "large.txt" a name like
      // ".large.txt.a1B2c3" matches. A file can be renamed between the listing and the size query;
      // file_size then returns the largest value, which is above 0, so size_ec has to be checked
      // too.
      if ((found == name || found.rfind("." + name + ".", 0) == 0) &&
          fs::file_size(e.path(), size_ec) > 0 && !size_ec)
        return true;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

TEST(Signals, ARunEndedBySignalLeavesOnlyWholeFilesAndNoTemporaryOne) {
  TempDir dir;
  const std::string large = LargeDocument(dir.path());
  const std::string sample_text = TextOf(kSample);
  struct Case {
    int sig;
    bool output_dir;
  } const kCases[] = {
      {SIGTERM, true},  {SIGINT, true},  {SIGHUP, true},
      {SIGTERM, false}, {SIGINT, false}, {SIGHUP, false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) +
                 (c.output_dir ? " --output-dir" : " -o"));
    // A fresh folder for each case, out0 to out5, so files from an earlier run cannot satisfy
    // OutputGrows or the checks on names.
    const std::string out = dir.path() + "/out" + std::to_string(n++);
    fs::create_directories(out);
    const std::vector<std::string> args =
        c.output_dir ? std::vector<std::string>{"-j", "1",     "--output-dir",
                                                out,  kSample, large}
                     : std::vector<std::string>{
                           "-j", "1", "-o", out + "/all.txt", kSample, large};
    Child child(kProgram, args);
    ASSERT_TRUE(child.started());
    // The signal is sent only once the output holds bytes, so that it arrives while the large
    // document is being written.
    ASSERT_TRUE(OutputGrows(out, c.output_dir ? "large.txt" : "all.txt"));
    kill(child.pid(), c.sig);
    // For SIGTERM, 15, this is 143. StatusOf gives the same number for a death by the signal and
    // for an exit with that code, so the test accepts both.
    EXPECT_EQ(child.Wait(seconds(30)), 128 + c.sig);
    if (c.output_dir) {
      // The sample was whole before the signal; the large one was not.
      EXPECT_EQ(Names(out), std::vector<std::string>{"sample.txt"});
      EXPECT_EQ(ReadFile(out + "/sample.txt"), sample_text);
    } else {
      // With -o both documents go into one file. That file was not complete, so even the sample's
      // finished text must not remain.
      EXPECT_EQ(Names(out), std::vector<std::string>{});
    }
  }
}

TEST(Signals, ASignalIgnoredByTheParentStaysIgnored) {
  TempDir dir;
  const std::string large = LargeDocument(dir.path());
  const std::string out = dir.path() + "/out";
  // As `nohup pagesfilter ...`: SIGHUP does not end the run.
  Child child("/bin/sh", {"-c", "trap '' HUP; exec \"$0\" \"$@\"", kProgram,
                          "--output-dir", out, large});
  ASSERT_TRUE(child.started());
  // The test does not create "out"; the run does, and OutputGrows copes with its absence until
  // then.
  ASSERT_TRUE(OutputGrows(out, "large.txt"));
  // Since the shell used exec, this pid is the program itself and not a shell around it.
  kill(child.pid(), SIGHUP);
  EXPECT_EQ(child.Wait(seconds(120)), 0) << child.err();
  EXPECT_EQ(Names(out), std::vector<std::string>{"large.txt"});
}

// ---------------------------------------------------------------------------
// Standard input and standard output

TEST(StandardInput, ATerminalIsNotReadAsADocument) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The other side of the pair can be opened only after grantpt and unlockpt.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  RunSetup setup;
  // RunProgram opens this path as the child's standard input. The master has to stay open during
  // the run, or the terminal would be hung up.
  setup.stdin_path = ptsname(master);
  setup.timeout = seconds(20);  // a run that waits for typing is killed
  const RunResult r = RunProgram(kProgram, {"-"}, setup);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "pagesfilter: a document is not read from a terminal; give '-' a "
            "file or a pipe on standard input\n");
  // A list may come from a terminal: it ends with the end of input.
  close(master);
}

TEST(OutputErrors, WithSigpipeIgnoredAClosedPipeIsAFailedWrite) {
  TempDir dir;
  const std::string root = dir.path() + "/many";
  fs::create_directories(root);
  // Enough text has to be left after the first byte for a write to meet the closed pipe; output
  // that fitted in the pipe before the close would end with success.
  for (int i = 0; i < 150; ++i)
    fs::create_symlink(kTestPages,
                       root + "/doc" + std::to_string(i) + ".pages");
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // As `(trap '' PIPE; pagesfilter many | head -c 1)`.
    Child c("/bin/sh", {"-c", "trap '' PIPE; exec \"$0\" \"$@\"", kProgram,
                        "-j", jobs, root});
    ASSERT_TRUE(c.started());
    ASSERT_TRUE(c.ReadBytes(1, milliseconds(30000)));
    // This closes the only reading end, so the child's next write fails with EPIPE. Wait then has
    // nothing to drain and just waits for the exit.
    c.CloseOutput();
    EXPECT_EQ(c.Wait(seconds(60)), 1);
    // The message appears once, with four jobs as with one.
    EXPECT_EQ(c.err(),
              "pagesfilter: writing to standard output failed: Broken pipe\n");
  }
}

// ---------------------------------------------------------------------------
// Lists

TEST(Lists, ALineLongerThanAnyPathIsToldByItsStartAndTheListGoesOn) {
  TempDir dir;
  const std::string list = dir.path() + "/list";
  const std::string lines[] = {kSample, std::string(5000, 'a'),
                               std::string(1 << 20, 'b') + "\r", kTestPages};
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  WriteFile(list, text);
  const RunResult r = RunProgram(kProgram, {"--json", "--files-from", list});
  // The bad lines make the run fail, although both real documents are still written, as the last
  // two checks show.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "pagesfilter: " + list +
                ": line 2 has 5000 bytes, more than a path can have (4095); "
                "it begins '" +
                std::string(100, 'a') +
                "'\n"
                "pagesfilter: " +
                list +
                ": line 3 has 1048576 bytes, more than a path can have "
                "(4095); it begins '" +
                std::string(100, 'b') + "'\n");
  EXPECT_TRUE(Has(r.out, "{\"file\":\"" + kSample + "\""));
  EXPECT_TRUE(Has(r.out, "{\"file\":\"" + kTestPages + "\""));
}

}  // namespace
}  // namespace pages::cli::testing
