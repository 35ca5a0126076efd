// The instance record and the host routine registry.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "frame/entry_points.h"
#include "frame/routine_registry.h"
#include "frame/vw_proc.h"
#include "support/failing_heap.h"

namespace pages {
namespace {

// Checks the life of the instance record and what registering host routines does to its slot
// table. Some tests allocate a record themselves; others use Record, which also runs VwLocalUp so
// that the slots start out holding the dummy routine. Slots are compared by address with Dummy(),
// A() and B(), which shows whose routine a slot holds. The heap counters are shared state, so a
// test that reads them resets them first. The last test turns to the position block kept in the
// same record.
VwRoutine Dummy() { return reinterpret_cast<VwRoutine>(&SODummy); }

// Distinct routines to register; never called.
extern "C" void RoutineA(void) {}
extern "C" void RoutineB(void) {}
VwRoutine A() { return &RoutineA; }
VwRoutine B() { return &RoutineB; }

// A record ready for registration, freed when the test's scope ends, so a test using it must not
// free proc itself.
struct Record {
  Record() {
    testing::ResetHeapCounters();
    proc = VwAllocProc();
    uint32_t place = 0;
    // VwAllocProc leaves the slots null; only this call fills them with the dummy that the tests
    // expect to find.
    VwLocalUp(0, &place, proc);
  }
  ~Record() { VwFreeProc(proc); }
  VwProc* proc;
};

TEST(InstanceRecord, FreshRecordIsZeroAndNamesItsBlock) {
  testing::ResetHeapCounters();
  VwProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(testing::LastAllocationSize(), sizeof(VwProc));
  EXPECT_EQ(proc->own_allocation, proc);
  const auto* bytes = reinterpret_cast<const unsigned char*>(proc);
  // The loop stops at own_allocation because that field holds the block's address and so cannot be
  // zero.
  for (std::size_t i = 0; i < offsetof(VwProc, own_allocation); ++i)
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  for (VwRoutine slot : proc->slots) EXPECT_EQ(slot, nullptr);
  VwFreeProc(proc);
  EXPECT_EQ(testing::OutstandingAllocations(), 0);
}

TEST(InstanceRecord, FullHeapGivesNull) {
  testing::ResetHeapCounters();
  testing::FailAllocationAfter(1);
  EXPECT_EQ(VwAllocProc(), nullptr);
  EXPECT_EQ(testing::OutstandingAllocations(), 0);
  testing::ResetHeapCounters();
}

TEST(InstanceRecord, FreeReleasesTheBlockItsFieldNames) {
  testing::ResetHeapCounters();
  VwProc* proc = VwAllocProc();
  ASSERT_NE(proc, nullptr);
  // A host working on a copy of the record still frees the original block.
  VwProc copy;
  // The copy carries own_allocation along, so freeing through it releases the heap block. From
  // then on proc dangles and must not be freed again; the copy itself lives on the stack.
  std::memcpy(&copy, proc, sizeof(VwProc));
  VwFreeProc(&copy);
  EXPECT_EQ(testing::OutstandingAllocations(), 0);

  // A record whose field is null frees nothing.
  VwProc none{};
  VwFreeProc(&none);
  EXPECT_EQ(testing::OutstandingAllocations(), 0);
}

TEST(HostRoutineRegistry, LocalUpPutsDummyInEverySlotAndKeepsUserWords) {
  testing::ResetHeapCounters();
  VwProc* proc = VwAllocProc();
  // Set before VwLocalUp so that the checks at the end prove the call leaves both words alone.
  VwSetUser(0xdeadbeef, 7, proc);
  uint32_t place = 1;
  VwLocalUp(0x12345678, &place, proc);
  EXPECT_EQ(place, 0x12345678u);
  VwSetSoRtn(129, A(), proc);
  VwSetSoRtn(5, B(), proc);
  // This second call finds two registered routines and has to put the dummy back over both.
  VwLocalUp(3, &place, proc);
  EXPECT_EQ(place, 3u);
  for (VwRoutine slot : proc->slots) EXPECT_EQ(slot, Dummy());
  EXPECT_EQ(proc->user1, 0xdeadbeefu);
  EXPECT_EQ(proc->user2, 7u);
  VwFreeProc(proc);
}

TEST(HostRoutineRegistry, LocalDownOnlyWritesThePlace) {
  Record r;
  VwSetSoRtn(2, A(), r.proc);
  uint32_t place = 0;
  VwLocalDown(0xffffffff, &place);
  EXPECT_EQ(place, 0xffffffffu);
  EXPECT_EQ(r.proc->slots[SlotOfId(2)], A());
}

TEST(HostRoutineRegistry, EveryIdLandsInItsOwnSlot) {
  Record r;
  for (int id = 1; id <= 150; ++id) {
    // These two ids name no slot. The other 148 ids fill slots 0 to 147, which agrees with id 150
    // having slot 147 in the layout test.
    if (id == 119 || id == 120) continue;
    SCOPED_TRACE(id);
    VwSetSoRtn(static_cast<int16_t>(id), A(), r.proc);
    int set = 0;
    for (std::size_t i = 0; i < PAGES_HOST_ROUTINE_SLOT_COUNT; ++i) {
      if (r.proc->slots[i] == A()) {
        ++set;
        EXPECT_EQ(kSlotIds[i], id);
      }
    }
    EXPECT_EQ(set, 1);
    // Puts the dummy back, so that A stands in one slot only when the next id is counted.
    VwSetSoRtn(static_cast<int16_t>(id), nullptr, r.proc);
  }
}

TEST(HostRoutineRegistry, SlotOrderFollowsTheRegistryLayout) {
  // A few fixed points of the order: the first seven slots, where the
  // runs begin and the last slot.
  const std::array<std::pair<int, int>, 12> kFixed = {{{1, 0},
                                                       {138, 1},
                                                       {139, 2},
                                                       {129, 3},
                                                       {146, 4},
                                                       {131, 5},
                                                       {132, 6},
                                                       {2, 7},
                                                       {26, 31},
                                                       {135, 32},
                                                       {143, 139},
                                                       {150, 147}}};
  for (auto [id, slot] : kFixed) {
    SCOPED_TRACE(id);
    EXPECT_EQ(SlotOfId(id), slot);
  }
}

TEST(HostRoutineRegistry, IdsThatNameNoSlotChangeNothing) {
  Record r;
  std::vector<VwRoutine> before(std::begin(r.proc->slots),
                                std::end(r.proc->slots));
  // Covers both sides of the range 1 to 150, the extremes of int16_t and the two gaps inside the
  // range.
  for (int16_t id : {int16_t{0}, int16_t{-1}, int16_t{151}, int16_t{32767},
                     int16_t{-32768}, int16_t{119}, int16_t{120}}) {
    SCOPED_TRACE(id);
    VwSetSoRtn(id, A(), r.proc);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), r.proc->slots));
  }
}

TEST(HostRoutineRegistry, NullRoutineLeavesDummyEvenOverARegisteredOne) {
  Record r;
  VwSetSoRtn(90, nullptr, r.proc);
  EXPECT_EQ(r.proc->slots[SlotOfId(90)], Dummy());
  VwSetSoRtn(90, A(), r.proc);
  VwSetSoRtn(90, nullptr, r.proc);
  EXPECT_EQ(r.proc->slots[SlotOfId(90)], Dummy());
}

TEST(HostRoutineRegistry, SecondRegistrationReplacesTheFirst) {
  Record r;
  VwSetSoRtn(141, A(), r.proc);
  VwSetSoRtn(141, B(), r.proc);
  EXPECT_EQ(r.proc->slots[SlotOfId(141)], B());
}

TEST(HostRoutineRegistry, DummyAnswersZeroThroughAnyRoutineType) {
  Record r;
  auto brk = reinterpret_cast<HostBreakFn>(r.proc->slots[SlotOfId(5)]);
  EXPECT_EQ(brk(11, 0, 1, 2), 0);
  auto run = reinterpret_cast<HostTextRunFn>(r.proc->slots[SlotOfId(129)]);
  const uint16_t units[] = {'a'};
  EXPECT_EQ(run(units, 1, PAGES_CHARSET_UNICODE, 1, 2), 0);
}

TEST(PositionBlock, GetAndSetCopyExactlyTheFirst56Bytes) {
  Record r;
  unsigned char block[64];
  std::memset(block, 0xAB, sizeof block);
  // Bytes 0 to 55 become 1 to 56 and the last eight stay 0xAB, so a copy that is too long or
  // shifted shows up.
  for (int i = 0; i < 56; ++i) block[i] = static_cast<unsigned char>(i + 1);
  VwSetUser(11, 22, r.proc);
  VwSetData(block, r.proc);
  EXPECT_EQ(std::memcmp(&r.proc->save, block, 56), 0);
  EXPECT_EQ(r.proc->file, nullptr);  // the working fields are untouched
  EXPECT_EQ(r.proc->user1, 11u);

  unsigned char out[64];
  std::memset(out, 0xCD, sizeof out);
  VwGetData(out, r.proc);
  EXPECT_EQ(std::memcmp(out, block, 56), 0);
  // The eight bytes past the block must keep their fill: VwGetData may write 56 bytes and no more.
  for (int i = 56; i < 64; ++i) EXPECT_EQ(out[i], 0xCD) << "byte " << i;

  // Out and back in again leaves the record as it was.
  VwProc before;
  std::memcpy(&before, r.proc, sizeof(VwProc));
  VwSetData(out, r.proc);
  EXPECT_EQ(std::memcmp(&before, r.proc, sizeof(VwProc)), 0);
}

}  // namespace
}  // namespace pages
