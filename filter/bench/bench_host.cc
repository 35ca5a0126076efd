// bench_host.cc: see bench_host.h.
#include "bench_host.h"

#include <cstring>

#include "frame/entry_points.h"
#include "memory_stream.h"

namespace pages::bench {
namespace {

thread_local BenchHost* g_active = nullptr;
thread_local bool g_stop_every = false;
thread_local bool g_hash = false;

// Folds all eight bytes of value, lowest first. From hash 0, the value 1 gives 0x100000001b3 after
// its first byte; the seven zero bytes that follow only multiply.
inline void Fold(uint64_t value) {
  if (!g_hash) return;
  uint64_t h = g_active->tally().hash;
  for (int i = 0; i < 8; ++i) {
    h ^= (value >> (8 * i)) & 0xff;
    h *= 0x100000001b3ull;
  }
  g_active->tally().hash = h;
}

int32_t OnControl(uint32_t code, uint32_t, uint32_t) {
  // The bits above the low 32 tag the kind of call: control code 5 folds as 0x200000005, while a
  // text unit stays below 0x10000, so the two cannot be confused.
  Fold(0x200000000ull | code);
  return 0;
}
int32_t OnBreak(uint32_t kind, uint32_t, uint32_t, uint32_t) {
  HostTally& t = g_active->tally();
  // Stop points return before Fold, so the hash covers output and not the pacing.
  if (kind == kBreakStopPoint) {
    ++t.stop_points;
    return g_stop_every ? 1 : 0;
  }
  if (kind == kBreakEndOfData) t.ended = true;
  Fold(0x500000000ull | kind);
  return 0;
}
int32_t OnError(uint32_t, uint32_t, uint32_t) {
  g_active->tally().failed = true;
  return 0;
}
int32_t OnTextRun(const uint16_t* units, uint16_t count, uint32_t, uint32_t,
                  uint32_t) {
  HostTally& t = g_active->tally();
  t.units += count;
  ++t.runs;
  // Run boundaries are not folded: the same units split over two runs give the same hash.
  if (g_hash) {
    for (uint16_t i = 0; i < count; ++i) Fold(units[i]);
  }
  return 0;
}
int32_t OnAttribute(uint32_t, uint32_t, uint32_t on, uint32_t, uint32_t,
                    uint32_t) {
  Fold(0x8d00000000ull | on);
  return 0;
}
int32_t OnThree(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t OnOne(uint32_t, uint32_t, uint32_t) { return 0; }
int32_t OnItemOpen(uint32_t, int32_t, int32_t*, uint32_t, uint32_t) {
  return 0;
}
int32_t OnItemClose(uint32_t, int32_t, uint32_t, uint32_t) { return 0; }
// Every id the filter does not call: it ignores its arguments.
int32_t OnAnything() { return 0; }

template <typename Fn>
VwRoutine AsRoutine(Fn fn) {
  return reinterpret_cast<VwRoutine>(fn);
}

void RegisterAll(VwProc* proc) {
  // The blanket registration comes first, since a later VwSetSoRtn for the same id replaces the
  // earlier one; ids 119 and 120 have no slot and are ignored.
  for (int id = PAGES_HOST_ROUTINE_MIN_ID; id <= PAGES_HOST_ROUTINE_MAX_ID;
       ++id)
    VwSetSoRtn(static_cast<int16_t>(id), AsRoutine(&OnAnything), proc);
  VwSetSoRtn(kHostRoutineControl, AsRoutine(&OnControl), proc);
  VwSetSoRtn(kHostRoutineBreak, AsRoutine(&OnBreak), proc);
  VwSetSoRtn(kHostRoutineSectionStart, AsRoutine(&OnThree), proc);
  VwSetSoRtn(kHostRoutineError, AsRoutine(&OnError), proc);
  VwSetSoRtn(kHostRoutineItemOpen, AsRoutine(&OnItemOpen), proc);
  VwSetSoRtn(kHostRoutineItemClose, AsRoutine(&OnItemClose), proc);
  VwSetSoRtn(kHostRoutineCharset, AsRoutine(&OnOne), proc);
  VwSetSoRtn(kHostRoutineSectionCharset, AsRoutine(&OnThree), proc);
  VwSetSoRtn(kHostRoutineTextRun, AsRoutine(&OnTextRun), proc);
  VwSetSoRtn(kHostRoutineAttribute, AsRoutine(&OnAttribute), proc);
}

}  // namespace

BenchHost::BenchHost(bool stop_every, bool hash) : previous_(g_active) {
  g_active = this;
  g_stop_every = stop_every;
  g_hash = hash;
}

BenchHost::~BenchHost() {
  // Close runs while g_active still points here, so a routine called during it would find this
  // host's tally.
  Close();
  g_active = previous_;
}

// Does not clear the tally: a caller reusing the host must Reset it first, or a leftover ended
// flag makes ReadToEnd return true without reading.
bool BenchHost::Open(HostObject* file) {
  Close();
  proc_ = VwAllocProc();
  if (proc_ == nullptr) return false;
  uint32_t place = 0;
  // VwLocalUp fills every slot with SODummy, so it must run before RegisterAll or it would wipe
  // the routines.
  VwLocalUp(0, &place, proc_);
  VwSetUser(1, 2, proc_);
  RegisterAll(proc_);
  if (VwStreamOpen(file, 0, 0, 0, proc_) != 0) {
    VwFreeProc(proc_);
    proc_ = nullptr;
    return false;
  }
  file_ = file;
  VwStreamSection(file_, proc_);
  return true;
}

void BenchHost::ReadOnce() { VwStreamRead(file_, proc_); }

// VwStreamRead always answers 0, so the loop watches the flags that OnBreak and OnError set.
bool BenchHost::ReadToEnd() {
  while (!tally_.ended && !tally_.failed) VwStreamRead(file_, proc_);
  return tally_.ended && !tally_.failed;
}

void BenchHost::Close() {
  if (proc_ == nullptr) return;
  // VwFreeProc does not close the document, and closing needs the record, so the stream goes
  // first.
  VwStreamClose(file_, proc_);
  VwFreeProc(proc_);
  proc_ = nullptr;
  file_ = nullptr;
}

// --- host objects over memory ------------------------------------------------

namespace {
struct ObjectRecord {
  HostObject object;  // first: a HostObject* is the record's address
  MemoryDocument::Objects* owner;
};
}  // namespace

// One block holds all three, so owner leads from the file to the package and from the package to
// the member.
struct MemoryDocument::Objects {
  ObjectRecord file;
  ObjectRecord package;
  pages::testing::MemoryStream member;
};

namespace {

int32_t CloseNothing(HostObject*) { return 0; }

int32_t FileRequest(HostObject** field, uint32_t code, void*, uint32_t) {
  if (code != kHostRequestOpenPackage || field == nullptr || *field == nullptr)
    return -1;
  // The field holds this file handle at the time of the call.
  *field = &reinterpret_cast<ObjectRecord*>(*field)->owner->package.object;
  return 0;
}

// Unlike in FileRequest, field is output only here: the package comes from the record, so *field
// may be null on entry.
int32_t PackageRequestEntry(HostObject** field, uint32_t code, void* record,
                            uint32_t) {
  if (code != kHostRequestOpenMember || field == nullptr || record == nullptr)
    return -1;
  auto* request = static_cast<MemberRequest*>(record);
  if (std::strncmp(request->name, "index.xml", sizeof request->name) != 0)
    return -1;
  auto& member =
      reinterpret_cast<ObjectRecord*>(request->package)->owner->member;
  // The single stream is rewound on each request, so a document can be opened repeatedly, but two
  // readers at once would share one position.
  member.pos = 0;
  member.closed = false;
  *field = member.host();
  return 0;
}

}  // namespace

MemoryDocument::MemoryDocument(std::string_view xml) : objects_(new Objects) {
  objects_->file = ObjectRecord{
      HostObject{HostObjectRoutines{&CloseNothing, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &FileRequest}},
      objects_};
  objects_->package = ObjectRecord{
      HostObject{HostObjectRoutines{&CloseNothing, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &PackageRequestEntry}},
      objects_};
  objects_->member.Reset(xml);
}

MemoryDocument::~MemoryDocument() { delete objects_; }

HostObject* MemoryDocument::file() { return &objects_->file.object; }

}  // namespace pages::bench
