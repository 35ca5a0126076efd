// Opening and closing the document stream: the package, its XML member and
// the XML reader with the three tag maps.
#include <cstring>

#include "frame/entry_points.h"
#include "frame/process_heap.h"
#include "frame/vw_proc.h"
#include "host/host_objects.h"
#include "host/xml_reader.h"
#include "stream/reading_index.h"
#include "tag_maps.h"

using pages::VwProc;

namespace pages {
namespace {

inline constexpr int32_t kOpenFailed = 9;

constexpr char kMainMember[] = "index.xml";
constexpr char kOlderMember[] = "index.apxl";
static_assert(sizeof(kMainMember) <= PAGES_MEMBER_NAME_CAPACITY);
static_assert(sizeof(kOlderMember) <= PAGES_MEMBER_NAME_CAPACITY);

}  // namespace
}  // namespace pages

extern "C" {

// Clears the head of the record, asks the file handle for the package, the
// package for "index.xml" or else "index.apxl", takes the reader's block and
// registers the tag maps. Every failure answers 9; what stays open then:
//   package request failed: nothing (the file handle is not the filter's);
//   both member requests failed: nothing, the package has been closed;
//   the reader or a tag map failed: package, member and reader block, for
//   VwStreamClose.
int32_t VwStreamOpen(HostObject* file, uint16_t value, uint32_t /*unused1*/,
                     uint32_t /*unused2*/, VwProc* proc) {
  using namespace pages;
  std::memset(proc, 0, kVwProcHeadSize);
  proc->structure = proc->structure_request;
  proc->order = nullptr;
  proc->file = file;
  // The request replaces what the field holds with the package object.
  proc->package = file;

  PackageRequest package_request;
  std::memset(&package_request, 0, sizeof package_request);
  package_request.value = value;
  if (RequestHostObject(file, &proc->package, kHostRequestOpenPackage,
                        &package_request) != 0)
    return kOpenFailed;
  HostObject* package = proc->package;

  // Built once; the second attempt rewrites only the name. Bytes the host
  // does not read are zero rather than left over from the stack.
  MemberRequest member_request;
  std::memset(&member_request, 0, sizeof member_request);
  member_request.package = package;
  std::memcpy(member_request.name, kMainMember, sizeof kMainMember);
  member_request.word1 = kMemberRequestWord;
  member_request.word2 = kMemberRequestWord;
  member_request.zero = 0;
  if (RequestHostObject(package, &proc->member, kHostRequestOpenMember,
                        &member_request) != 0) {
    std::memcpy(member_request.name, kOlderMember, sizeof kOlderMember);
    if (RequestHostObject(package, &proc->member, kHostRequestOpenMember,
                          &member_request) != 0) {
      CloseHostObject(package);
      return kOpenFailed;
    }
  }

  // A full heap gives a null block, which the reader refuses as it refuses
  // any block it cannot make its own: the open fails, and VwStreamClose
  // releases what is open, as after a failed tag map.
  proc->reader_state = ProcessHeapAlloc(PAGES_READER_STATE_SIZE);
  if (UTXMLInit(proc->reader_state, proc->member) != 0) return kOpenFailed;

  for (const TagMap& map : kTagMaps) {
    const int16_t status = UTXMLAddTagMap(proc->reader_state, map.uri, map.ns,
                                          map.ns, map.entries, map.count);
    if (status != 0) return kOpenFailed;
  }
  return 0;
}

// Closes the member before the package, and both before the reader lets go
// of its block, which goes back to the heap last. Fields are left as they
// are: the host calls this once per open that succeeded or that failed at a
// tag map.
void VwStreamClose(HostObject* /*file*/, VwProc* proc) {
  using namespace pages;
  if (proc->member != nullptr) CloseHostObject(proc->member);
  if (proc->package != nullptr) CloseHostObject(proc->package);
  UTXMLDeInit(proc->reader_state);
  ProcessHeapFree(proc->reader_state);
  DestroyReadingIndex(proc->order);
  proc->order = nullptr;
}

void PagesSetStructureRoutine(HostStructureFn routine, VwProc* proc) {
  if (proc != nullptr) proc->structure_request = routine;
}

}  // extern "C"
