/*
 * Plays a file handle, its package and the package's members. The file's request entry puts the
 * package in the caller's field, and the package's entry puts a new member there. The entries are
 * static, so they reach the scripted answers and call lists through the owner pointer each object
 * carries.
 */
#include "support/fake_package.h"

#include <cstring>

#include "support/events.h"

namespace pages::testing {
namespace {

FakeObject MakeObject(FakePackage* owner, std::string name,
                      HostRequestFn request) {
  FakeObject object{};
  object.base.routines.close = &FakePackage::Close;
  object.base.routines.request = request;
  object.owner = owner;
  object.name = std::move(name);
  return object;
}

FakeObject* AsFake(HostObject* object) {
  // The host sees the address of base, which is also the address of the whole FakeObject.
  return reinterpret_cast<FakeObject*>(object);
}

}  // namespace

FakePackage::FakePackage(std::set<std::string> names)
    : members(std::move(names)),
      file_(MakeObject(this, "file", &FakePackage::FileRequest)),
      package_(MakeObject(this, "package", &FakePackage::PackageRequestEntry)) {
}

int FakePackage::MemberCloses() const {
  int n = 0;
  for (const FakeObject& m : opened_) n += m.closes;
  return n;
}

// The field holds the file handle when the package is asked for: that is
// how the entry finds its object.
int32_t FakePackage::FileRequest(HostObject** field, uint32_t code,
                                 void* record, uint32_t zero) {
  // A file that is its own package answers member requests as well.
  if (code == kHostRequestOpenMember)
    return PackageRequestEntry(field, code, record, zero);
  FakePackage* self = AsFake(*field)->owner;
  PackageCall call{field, *field, code, {}, zero};
  std::memcpy(&call.record, record, sizeof(PackageRequest));
  // Recorded before the answer is chosen, so refused requests show up too.
  self->package_calls.push_back(call);
  // A scripted package_result is returned as it stands; an unexpected code without one gives 1.
  if (code != kHostRequestOpenPackage || self->package_result != 0)
    return self->package_result != 0 ? self->package_result : 1;
  if (!self->package_leaves_field) *field = self->package();
  return 0;
}

// The member field is empty: the record names the package.
int32_t FakePackage::PackageRequestEntry(HostObject** field, uint32_t code,
                                         void* record, uint32_t zero) {
  auto* request = static_cast<MemberRequest*>(record);
  FakePackage* self = AsFake(request->package)->owner;
  MemberCall call{field, *field, code, {}, zero};
  std::memcpy(&call.record, record, sizeof(MemberRequest));
  self->member_calls.push_back(call);
  const std::string name(request->name,
                         strnlen(request->name, sizeof request->name));
  if (code != kHostRequestOpenMember || self->members.count(name) == 0)
    return 1;
  // A deque keeps earlier elements in place on push_back, so member pointers already handed out
  // stay valid.
  self->opened_.push_back(MakeObject(self, "member " + name, nullptr));
  *field = &self->opened_.back().base;
  return 0;
}

// Only counts and logs. The object lives on, so tests can read its count afterwards.
int32_t FakePackage::Close(HostObject* self) {
  FakeObject* object = AsFake(self);
  ++object->closes;
  Events().push_back("close " + object->name);
  return 0;
}

}  // namespace pages::testing
