// Opening and closing the document stream over fake host objects and the
// scripted reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/entry_points.h"
#include "frame/vw_proc.h"
#include "support/events.h"
#include "support/failing_heap.h"
#include "support/fake_package.h"
#include "support/recording_host.h"
#include "support/scripted_reader.h"
#include "tag_maps.h"

namespace pages {
namespace {

using ::testing::ElementsAre;
using testing::Events;
using testing::FakePackage;
using testing::RecordingHost;
using testing::ScriptedReader;

// A record with a recording host, and the heap and event log fresh.
struct Fixture {
  // The counters are reset before VwAllocProc, so the record itself counts as one outstanding
  // block. That is the 1 the tests expect after a close. The host comes last because it registers
  // its routines in the record.
  Fixture() {
    testing::ResetHeapCounters();
    Events().clear();
    proc = VwAllocProc();
    host = std::make_unique<RecordingHost>(proc);
  }
  // Takes the host down first, while the record that holds its routines still exists.
  ~Fixture() {
    host.reset();
    VwFreeProc(proc);
  }
  VwProc* proc;
  std::unique_ptr<RecordingHost> host;
};

// strnlen stops at the end of the array, so a name that fills the field without a terminating zero
// still reads correctly.
std::string NameOf(const MemberRequest& r) {
  return std::string(r.name, strnlen(r.name, sizeof r.name));
}

// Works on raw bytes, so the caller need not know the layout of the block.
bool IsZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Follows one successful open from the package request through the member request to the reader,
// then checks that a close leaves nothing but the record allocated.
TEST(StreamOpen, OpensIndexXmlWithOneMemberRequest) {
  Fixture f;
  FakePackage pkg({"index.xml", "index.apxl"});
  ScriptedReader reader;
  // The head is cleared whatever it held before.
  std::memset(f.proc, 0xAB, kVwProcHeadSize);

  // 0x1234 has to turn up as the value of the package record. 77 and 88 are non-zero, so the
  // all-zero position block further down also shows that neither of them was put there.
  ASSERT_EQ(VwStreamOpen(pkg.file(), 0x1234, 77, 88, f.proc), 0);

  ASSERT_EQ(pkg.package_calls.size(), 1u);
  const auto& pc = pkg.package_calls[0];
  // The request receives the address of the record's own field, with the file handle already in
  // it. The fake finds its object through that handle, so the open must store it before it asks.
  EXPECT_EQ(pc.field, &f.proc->package);
  EXPECT_EQ(pc.field_before, pkg.file());
  EXPECT_EQ(pc.code, 39u);
  EXPECT_EQ(pc.zero, 0u);
  EXPECT_EQ(pc.record.value, 0x1234);
  EXPECT_TRUE(IsZero(pc.record.zero, sizeof pc.record.zero));

  ASSERT_EQ(pkg.member_calls.size(), 1u);
  const auto& mc = pkg.member_calls[0];
  // Here the field has to be null beforehand. The package travels in the record instead, which is
  // where the fake's member entry looks for it.
  EXPECT_EQ(mc.field, &f.proc->member);
  EXPECT_EQ(mc.field_before, nullptr);
  EXPECT_EQ(mc.code, 40u);
  EXPECT_EQ(mc.zero, 0u);
  EXPECT_EQ(mc.record.package, pkg.package());
  EXPECT_EQ(NameOf(mc.record), "index.xml");
  EXPECT_EQ(mc.record.word1, 0xFFFFFFFFu);
  EXPECT_EQ(mc.record.word2, 0xFFFFFFFFu);
  EXPECT_EQ(mc.record.zero, 0);

  EXPECT_EQ(f.proc->file, pkg.file());
  EXPECT_EQ(f.proc->package, pkg.package());
  EXPECT_EQ(f.proc->member, pkg.member());
  ASSERT_NE(f.proc->reader_state, nullptr);
  // Only the latest size is kept, so this also requires that the reader's block is the last thing
  // the open allocates from the process heap.
  EXPECT_EQ(testing::LastAllocationSize(), size_t{PAGES_READER_STATE_SIZE});
  EXPECT_EQ(reader.bound_state, f.proc->reader_state);
  EXPECT_EQ(reader.member, pkg.member());
  EXPECT_THAT(reader.calls, ElementsAre("Init", "AddTagMap 300",
                                        "AddTagMap 500", "AddTagMap 100"));

  // The position block is all zero and no host routine was called.
  unsigned char block[56];
  // With the block filled by 0xCD, the zeros found afterwards can only have been written by
  // VwGetData.
  std::memset(block, 0xCD, sizeof block);
  VwGetData(block, f.proc);
  EXPECT_TRUE(IsZero(block, sizeof block));
  EXPECT_TRUE(f.host->calls.empty());

  VwStreamClose(pkg.file(), f.proc);
  EXPECT_EQ(testing::OutstandingAllocations(), 1);  // the record only
}

// Checks the content of the three registered maps: their order, namespace numbers, entry counts,
// the sorting of the names and the numbers of selected names.
TEST(StreamOpen, RegistersTheThreeTagMapsInOrder) {
  Fixture f;
  FakePackage pkg;
  ScriptedReader reader;
  ASSERT_EQ(VwStreamOpen(pkg.file(), 0, 0, 0, f.proc), 0);
  ASSERT_EQ(reader.maps.size(), 3u);

  struct Expect {
    const char* uri;
    uint32_t ns;
    uint32_t count;
  };
  // Listed in the order of registration, which is not ascending by number: 300, 500, then 100.
  const Expect kMaps[] = {
      {"http://developer.apple.com/namespaces/sf", 300, 86},
      {"http://developer.apple.com/namespaces/sl", 500, 12},
      {"http://developer.apple.com/namespaces/sfa", 100, 1},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& m = reader.maps[i];
    EXPECT_EQ(m.uri, kMaps[i].uri);
    EXPECT_EQ(m.ns, kMaps[i].ns);
    EXPECT_EQ(m.ns_again, kMaps[i].ns);
    EXPECT_EQ(m.count, kMaps[i].count);
    // Names in ascending byte order; the TagIds of the first twenty sf
    // names and the first nine sl names ascend with them, the later ones
    // come after.
    uint32_t last_id = 0;
    for (std::size_t k = 0; k < m.entries.size(); ++k) {
      if (k > 0) {
        // The comparison is strict, so a name listed twice fails as well.
        EXPECT_LT(m.entries[k - 1].second, m.entries[k].second);
      }
      const uint32_t id = m.entries[k].first;
      // Skipped entries leave last_id alone. The sl map starts with citation-collection at 510; if
      // that were remembered, document at 501 right after it would look out of order.
      if ((i == 0 && id > 121) || (i == 1 && id > 509)) continue;
      EXPECT_LT(last_id, id) << m.entries[k].second;
      last_id = id;
    }
  }
  // Searches the sf map only. A missing name gives -1, which matches none of the numbers expected
  // below.
  auto id_of = [&](const std::string& name) -> int {
    for (const auto& [id, n] : reader.maps[0].entries)
      if (n == name) return static_cast<int>(id);
    return -1;
  };
  EXPECT_EQ(id_of("array"), 101);
  EXPECT_EQ(id_of("authors"), 102);
  EXPECT_EQ(id_of("br"), 104);
  EXPECT_EQ(id_of("p"), 115);
  EXPECT_EQ(id_of("ghost-text"), 109);
  EXPECT_EQ(id_of("title"), 121);
  // The names added for the body text, each under a number of its own.
  std::vector<int> added;
  for (const char* name :
       {"lnbr", "tab", "ghost-text-ref", "ct", "cell-text", "n"})
    added.push_back(id_of(name));
  // Which name has which number is left open. A missing name gives -1 and a shared number leaves
  // one of the six unmatched, so both fail.
  EXPECT_THAT(added,
              ::testing::UnorderedElementsAre(122, 123, 124, 125, 126, 127));
  // No sf name may carry 103, the gap between authors at 102 and br at 104.
  for (const auto& [id, n] : reader.maps[0].entries) EXPECT_NE(id, 103u) << n;
  // The first entry has the highest number of the three checked in this map, since the entries are
  // sorted by name and not by TagId.
  EXPECT_EQ(reader.maps[1].entries.front(),
            std::make_pair(uint32_t{510}, std::string("citation-collection")));
  EXPECT_EQ(reader.maps[1].entries[1],
            std::make_pair(uint32_t{501}, std::string("document")));
  EXPECT_EQ(reader.maps[1].entries.back(),
            std::make_pair(uint32_t{509}, std::string("window-configs")));
  EXPECT_EQ(reader.maps[2].entries.front(),
            std::make_pair(uint32_t{1001}, std::string("string")));
  VwStreamClose(pkg.file(), f.proc);
}

// The package holds only index.apxl, so the first member request is refused and the open has to
// ask a second time.
TEST(StreamOpen, FallsBackToIndexApxlWithTheSameRecord) {
  Fixture f;
  FakePackage pkg({"index.apxl"});
  ScriptedReader reader;
  ASSERT_EQ(VwStreamOpen(pkg.file(), 0, 0, 0, f.proc), 0);
  ASSERT_EQ(pkg.member_calls.size(), 2u);
  const auto& first = pkg.member_calls[0].record;
  const auto& second = pkg.member_calls[1].record;
  EXPECT_EQ(NameOf(first), "index.xml");
  EXPECT_EQ(NameOf(second), "index.apxl");
  for (const auto* r : {&first, &second}) {
    EXPECT_EQ(r->package, pkg.package());
    EXPECT_EQ(r->word1, 0xFFFFFFFFu);
    EXPECT_EQ(r->word2, 0xFFFFFFFFu);
    EXPECT_EQ(r->zero, 0);
  }
  // Only the name is rewritten: past "index.apxl" and its zero, every
  // byte is as the first attempt sent it.
  constexpr std::size_t kNameEnd =
      offsetof(MemberRequest, name) + sizeof "index.apxl";
  // sizeof the literal is 11, ten characters and the zero, so the bytes left out of the two
  // comparisons are exactly those that writing the second name touches.
  EXPECT_EQ(std::memcmp(&first, &second, offsetof(MemberRequest, name)), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&first) + kNameEnd,
                        reinterpret_cast<const char*>(&second) + kNameEnd,
                        sizeof(MemberRequest) - kNameEnd),
            0);
  EXPECT_EQ(pkg.member_calls[1].field, &f.proc->member);
  EXPECT_EQ(f.proc->member, pkg.member());
  EXPECT_EQ(reader.member, pkg.member());
  VwStreamClose(pkg.file(), f.proc);
  // Two requests but one close: the refused one opened no member.
  EXPECT_EQ(pkg.MemberCloses(), 1);
}

// With both names refused, the open cleans up after itself: it closes the package before
// returning, so the test ends without a VwStreamClose.
TEST(StreamOpen, NeitherMemberClosesThePackageAndFails) {
  Fixture f;
  FakePackage pkg({"content.xml"});
  ScriptedReader reader;
  EXPECT_EQ(VwStreamOpen(pkg.file(), 0, 0, 0, f.proc), 9);
  EXPECT_EQ(pkg.member_calls.size(), 2u);
  // The log holds this one entry, so the file handle was not closed and the reader was not
  // started.
  EXPECT_THAT(Events(), ElementsAre("close package"));
  EXPECT_EQ(f.proc->package, pkg.package());  // stays in its field
  EXPECT_EQ(f.proc->member, nullptr);
  EXPECT_EQ(f.proc->reader_state, nullptr);
  EXPECT_TRUE(reader.calls.empty());
  EXPECT_EQ(testing::OutstandingAllocations(), 1);
  EXPECT_TRUE(f.host->calls.empty());
}

// The host's own result, 5 here, does not reach the caller; the open answers 9 as it does for the
// other failures in these tests.
TEST(StreamOpen, FailedPackageRequestMakesNoMemberRequestAndClosesNothing) {
  Fixture f;
  FakePackage pkg;
  pkg.package_result = 5;
  ScriptedReader reader;
  EXPECT_EQ(VwStreamOpen(pkg.file(), 3, 0, 0, f.proc), 9);
  EXPECT_EQ(pkg.package_calls.size(), 1u);
  EXPECT_TRUE(pkg.member_calls.empty());
  // The package field still holds the file handle at this point, and the failed open must not
  // close it.
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(f.proc->file, pkg.file());
  EXPECT_EQ(f.proc->package, pkg.file());  // what the request left there
  EXPECT_EQ(f.proc->member, nullptr);
  EXPECT_EQ(f.proc->reader_state, nullptr);
  EXPECT_TRUE(reader.calls.empty());
  EXPECT_TRUE(f.host->calls.empty());
}

// The maps are asked for in the order 300, 500, 100, and the refused one counts as asked. A
// refusal of 500 therefore gives maps_asked 2: 300 was taken, 500 refused and 100 never tried.
TEST(StreamOpen, FailingTagMapStopsTheRegistrationsAfterIt) {
  struct Case {
    uint32_t failing_ns;
    int16_t status;
    std::size_t maps_asked;
  };
  // Any non-zero status fails, a positive one too.
  for (const Case c : {Case{300, -7, 1}, Case{500, -7, 2}, Case{100, -7, 3},
                       Case{500, 3, 2}}) {
    SCOPED_TRACE(std::to_string(c.failing_ns) + " answers " +
                 std::to_string(c.status));
    Fixture f;
    FakePackage pkg;
    ScriptedReader reader;
    reader.tag_map_status[c.failing_ns] = c.status;
    EXPECT_EQ(VwStreamOpen(pkg.file(), 0, 0, 0, f.proc), 9);
    EXPECT_EQ(reader.maps.size(), c.maps_asked);
    // Unlike the failure where neither member opens, this one leaves the reader block, the member
    // and the package in place for VwStreamClose.
    EXPECT_NE(f.proc->reader_state, nullptr);
    EXPECT_EQ(f.proc->member, pkg.member());
    // Nothing was closed.
    EXPECT_THAT(Events(), ElementsAre("reader init"));
    // The close then releases everything the open took.
    VwStreamClose(pkg.file(), f.proc);
    EXPECT_EQ(pkg.MemberCloses(), 1);
    EXPECT_EQ(pkg.PackageCloses(), 1);
    EXPECT_EQ(testing::OutstandingAllocations(), 1);
  }
}

// A reader that refuses its block fails the open before any tag map, even
// when the tag maps would be taken, and leaves what a failed tag map
// leaves: the host's close then releases it all.
TEST(StreamOpen, AReaderThatFailsItsInitFailsTheOpenBeforeTheTagMaps) {
  // Two negative answers and a positive one, since any non-zero status has to count as a failure.
  for (const int16_t status : {int16_t{-103}, int16_t{-117}, int16_t{5}}) {
    SCOPED_TRACE("init answers " + std::to_string(status));
    Fixture f;
    FakePackage pkg;
    ScriptedReader reader;
    reader.init_status = status;
    EXPECT_EQ(VwStreamOpen(pkg.file(), 0, 0, 0, f.proc), 9);
    EXPECT_THAT(reader.calls, ElementsAre("Init"));
    EXPECT_TRUE(reader.maps.empty());
    EXPECT_NE(f.proc->reader_state, nullptr);
    EXPECT_EQ(f.proc->member, pkg.member());
    EXPECT_THAT(Events(), ElementsAre("reader init"));
    EXPECT_TRUE(f.host->calls.empty());
    VwStreamClose(pkg.file(), f.proc);
    EXPECT_EQ(pkg.MemberCloses(), 1);
    EXPECT_EQ(pkg.PackageCloses(), 1);
    EXPECT_EQ(testing::OutstandingAllocations(), 1);
  }
}

// Pins the order of release: the host objects go before the reader is stopped, and the reader's
// block is freed only after the reader has finished with it.
TEST(StreamClose, ClosesMemberThenPackageThenReaderThenFreesTheBlock) {
  Fixture f;
  FakePackage pkg;
  ScriptedReader reader;
  ASSERT_EQ(VwStreamOpen(pkg.file(), 0, 0, 0, f.proc), 0);
  // Drops the "reader init" entry that the open left in the log.
  Events().clear();
  // Heap logging is on for the close alone, so the single "free" is the reader's block. The record
  // is freed later by the fixture, with logging off again.
  testing::LogHeapEvents(true);
  VwStreamClose(pkg.file(), f.proc);
  testing::LogHeapEvents(false);
  EXPECT_THAT(Events(), ElementsAre("close member index.xml", "close package",
                                    "reader deinit", "free"));
  EXPECT_EQ(pkg.FileCloses(), 0);
  EXPECT_TRUE(f.host->calls.empty());
}

// The close works on whatever the package field holds. Normally that is the package; here it is
// the file handle, which is then closed once in the package's place.
TEST(StreamClose, ClosesTheFileHandleOnlyWhenThePackageRequestLeftItThere) {
  Fixture f;
  FakePackage pkg;
  pkg.package_leaves_field = true;  // the host made the file its package
  ScriptedReader reader;
  // The member request now goes through the file object, whose entry passes it on to the package's
  // entry.
  ASSERT_EQ(VwStreamOpen(pkg.file(), 0, 0, 0, f.proc), 0);
  EXPECT_EQ(f.proc->package, pkg.file());
  VwStreamClose(pkg.file(), f.proc);
  EXPECT_EQ(pkg.FileCloses(), 1);
  EXPECT_EQ(pkg.PackageCloses(), 0);
}

TEST(StreamOpen, FullHeapForTheReaderBlockFailsAndCloseStillReleases) {
  Fixture f;
  FakePackage pkg;
  ScriptedReader reader;
  // The fixture has already allocated the record, so the next allocation is the reader's block.
  // The countdown ends at 0, which also switches failing off again.
  testing::FailAllocationAfter(1);
  EXPECT_EQ(VwStreamOpen(pkg.file(), 0, 0, 0, f.proc), 9);
  EXPECT_EQ(f.proc->reader_state, nullptr);
  // The member is already open when the block is asked for, so a full heap leaves it and the
  // package for the close to release.
  EXPECT_EQ(f.proc->member, pkg.member());
  EXPECT_TRUE(reader.calls.empty());  // nothing reached the reader
  VwStreamClose(pkg.file(), f.proc);
  EXPECT_EQ(pkg.MemberCloses(), 1);
  EXPECT_EQ(pkg.PackageCloses(), 1);
  // The refused allocation was never counted, so the record alone remains.
  EXPECT_EQ(testing::OutstandingAllocations(), 1);
}

}  // namespace
}  // namespace pages
