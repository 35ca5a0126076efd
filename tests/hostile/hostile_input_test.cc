// hostile_input_test.cc: the hostile-input table. Each row's input is made
// at run time in a temporary folder and read by pagesfilter; the row says
// what the tool must answer: its exit status, a part of its message, the
// text before the damage, text that must not appear, and a FIFO that must
// never be opened. Every run must end within a time limit and stay within a
// memory bound (the child's peak resident size).
//
// Also: position blocks of random bytes set between reads of a real
// document, through the filter loaded as a host loads it.
//
// `hostile_input_tests --make-rows DIR` only makes the inputs and prints one
// row per line (name, description, exit status, arguments): the input of
// scripts/hostile-table.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "hostile_inputs.h"
#include "package/package.h"
#include "temp_dir.h"

namespace {

using namespace pages::hostile;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ToolRun {
  int exit_code = -1;
  int signal = 0;
  bool timed_out = false;
  long peak_kib = 0;
  double seconds = 0;
  std::string out;
  std::string err;
};

// Runs pagesfilter on the row's input with standard output and error in
// files; kills it at the time limit.
ToolRun RunTool(const Row& row, const std::string& dir) {
  const std::string out_path = dir + "/" + row.name + ".out";
  const std::string err_path = dir + "/" + row.name + ".err";
  std::vector<std::string> args = {PAGES_CLI_PROGRAM, "--library",
                                   PAGES_FILTER_LIBRARY};
  args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
  args.push_back(row.path);
  // A child's peak counts the resident pages it had from this process
  // before its exec: what earlier rows' inputs and outputs took goes back
  // first, so that the child measures its own.
  malloc_trim(0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const auto limit = [](int resource, long mib) {
      if (mib == 0) return;
      const rlimit l{static_cast<rlim_t>(mib) << 20, static_cast<rlim_t>(mib)
                                                         << 20};
      if (setrlimit(resource, &l) != 0) _exit(126);
    };
    limit(RLIMIT_STACK, row.limit_stack_mib);
    limit(RLIMIT_AS, row.limit_address_mib);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start >
        std::chrono::seconds(row.time_limit_seconds)) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peak_kib = usage.ru_maxrss;
  run.out = ReadAll(out_path);
  run.err = ReadAll(err_path);
  return run;
}

class HostileInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<pages::testing::TempDir>("pages-hostile");
    dir_ = folder_->path();
    rows_ = MakeRows(dir_);
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::unique_ptr<pages::testing::TempDir> folder_;
  static std::string dir_;
  static std::vector<Row> rows_;
};
std::unique_ptr<pages::testing::TempDir> HostileInputs::folder_;
std::string HostileInputs::dir_;
std::vector<Row> HostileInputs::rows_;

TEST_F(HostileInputs, EachEndsAsItsRowSaysWithinTimeAndMemory) {
  ASSERT_GE(rows_.size(), 15u);
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name + ": " + row.what);
    if (PAGES_HOSTILE_SANITIZED && row.limit_address_mib != 0)
      continue;  // shadow memory
    const ToolRun run = RunTool(row, dir_);
    EXPECT_FALSE(run.timed_out)
        << "still running after " << row.time_limit_seconds << " s";
    EXPECT_EQ(run.signal, 0) << "killed by a signal\n" << run.err;
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    if (row.exit_code != 0) {
      // One clear line naming the file, with the row's reason in it.
      const std::string& shown =
          row.shown_path.empty() ? row.path : row.shown_path;
      EXPECT_NE(run.err.find("pagesfilter: " + shown + ": "), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    } else if (!row.message.empty()) {
      EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    }
    if (!row.shown_path.empty()) {
      // The name as given never reaches standard error: no line of it split.
      EXPECT_EQ(run.err.find(row.path), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    if (row.text_before) {
      EXPECT_EQ(run.out.rfind(kBefore, 0), 0u) << run.out.substr(0, 200);
    }
    if (!row.absent.empty()) {
      EXPECT_EQ(run.out.find(row.absent), std::string::npos);
      EXPECT_EQ(run.err.find(row.absent), std::string::npos);
    }
    if (!row.present.empty()) {
      EXPECT_NE(run.out.find(row.present), std::string::npos)
          << run.out.substr(0, 200);
    }
    const long bound_mib = row.memory_bound_mib != 0 && !PAGES_HOSTILE_SANITIZED
                               ? row.memory_bound_mib
                               : PAGES_HOSTILE_MEMORY_BOUND_MIB;
    EXPECT_LT(run.peak_kib, bound_mib * 1024L)
        << "peak resident size " << run.peak_kib / 1024 << " MiB";
  }
}

TEST_F(HostileInputs, InvalidUtf8BecomesReplacementCharacters) {
  for (const Row& row : rows_) {
    if (row.name != "invalid-utf8") continue;
    const ToolRun run = RunTool(row, dir_);
    EXPECT_NE(
        run.out.find("bad \xEF\xBF\xBD( and \xEF\xBF\xBD\xEF\xBF\xBD here"),
        std::string::npos)
        << run.out;
  }
}

TEST_F(HostileInputs, ExternalEntitiesAreNeverOpened) {
  // Whoever opens a FIFO for reading blocks until a writer comes: had the
  // tool opened it, its run would have hung to the time limit. Checked here
  // again on its own row, and the FIFO must still have no reader: opening
  // its write end without blocking fails with ENXIO when nobody reads it.
  for (const Row& row : rows_) {
    if (row.never_opened.empty()) continue;
    const ToolRun run = RunTool(row, dir_);
    EXPECT_FALSE(run.timed_out);
    EXPECT_LT(run.seconds, 60.0);
    const int fd = open(row.never_opened.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, ENXIO);
    if (fd >= 0) close(fd);
    EXPECT_EQ(run.out.find("SECRET"), std::string::npos) << run.out;
  }
}

// --- file descriptors run out -------------------------------------------

struct LimitedRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// pagesfilter on paths under a limit of nofile descriptors.
LimitedRun RunWithDescriptorLimit(
    int nofile, const std::vector<std::string>& paths,
    const std::vector<std::string>& options = {}) {
  const pages::testing::TempDir folder("pages-nofile");
  const std::string dir = folder.path();
  std::vector<std::string> args = {PAGES_CLI_PROGRAM, "--library",
                                   PAGES_FILTER_LIBRARY};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), paths.begin(), paths.end());
  const pid_t pid = fork();
  if (pid == 0) {
    const int out =
        open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    const rlimit limit{static_cast<rlim_t>(nofile),
                       static_cast<rlim_t>(nofile)};
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  LimitedRun run;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = ReadAll(dir + "/out");
  run.err = ReadAll(dir + "/err");
  return run;
}

// A bundle needs one descriptor more than a zip (its folder and its member
// at once). At the lowest limit under which the zip reads, the bundle's
// member cannot be opened: the message names it and says why, and the
// documents after it read, their descriptors free again.
TEST(HostileDescriptors, AFailedOpenNamesTheMemberAndTheBatchGoesOn) {
#ifdef PAGES_UNDEFINED_SANITIZER
  GTEST_SKIP()
      << "UBSan itself needs descriptors and reports when none is left";
#endif
  const std::string bundle =
      std::string(PAGES_CORPUS_DIR) + "/pages09/pages4-package.pages";
  const std::string zip =
      std::string(PAGES_CORPUS_DIR) + "/pages09/testPages.pages";
  const LimitedRun free_run = RunWithDescriptorLimit(1024, {zip});
  ASSERT_EQ(free_run.exit_code, 0) << free_run.err;
  int lowest = 0;
  for (int n = 4; n <= 64 && lowest == 0; ++n) {
    if (RunWithDescriptorLimit(n, {zip}, {"-j", "1"}).exit_code == 0)
      lowest = n;
  }
  ASSERT_GT(lowest, 0) << "the zip never read under 64 descriptors";
  const LimitedRun run =
      RunWithDescriptorLimit(lowest, {bundle, zip, bundle, zip}, {"-j", "1"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::string message =
      bundle +
      ": the document could not be read (cannot open the member "
      "index.xml.gz: too many open files)";
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("index.apxl"), std::string::npos) << run.err;
  // Both zips read, as they read with every descriptor free: each has its
  // heading, then its text.
  const std::string read_zip = "==> " + zip + " <==\n" + free_run.out;
  size_t copies = 0;
  for (size_t at = run.out.find(read_zip); at != std::string::npos;
       at = run.out.find(read_zip, at + 1))
    ++copies;
  EXPECT_EQ(copies, 2u) << run.out.substr(0, 300);

  // Eight jobs on 40 documents under a tight limit: each document is read or
  // named with a clear reason; the batch never stops.
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) {
    many.push_back(bundle);
    many.push_back(zip);
  }
  const LimitedRun crowded =
      RunWithDescriptorLimit(lowest + 6, many, {"-j", "8"});
  std::istringstream lines(crowded.err);
  size_t failures = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("too many open files") != std::string::npos) {
      ++failures;
    } else {
      ADD_FAILURE() << "unexpected: " << line;
    }
  }
  size_t read = 0;
  for (size_t at = crowded.out.find(read_zip); at != std::string::npos;
       at = crowded.out.find(read_zip, at + 1))
    ++read;
  EXPECT_GT(read, 0u);
  EXPECT_LE(read + failures, many.size()) << crowded.err;
  EXPECT_EQ(crowded.exit_code, failures > 0 ? 1 : 0) << crowded.err;
}

// --- position blocks of random bytes ------------------------------------

struct BlockHost {
  int stops = 0;
  int errors = 0;
  int ends = 0;
  uint64_t units = 0;
};
thread_local BlockHost* g_host = nullptr;

int32_t StopEveryTime(uint32_t kind, uint32_t, uint32_t, uint32_t) {
  if (kind == kBreakEndOfData) ++g_host->ends;
  if (kind != kBreakStopPoint) return 0;
  ++g_host->stops;
  return 1;
}
int32_t CountError(uint32_t, uint32_t, uint32_t) {
  ++g_host->errors;
  return 0;
}
int32_t CountText(const uint16_t*, uint16_t count, uint32_t, uint32_t,
                  uint32_t) {
  g_host->units += count;
  return 0;
}

TEST(HostilePositionBlocks, RandomBlocksBetweenReadsNeverBreakTheFilter) {
  std::string error;
  const auto filter =
      pages::host::FilterLibrary::Load(PAGES_FILTER_LIBRARY, &error);
  ASSERT_NE(filter, nullptr) << error;
  const auto& e = filter->entry();
  const std::string doc =
      std::string(PAGES_CORPUS_DIR) + "/pages09/testPages.pages";
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    BlockHost host;
    g_host = &host;
    HostObject* file = pages::package::OpenFileHandle(doc.c_str());
    ASSERT_NE(file, nullptr);
    void* proc = e.alloc_proc();
    uint32_t place = 0;
    e.local_up(0, &place, proc);
    e.set_so_rtn(kHostRoutineBreak, reinterpret_cast<VwRoutine>(&StopEveryTime),
                 proc);
    e.set_so_rtn(kHostRoutineError, reinterpret_cast<VwRoutine>(&CountError),
                 proc);
    e.set_so_rtn(kHostRoutineTextRun, reinterpret_cast<VwRoutine>(&CountText),
                 proc);
    ASSERT_EQ(e.stream_open(file, 0, 0, 0, proc), 0);
    e.stream_section(file, proc);
    // Every read stops at its first stop point; before each, a block of
    // random bytes (every fourth read: a block the filter gave, so reading
    // goes on somewhere real).
    VwSaveData good{};
    for (int read = 0; read < 400; ++read) {
      if (read % 4 == 3) {
        e.set_data(&good, proc);
      } else {
        uint8_t block[sizeof(VwSaveData)];
        for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
        e.set_data(block, proc);
      }
      e.stream_section(file, proc);
      e.stream_read(file, proc);
      if (read % 4 == 2) e.get_data(&good, proc);
    }
    // A block of the start reads the whole document again to its end.
    const VwSaveData start{};
    e.set_data(&start, proc);
    host.ends = 0;
    for (int read = 0; read < 1000000 && host.ends == 0 && host.errors < 1000;
         ++read)
      e.stream_read(file, proc);
    EXPECT_EQ(host.ends, 1)
        << "the document's end after " << host.stops << " stops";
    EXPECT_GT(host.errors, 0)
        << "random blocks are refused through the error routine";
    e.stream_close(file, proc);
    e.free_proc(proc);
    pages::package::CloseFileHandle(file);
    g_host = nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make-rows") == 0) {
    for (const Row& r : MakeRows(argv[2])) {
      std::string args;
      for (const std::string& a : r.extra_args) args += a + " ";
      // The limits (address space, stack) come before the path: the script
      // splits on tabs, and a run of them, as an empty last field gives, counts
      // as one. A newline in a path is printed as \n and turned back there.
      std::string path;
      for (const char c : r.path)
        path += c == '\n' ? std::string("\\n") : std::string(1, c);
      std::printf("%s\t%s\t%d\t%ld %ld\t%s\t%s\n", r.name.c_str(),
                  r.what.c_str(), r.exit_code, r.limit_address_mib,
                  r.limit_stack_mib, path.c_str(), args.c_str());
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
