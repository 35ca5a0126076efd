// alloc_failure_test.cc: every allocation of a real document's reading
// fails in turn. The call during which it fails answers kXmlOutOfMemory, and
// so does every call after it, restores of good positions included; nothing
// leaks and nothing crashes. (Built into a binary of its own, whose operator
// new is the failing one of failing_new.cc.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corpus_documents.h"
#include "failing_new.h"
#include "memory_stream.h"
#include "tag_maps.h"
#include "xml_reader_service.h"

namespace pages::xmlreader {
namespace {

using pages::testing::AllocationCount;
using pages::testing::AllocationFailed;
using pages::testing::FailAllocation;
using pages::testing::LiveAllocations;
using pages::testing::MemoryStream;
using testing::IndexXml;

// Every entry point of a reader that has failed answers want, twice over,
// and a restore (of the start or of a position saved before the failure)
// does not bring it back.
void ExpectEveryCallFails(unsigned char* state, int16_t want,
                          const VwSaveData& earlier) {
  TagInfo tag{};
  uint32_t second = 0, count = 9, length = 9;
  uint16_t buffer[16];
  const uint16_t* value = nullptr;
  const VwSaveData zero{};
  VwSaveData block{};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(UTXMLReadNextTag(state, &tag, &second), want);
    EXPECT_EQ(UTXMLReadContent(state, 1, buffer, 16, &count), want);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(UTXMLSkipTag(state, tag), want);
    EXPECT_EQ(UTXMLGetAttribute(state, 100, "string", &value, &length), want);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(UTXMLAddTagMap(state, "urn:late", 9, 9, kTagMaps[2].entries,
                             kTagMaps[2].count),
              want);
    EXPECT_EQ(UTXMLGetStateInfo(state, &block), want);
    EXPECT_EQ(UTXMLRestoreStateInfo(state, round == 0 ? &zero : &earlier),
              want);
  }
}

// Reads xml as the filter does (tags, content in chunks of 100 units, the
// sfa:string of every sf:string, a skip of sl:publication-info, a save and a
// restore of an earlier position now and then) with the allocation of index
// fail_at failing (-1: none). Stores the allocations made in *allocations.
void ReadWithFailure(const std::string& xml, long fail_at, long* allocations) {
  const long live_before = LiveAllocations();
  MemoryStream stream(xml);
  alignas(8) unsigned char state[PAGES_READER_STATE_SIZE];
  std::memset(state, 0xCD, sizeof state);
  VwSaveData earlier{};
  const long count_before = AllocationCount();
  FailAllocation(fail_at);
  // The call during which the allocation failed.
  const char* failed_in = nullptr;
  int16_t status = UTXMLInit(state, stream.host());
  if (AllocationFailed()) {
    EXPECT_EQ(status, kXmlOutOfMemory) << "UTXMLInit";
    ExpectEveryCallFails(state, kXmlNullState, earlier);
    FailAllocation(-1);
    EXPECT_EQ(LiveAllocations(), live_before);
    *allocations = AllocationCount() - count_before;
    return;
  }
  EXPECT_EQ(status, 0);
  for (const auto& m : kTagMaps) {
    status = UTXMLAddTagMap(state, m.uri, m.ns, m.ns, m.entries, m.count);
    if (AllocationFailed()) {
      failed_in = "UTXMLAddTagMap";
      break;
    }
    EXPECT_EQ(status, 0);
  }
  TagInfo tag{};
  uint32_t second = 0;
  uint16_t buffer[100];
  for (long step = 0; failed_in == nullptr; ++step) {
    if (step % 97 == 50) {
      status = UTXMLRestoreStateInfo(state, &earlier);
      if (AllocationFailed()) {
        failed_in = "UTXMLRestoreStateInfo";
        break;
      }
      ASSERT_EQ(status, 0) << step;
      // Read on from there: the steps since the save come again.
    }
    if (step % 97 == 0) {
      status = UTXMLGetStateInfo(state, &earlier);
      ASSERT_EQ(status, 0);
    }
    status = UTXMLReadNextTag(state, &tag, &second);
    if (AllocationFailed()) {
      failed_in = "UTXMLReadNextTag";
      break;
    }
    if (status == kXmlEndOfData) break;
    if (status == kXmlContentNext) {
      uint32_t count = 0;
      while ((status = UTXMLReadContent(state, 1, buffer, 100, &count)) == 0 &&
             count != 0) {
      }
      if (AllocationFailed()) {
        failed_in = "UTXMLReadContent";
        break;
      }
      ASSERT_EQ(status, 0);
      continue;
    }
    ASSERT_EQ(status, 0) << "step " << step;
    if (tag.tag_id == 118 && tag.flags == 0) {
      const uint16_t* value = nullptr;
      uint32_t length = 0;
      status = UTXMLGetAttribute(state, 100, "string", &value, &length);
      if (AllocationFailed()) {
        failed_in = "UTXMLGetAttribute";
        break;
      }
      ASSERT_EQ(status, 0);
    }
    if (tag.tag_id == 504 && tag.flags == 0) {
      status = UTXMLSkipTag(state, tag);
      if (AllocationFailed()) {
        failed_in = "UTXMLSkipTag";
        break;
      }
      ASSERT_EQ(status, 0);
    }
  }
  if (failed_in != nullptr) {
    SCOPED_TRACE(failed_in);
    EXPECT_EQ(status, kXmlOutOfMemory);
    ExpectEveryCallFails(state, kXmlOutOfMemory, earlier);
  } else {
    EXPECT_EQ(fail_at, -1) << "the failing allocation was never made";
  }
  EXPECT_EQ(UTXMLDeInit(state), 0);
  FailAllocation(-1);
  EXPECT_EQ(LiveAllocations(), live_before) << "blocks left after UTXMLDeInit";
  *allocations = AllocationCount() - count_before;
}

TEST(AllocationFailures, EachOneSticksFromTheCallThatMetIt) {
  const std::string xml = IndexXml("pages4-file.pages");
  ASSERT_GT(xml.size(), 100000u);
  // The reader grows its window and its path list by realloc.
  pages::testing::FailReallocToo(true);
  long total = 0;
  ReadWithFailure(xml, -1, &total);
  ASSERT_GT(total, 10);
  // Every allocation up to 600, then a sample spread over the rest, so that
  // the suite stays short under the sanitizers.
  const long stride = total <= 600 ? 1 : 1 + (total - 600) / 200;
  long runs = 0;
  for (long n = 0; n < total; n += n < 600 ? 1 : stride) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
                 std::to_string(total));
    long made = 0;
    ReadWithFailure(xml, n, &made);
    ++runs;
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%ld allocations, %ld of them failed in turn\n", total, runs);
}

}  // namespace
}  // namespace pages::xmlreader
