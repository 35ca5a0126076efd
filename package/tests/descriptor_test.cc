// descriptor_test.cc: packages opened when the process has no file
// descriptor left (EMFILE), then again once descriptors are free.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/package_fixtures.h"

namespace pages::package::testing {
namespace {

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count - 3;  // ".", ".." and the directory's own descriptor
}

// Takes every free descriptor under a low soft limit, gives some back on
// request, and restores everything at the end.
class Exhaustion {
 public:
  Exhaustion() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest + 1 + 8);
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~Exhaustion() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  Exhaustion(const Exhaustion&) = delete;
  Exhaustion& operator=(const Exhaustion&) = delete;
  void Free(size_t n) {
    for (; n > 0 && !held_.empty(); --n) {
      close(held_.back());
      held_.pop_back();
    }
  }
  bool exhausted() const { return !held_.empty() && errno == EMFILE; }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

const Bytes kXml = SampleText(5000, 3);

TEST(Descriptors, EachFailureNamesWhatCouldNotBeOpenedAndLaterOpensWork) {
#ifdef PAGES_UNDEFINED_SANITIZER
  GTEST_SKIP()
      << "UBSan itself needs descriptors and reports when none is left";
#endif
  TempDir dir;
  std::filesystem::create_directory(dir.Path("doc.pages"));
  WriteFileBytes(dir.Path("doc.pages/index.xml"), kXml);
  std::filesystem::create_directory(dir.Path("show.key"));
  WriteFileBytes(dir.Path("show.key/index.apxl"), kXml);
  ZipEntry entry;
  entry.name = "index.xml";
  entry.content = kXml;
  entry.deflate = true;
  WriteFileBytes(dir.Path("zip.pages"), BuildZip({entry}));
  const int before = OpenDescriptors();
  struct Case {
    std::string path;
    size_t free;  // descriptors given back before the open
    const char* words;
  };
  const Case kCases[] = {
      // The bundle's folder opens; its index.xml cannot: that is the
      // failure, not the index.apxl asked for after it.
      {dir.Path("doc.pages"), 1, "cannot open the member index.xml"},
      // No index.xml there at all: the member that exists is named.
      {dir.Path("show.key"), 1, "cannot open the member index.apxl"},
      {dir.Path("doc.pages"), 0, "cannot open the bundle"},
      {dir.Path("zip.pages"), 0, "cannot open the zip package"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path + " with " + std::to_string(c.free) + " free");
    {
      Exhaustion exhaustion;
      ASSERT_TRUE(exhaustion.exhausted());
      exhaustion.Free(c.free);
      FilterSession session(c.path);
      EXPECT_FALSE(session.Open());
      EXPECT_EQ(session.error(), PackageError::kIoError) << session.message();
      EXPECT_NE(session.message().find(c.words), std::string::npos)
          << session.message();
      EXPECT_NE(session.message().find("too many open files"),
                std::string::npos)
          << session.message();
    }
    // Descriptors free again: the same document opens and reads whole.
    FilterSession session(c.path);
    ASSERT_TRUE(session.Open()) << session.message();
    int32_t status = 0;
    EXPECT_TRUE(ReadAll(session.member(), 65536, &status) == kXml);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(OpenDescriptors(), before) << "a failed open left a descriptor";
}

}  // namespace
}  // namespace pages::package::testing
