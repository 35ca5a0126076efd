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
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "hostile_inputs.h"
#include "package/package.h"

namespace {

using namespace pages::hostile;

constexpr int kTimeLimitSeconds = 120;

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
  const int limit = row.seconds != 0 ? row.seconds : kTimeLimitSeconds;
  const std::string out_path = dir + "/" + row.name + ".out";
  const std::string err_path = dir + "/" + row.name + ".err";
  std::vector<std::string> args = {PAGES_CLI_PROGRAM, "--library", PAGES_FILTER_LIBRARY};
  args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
  args.push_back(row.path);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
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
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(limit)) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    char pattern[] = "/tmp/pages-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    rows_ = MakeRows(dir_);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::string dir_;
  static std::vector<Row> rows_;
};
std::string HostileInputs::dir_;
std::vector<Row> HostileInputs::rows_;

TEST_F(HostileInputs, EachEndsAsItsRowSaysWithinTimeAndMemory) {
  ASSERT_GE(rows_.size(), 15u);
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.name + ": " + row.what);
    const ToolRun run = RunTool(row, dir_);
    EXPECT_FALSE(run.timed_out) << "still running after "
                                << (row.seconds != 0 ? row.seconds : kTimeLimitSeconds) << " s";
    EXPECT_EQ(run.signal, 0) << "killed by a signal\n" << run.err;
    EXPECT_EQ(run.exit_code, row.exit_code) << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    if (row.exit_code != 0) {
      // One clear line naming the file, with the row's reason in it.
      EXPECT_NE(run.err.find(row.path), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    }
    if (row.text_before) {
      EXPECT_EQ(run.out.rfind(kBefore, 0), 0u) << run.out.substr(0, 200);
    }
    if (!row.absent.empty()) {
      EXPECT_EQ(run.out.find(row.absent), std::string::npos);
      EXPECT_EQ(run.err.find(row.absent), std::string::npos);
    }
    if (!row.present.empty()) {
      EXPECT_NE(run.out.find(row.present), std::string::npos) << run.out.substr(0, 200);
    }
    // A row's own bound is for the plain build; the sanitizers' shadow
    // memory takes the default bound's share more.
    const long bound_mib = row.peak_mib != 0
                               ? std::min<long>(PAGES_HOSTILE_MEMORY_BOUND_MIB,
                                                row.peak_mib * (PAGES_HOSTILE_MEMORY_BOUND_MIB / 512))
                               : PAGES_HOSTILE_MEMORY_BOUND_MIB;
    EXPECT_LT(run.peak_kib, bound_mib * 1024L) << "peak resident size " << run.peak_kib / 1024 << " MiB";
  }
}

TEST_F(HostileInputs, InvalidUtf8BecomesReplacementCharacters) {
  for (const Row& row : rows_) {
    if (row.name != "invalid-utf8") continue;
    const ToolRun run = RunTool(row, dir_);
    EXPECT_NE(run.out.find("bad \xEF\xBF\xBD( and \xEF\xBF\xBD\xEF\xBF\xBD here"), std::string::npos)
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
int32_t CountText(const uint16_t*, uint16_t count, uint32_t, uint32_t, uint32_t) {
  g_host->units += count;
  return 0;
}

TEST(HostilePositionBlocks, RandomBlocksBetweenReadsNeverBreakTheFilter) {
  std::string error;
  const auto filter = pages::host::FilterLibrary::Load(PAGES_FILTER_LIBRARY, &error);
  ASSERT_NE(filter, nullptr) << error;
  const auto& e = filter->entry();
  const std::string doc = std::string(PAGES_CORPUS_DIR) + "/pages09/testPages.pages";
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
    e.set_so_rtn(kHostRoutineBreak, reinterpret_cast<VwRoutine>(&StopEveryTime), proc);
    e.set_so_rtn(kHostRoutineError, reinterpret_cast<VwRoutine>(&CountError), proc);
    e.set_so_rtn(kHostRoutineTextRun, reinterpret_cast<VwRoutine>(&CountText), proc);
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
    for (int read = 0; read < 1000000 && host.ends == 0 && host.errors < 1000; ++read)
      e.stream_read(file, proc);
    EXPECT_EQ(host.ends, 1) << "the document's end after " << host.stops << " stops";
    EXPECT_GT(host.errors, 0) << "random blocks are refused through the error routine";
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
      std::printf("%s\t%s\t%d\t%s\t%s\n", r.name.c_str(), r.what.c_str(), r.exit_code, r.path.c_str(),
                  args.c_str());
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
