// Allocation failures through the filter: a real document opened, its
// section started and its body read, with every allocation of operator new
// made on the way (the reader's and the package objects') failing in turn.
// An open that meets the failure answers 9; otherwise the reading ends with
// the error routine, never with the end of the data, and every later read
// reports the error again and sends nothing. Nothing leaks.
// (A binary of its own, whose operator new is the failing one.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "failing_new.h"
#include "frame/entry_points.h"
#include "frame/vw_proc.h"
#include "package/package.h"

namespace pages {
namespace {

namespace fs = std::filesystem;
using pages::testing::AllocationCount;
using pages::testing::AllocationFailed;
using pages::testing::FailAllocation;
using pages::testing::LiveAllocations;

// What the host heard. The routines allocate nothing, so that only the
// filter's side meets the failing allocation; text goes into a buffer
// reserved beforehand.
struct Tally {
  std::u16string* text = nullptr;
  int ends = 0;    // break kind 2
  int errors = 0;  // error routine
  int stop_points = 0;
  int stop_every = 0;  // answer "stop" at every this many stop points
};
thread_local Tally* g_tally = nullptr;

int32_t Control(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t Break(uint32_t kind, uint32_t, uint32_t, uint32_t) {
  if (kind == 2) ++g_tally->ends;
  if (kind != 11) return 0;
  ++g_tally->stop_points;
  return g_tally->stop_points % g_tally->stop_every == 0 ? 1 : 0;
}
int32_t SectionStart(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 0;
}
int32_t Error(uint32_t, uint32_t, uint32_t) {
  ++g_tally->errors;
  return 0;
}
int32_t ItemOpen(uint32_t, int32_t, int32_t*, uint32_t, uint32_t) { return 0; }
int32_t ItemClose(uint32_t, int32_t, uint32_t, uint32_t) { return 0; }
int32_t Charset(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t SectionCharset(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 0;
}
int32_t TextRun(const uint16_t* units, uint16_t count, uint32_t, uint32_t,
                uint32_t) {
  g_tally->text->append(reinterpret_cast<const char16_t*>(units), count);
  return 0;
}
int32_t Attribute(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 0;
}

void RegisterHost(VwProc* proc) {
  uint32_t place = 0;
  VwLocalUp(0, &place, proc);
  VwSetUser(1, 2, proc);
  const struct {
    int16_t id;
    VwRoutine routine;
  } routines[] = {{2, reinterpret_cast<VwRoutine>(&Control)},
                  {5, reinterpret_cast<VwRoutine>(&Break)},
                  {18, reinterpret_cast<VwRoutine>(&SectionStart)},
                  {20, reinterpret_cast<VwRoutine>(&Error)},
                  {49, reinterpret_cast<VwRoutine>(&ItemOpen)},
                  {50, reinterpret_cast<VwRoutine>(&ItemClose)},
                  {90, reinterpret_cast<VwRoutine>(&Charset)},
                  {105, reinterpret_cast<VwRoutine>(&SectionCharset)},
                  {129, reinterpret_cast<VwRoutine>(&TextRun)},
                  {141, reinterpret_cast<VwRoutine>(&Attribute)}};
  for (const auto& r : routines) VwSetSoRtn(r.id, r.routine, proc);
}

struct Reading {
  long allocations = 0;  // made from the open to the reader's close
  std::u16string text;   // sent to the host
  bool ended = false;    // the end of the data was reported
};

// Opens, starts the section and reads the document to its end or its first
// error, with allocation fail_at failing (-1: none), then reads twice more
// after an error; checks what the failure must give.
void ReadDocument(const fs::path& path, long fail_at, const Reading* full,
                  Reading* run) {
  run->text.reserve(full != nullptr ? full->text.size() + 1024 : 4u << 20);
  const long live_before = LiveAllocations();
  Tally tally;
  tally.text = &run->text;
  tally.stop_every = 40;  // stop now and then: the next read restores
  g_tally = &tally;
  HostObject* file = package::OpenFileHandle(path.c_str());
  ASSERT_NE(file, nullptr);
  VwProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  RegisterHost(proc);

  const long count_before = AllocationCount();
  FailAllocation(fail_at);
  const int32_t opened = VwStreamOpen(file, 0, 0, 0, proc);
  bool failed = AllocationFailed();
  if (failed) {
    EXPECT_EQ(opened, 9) << "an open that met the failure";
  } else {
    EXPECT_EQ(opened, 0);
  }
  if (opened == 0) {
    VwStreamSection(file, proc);
    failed = AllocationFailed();
    EXPECT_EQ(tally.errors, 0);
    for (int reads = 0; reads < 1000000 && tally.ends == 0 && tally.errors == 0;
         ++reads) {
      VwStreamRead(file, proc);
      failed = AllocationFailed();
    }
    if (failed) {
      EXPECT_EQ(tally.ends, 0) << "the end of the data after a failure";
      EXPECT_EQ(tally.errors, 1);
      // The failure sticks: each later read reports it again, sends nothing.
      const size_t sent = run->text.size();
      for (int again = 2; again <= 3; ++again) {
        VwStreamSection(file, proc);
        VwStreamRead(file, proc);
        EXPECT_EQ(tally.errors, again);
        EXPECT_EQ(run->text.size(), sent);
      }
      EXPECT_EQ(tally.ends, 0);
      if (full != nullptr) {
        EXPECT_EQ(full->text.compare(0, run->text.size(), run->text), 0)
            << "the text before the failure is not the document's";
      }
    } else {
      EXPECT_EQ(tally.ends, 1);
      EXPECT_EQ(tally.errors, 0);
    }
  }
  // An open that failed at a tag map leaves the reader for the close.
  if (opened == 0 || proc->reader_state != nullptr) VwStreamClose(file, proc);
  const bool made = AllocationFailed();  // perhaps only in the close
  FailAllocation(-1);
  EXPECT_TRUE(made || fail_at == -1) << "the failing allocation was never made";
  run->allocations = AllocationCount() - count_before;
  run->ended = tally.ends != 0;
  VwFreeProc(proc);
  package::CloseFileHandle(file);
  g_tally = nullptr;
  EXPECT_EQ(LiveAllocations(), live_before) << "blocks left after the close";
}

TEST(FilterAllocationFailures, EachOneEndsTheReadingWithAnErrorThatSticks) {
  const fs::path path =
      fs::path(PAGES_CORPUS_DIR) / "pages09" / "testPages.pages";
  // The first reading also makes what the libraries make once per process;
  // the second counts what every reading makes.
  Reading first, full;
  ReadDocument(path, -1, nullptr, &first);
  ReadDocument(path, -1, nullptr, &full);
  EXPECT_EQ(full.text, first.text);
  ASSERT_TRUE(full.ended);
  ASSERT_GT(full.text.size(), 1000u);
  ASSERT_GT(full.allocations, 10);
  long runs = 0;
  const long stride =
      full.allocations <= 600 ? 1 : 1 + (full.allocations - 600) / 200;
  for (long n = 0; n < full.allocations; n += n < 600 ? 1 : stride) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
                 std::to_string(full.allocations));
    Reading run;
    ReadDocument(path, n, &full, &run);
    ++runs;
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%ld allocations, %ld of them failed in turn\n", full.allocations,
              runs);
}

}  // namespace
}  // namespace pages
