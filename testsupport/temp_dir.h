// temp_dir.h: a fresh folder for one test, removed with everything in it at
// the end of its scope.
#ifndef PAGES_TESTSUPPORT_TEMP_DIR_H
#define PAGES_TESTSUPPORT_TEMP_DIR_H

#include <string>

namespace pages::testing {

class TempDir {
 public:
  // Made under the system's temporary folder, its name starting with
  // prefix; throws std::runtime_error when no folder can be made, so that a
  // test never writes to a path it did not get.
  explicit TempDir(const std::string& prefix = "pages-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the folder; the folder itself for "".
  std::string Path(const std::string& relative = "") const;

 private:
  std::string path_;
};

}  // namespace pages::testing

#endif  // PAGES_TESTSUPPORT_TEMP_DIR_H
