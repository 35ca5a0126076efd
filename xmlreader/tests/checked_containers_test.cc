// checked_containers_test.cc: the reader's small containers and what the
// checked builds (PAGES_DCHECK) stop on: a PodArray used past its records,
// a scan's own outcome taken as a status; and the probe table under the
// string table, whose truncation from the end must give back exactly the
// table it was.
#include <gtest/gtest.h>

#include <string>

#include "reader.h"
#include "scan_result.h"

namespace pages::xmlreader {
namespace {

TEST(CheckedContainers, PodArrayMisuseStopsACheckedBuild) {
  if (!kChecked) GTEST_SKIP() << "the checks are compiled out in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PodArray<uint32_t> a;
  EXPECT_DEATH(a.pop_back(), "reader invariant broken: size_ != 0");
  a.push_back(7);
  EXPECT_EQ(a[0], 7u);
  EXPECT_DEATH(static_cast<void>(a[1]), "reader invariant broken: i < size_");
  a.pop_back();
  EXPECT_EQ(a.size(), 0u);
}

TEST(CheckedContainers, AScansOwnOutcomeIsNoStatus) {
  const ScanResult failed(int16_t{kXmlBadMarkup});
  EXPECT_TRUE(failed.failed());
  EXPECT_EQ(failed.status(), kXmlBadMarkup);
  const ScanResult done = Scan::kDone;
  EXPECT_TRUE(done.done());
  EXPECT_EQ(done.status(), 0);
  const ScanResult partial = Scan::kPartial;
  EXPECT_FALSE(partial.done() || partial.failed());
  EXPECT_TRUE(partial == Scan::kPartial);
  if (!kChecked) GTEST_SKIP() << "the checks are compiled out in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(static_cast<void>(partial.status()), "value_ <= 0");
  EXPECT_DEATH(static_cast<void>(ScanResult(int16_t{kXmlContentNext})),
               "status <= 0");
}

// Strings past several growths of the table, then cut back to fewer than
// the first table held: what is left is found under its old ids, what went
// is not found, and interning it again gives it its old id back.
TEST(CheckedContainers, AStringTableCutFromTheEndIsTheTableItWas) {
  StringTable t;
  auto name = [](int i) { return "urn:n" + std::to_string(i * 7919); };
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(t.Intern(name(i)), static_cast<uint32_t>(i));
  ASSERT_EQ(t.Intern(name(500)), 500u);  // found, not added
  t.TruncateTo(10);
  EXPECT_EQ(t.size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(t.Find(name(i)), static_cast<uint32_t>(i)) << i;
  for (int i = 10; i < 1000; ++i) ASSERT_EQ(t.Find(name(i)), kNoNode) << i;
  for (int i = 10; i < 1000; ++i)
    ASSERT_EQ(t.Intern(name(i)), static_cast<uint32_t>(i)) << i;
  EXPECT_EQ(t.At(999), name(999));
}

TEST(CheckedContainers, ARollbackUndoesUnlessKept) {
  int undone = 0;
  {
    Rollback undo([&] { ++undone; });
  }
  EXPECT_EQ(undone, 1);
  {
    Rollback undo([&] { ++undone; });
    undo.Keep();
  }
  EXPECT_EQ(undone, 1);
}

}  // namespace
}  // namespace pages::xmlreader
