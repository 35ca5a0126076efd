// fake_package.h: host objects for the unit tests: a file handle whose
// request entry opens a package, and a package whose request entry opens the
// members it is told it holds. Every request is recorded with a copy of its
// record; every close goes to Events() as "close file", "close package" or
// "close member <name>".
#ifndef PAGES_FILTER_TESTS_SUPPORT_FAKE_PACKAGE_H
#define PAGES_FILTER_TESTS_SUPPORT_FAKE_PACKAGE_H

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "pages_abi.h"

namespace pages::testing {

class FakePackage;

// A host object of the fake; base must stay the first member.
struct FakeObject {
  HostObject base;
  FakePackage* owner;
  std::string name;
  int closes = 0;
};

class FakePackage {
 public:
  explicit FakePackage(std::set<std::string> members = {"index.xml"});
  FakePackage(const FakePackage&) = delete;
  FakePackage& operator=(const FakePackage&) = delete;

  HostObject* file() { return &file_.base; }
  HostObject* package() { return &package_.base; }
  // The member object opened last, or null.
  HostObject* member() {
    return opened_.empty() ? nullptr : &opened_.back().base;
  }
  int FileCloses() const { return file_.closes; }
  int PackageCloses() const { return package_.closes; }
  int MemberCloses() const;

  // Scripted answers.
  int32_t package_result = 0;         // non-zero: the package request fails
  bool package_leaves_field = false;  // success without replacing the field
  std::set<std::string> members;

  struct PackageCall {
    HostObject** field;
    HostObject* field_before;
    uint32_t code;
    PackageRequest record;
    uint32_t zero;
  };
  struct MemberCall {
    HostObject** field;
    HostObject* field_before;
    uint32_t code;
    MemberRequest record;
    uint32_t zero;
  };
  std::vector<PackageCall> package_calls;
  std::vector<MemberCall> member_calls;

  static int32_t FileRequest(HostObject** field, uint32_t code, void* record,
                             uint32_t zero);
  static int32_t PackageRequestEntry(HostObject** field, uint32_t code,
                                     void* record, uint32_t zero);
  static int32_t Close(HostObject* self);

 private:
  FakeObject file_;
  FakeObject package_;
  std::deque<FakeObject> opened_;
};

}  // namespace pages::testing

#endif
