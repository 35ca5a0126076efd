// host_objects.cc: the file handle, package object and member stream as
// host records with their routine tables.
//
// Each record is a HostObject followed by a kind word and the address of its
// C++ state, so the routine tables are the only thing a caller sees. No
// exception leaves a routine: each catches everything and answers failure.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "kept_member.h"
#include "package.h"
#include "package_internal.h"

namespace pages::package {
namespace {

// Wraps the file handle, package and member stream in records whose routines check the kind word,
// do their work and answer 0 or -1. A caller asks the file handle for a package and the package
// for a member, and each new record carries its own routine table. All of them hold the same
// SharedState through a shared_ptr, so a failure in a member can be told through the file handle,
// and the state lasts until the last of them is closed. A request fills the caller's field only
// once the new object is complete.
constexpr int32_t kFailed = -1;

// What the three objects of one file handle share: the options, and the
// latest failure and member name that LastError and OpenedMemberName tell.
struct SharedState {
  // Only stored when the handle is made; the file is examined at each request for a package.
  std::string path;
  PackageOptions options;
  PackageError error = PackageError::kNone;
  std::string message;
  std::string opened_member;

  void Record(const Failure& failure) {
    // The code is set before the text is copied: if the copy runs out of memory, the reason still
    // stands, with an empty message.
    error = failure.error;
    try {
      message = failure.message;
    } catch (...) {
      message.clear();
    }
  }
  // Takes a plain literal so that a catch block can report a failure without first building a
  // Failure.
  void Record(PackageError reason, const char* text) {
    error = reason;
    try {
      message = text;
    } catch (...) {
      message.clear();
    }
  }
  // Leaves opened_member alone: it names the last member opened, whatever failed or succeeded
  // since.
  void Clear() {
    error = PackageError::kNone;
    message.clear();
  }
};

enum Kind : uint32_t {
  kFileKind = 0x46494c45,     // "FILE"
  kPackageKind = 0x5041434b,  // "PACK"
  kMemberKind = 0x4d454d42,   // "MEMB"
};

struct FileState {
  std::shared_ptr<SharedState> shared;
};
struct PackageState {
  std::shared_ptr<SharedState> shared;
  std::unique_ptr<Package> package;
  // Why a member that exists could not be opened. A later request that
  // finds nothing (the filter asks for "index.apxl" after "index.xml") does
  // not hide it: "encrypted" says more than "no document member".
  Failure unreadable;
  std::string unreadable_name;  // the name it was asked for
};

// Tells "nothing under that name" from a failure of something that was found; PackageRequestEntry
// remembers only the latter, or a miss marked refused.
bool IsMiss(PackageError error) {
  return error == PackageError::kNoDocumentMember ||
         error == PackageError::kLaterGeneration;
}
struct MemberState {
  std::shared_ptr<SharedState> shared;
  std::unique_ptr<MemberStream> stream;
};

template <typename State>
struct ObjectRecord {
  HostObject object;  // first, so a HostObject* is the record's address
  uint32_t kind;
  State* state;
};
using FileRecord = ObjectRecord<FileState>;
using PackageRecord = ObjectRecord<PackageState>;
using MemberRecord = ObjectRecord<MemberState>;
// Standard layout is what lets As cast a HostObject* to its whole record: the first member and the
// record then share one address.
static_assert(std::is_standard_layout_v<FileRecord>);
static_assert(std::is_standard_layout_v<PackageRecord>);
static_assert(std::is_standard_layout_v<MemberRecord>);

// Null for a null object or one of another kind, which the routines turn into kFailed. The kind is
// read from the record's own memory, so the object must still be open.
template <typename State>
ObjectRecord<State>* As(HostObject* object, uint32_t kind) {
  if (object == nullptr) return nullptr;
  auto* record = reinterpret_cast<ObjectRecord<State>*>(object);
  return record->kind == kind && record->state != nullptr ? record : nullptr;
}
FileRecord* AsFile(HostObject* object) {
  return As<FileState>(object, kFileKind);
}
PackageRecord* AsPackage(HostObject* object) {
  return As<PackageState>(object, kPackageKind);
}
MemberRecord* AsMember(HostObject* object) {
  return As<MemberState>(object, kMemberKind);
}

// The record holds its state by a raw pointer, so both are deleted here. Deleting the state also
// drops its share of SharedState.
template <typename State>
void Destroy(ObjectRecord<State>* record) {
  delete record->state;
  record->state = nullptr;
  record->kind = 0;
  delete record;
}

// Entries that an object does not support.
int32_t NoRead(HostObject*, void*, uint32_t, uint32_t* got) {
  // A caller that looks only at the count then sees no bytes.
  if (got != nullptr) *got = 0;
  return kFailed;
}
int32_t NoSeek(HostObject*, uint16_t, int64_t) { return kFailed; }
int32_t NoTell(HostObject*, uint64_t*) { return kFailed; }
int32_t NoRequest(HostObject**, uint32_t, void*, uint32_t) { return kFailed; }

// ---- member stream --------------------------------------------------------

int32_t MemberClose(HostObject* self) {
  MemberRecord* member = AsMember(self);
  if (member == nullptr) return kFailed;
  Destroy(member);
  return 0;
}

int32_t MemberRead(HostObject* self, void* buffer, uint32_t size,
                   uint32_t* got) {
  // A null buffer is accepted only for a read of zero bytes. Without a member there is no
  // SharedState, so this failure leaves no message.
  MemberRecord* member = AsMember(self);
  if (member == nullptr || got == nullptr || (buffer == nullptr && size > 0))
    return kFailed;
  *got = 0;
  try {
    Failure failure;
    size_t n = 0;
    // The count goes into a local first, so *got stays 0 when the read fails.
    if (!member->state->stream->Read(buffer, size, &n, &failure)) {
      member->state->shared->Record(failure);
      return kFailed;
    }
    *got = static_cast<uint32_t>(n);
    return 0;
  } catch (...) {
    // Whatever was thrown is recorded as this one I/O failure.
    member->state->shared->Record(PackageError::kIoError, "out of memory");
    return kFailed;
  }
}

int32_t MemberSeek(HostObject* self, uint16_t origin, int64_t offset) {
  MemberRecord* member = AsMember(self);
  if (member == nullptr) return kFailed;
  // Taken before the try block so that the catch can record into it.
  SharedState& shared = *member->state->shared;
  try {
    MemberStream& stream = *member->state->stream;
    Failure failure;
    int64_t base = 0;
    if (origin == kHostSeekCurrent) {
      base = static_cast<int64_t>(stream.Tell());
    } else if (origin == kHostSeekEnd) {
      uint64_t size = 0;
      // A seek from the end needs the member's size, and finding that may itself fail; the
      // stream's reason is then passed on.
      if (!stream.Size(&size, &failure)) {
        shared.Record(failure);
        return kFailed;
      }
      base = static_cast<int64_t>(size);
    } else if (origin != kHostSeekStart) {
      shared.Record(PackageError::kInvalidRequest,
                    "seek with an unknown origin");
      return kFailed;
    }
    // The first test keeps the sum from overflowing, so it must come before the addition. From
    // base 100, an offset of -100 gives 0 and passes, while -101 gives -1 and is refused. A target
    // past the end is not judged here but left to the stream.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) ||
        base + offset < 0) {
      shared.Record(PackageError::kInvalidRequest,
                    "seek to a position before the member's start");
      return kFailed;
    }
    if (!stream.Seek(static_cast<uint64_t>(base + offset), &failure)) {
      shared.Record(failure);
      return kFailed;
    }
    return 0;
  } catch (...) {
    shared.Record(PackageError::kIoError, "out of memory");
    return kFailed;
  }
}

int32_t MemberTell(HostObject* self, uint64_t* position) {
  MemberRecord* member = AsMember(self);
  if (member == nullptr || position == nullptr) return kFailed;
  *position = member->state->stream->Tell();
  return 0;
}

// The order of the entries is the table's layout: close, read, an empty slot, seek, tell, an empty
// slot, request.
constexpr HostObjectRoutines kMemberRoutines = {
    MemberClose, MemberRead, nullptr,  MemberSeek,
    MemberTell,  nullptr,    NoRequest};

// ---- package object -------------------------------------------------------

int32_t PackageClose(HostObject* self) {
  PackageRecord* package = AsPackage(self);
  if (package == nullptr) return kFailed;
  Destroy(package);
  return 0;
}

// Code 40. The request entry gets no "self": the package is the record's.
int32_t PackageRequestEntry(HostObject** field, uint32_t code, void* record,
                            uint32_t) {
  if (record == nullptr) return kFailed;
  auto* request = static_cast<MemberRequest*>(record);
  PackageRecord* package = AsPackage(request->package);
  if (package == nullptr) return kFailed;
  SharedState& shared = *package->state->shared;
  // Here the package is known, so the misuse can be recorded; the returns above have nowhere to
  // record it.
  if (code != kHostRequestOpenMember || field == nullptr) {
    shared.Record(PackageError::kInvalidRequest,
                  "a package object only opens members");
    return kFailed;
  }
  // The name ends within its field; nothing past the field is read.
  const void* end = std::memchr(request->name, '\0', sizeof request->name);
  if (end == nullptr) {
    shared.Record(PackageError::kInvalidRequest,
                  "the member name has no terminating zero");
    return kFailed;
  }
  try {
    std::string name(
        request->name,
        static_cast<size_t>(static_cast<const char*>(end) - request->name));
    Failure failure;
    std::unique_ptr<MemberStream> stream;
    std::string opened;
    // On success this fills the stream and the name of the member actually opened, which is kept
    // apart from the name asked for.
    if (!package->state->package->OpenMember(name, shared.options, &stream,
                                             &opened, &failure)) {
      // The first member that exists but cannot be read is the failure: a
      // request for another name (index.apxl after index.xml) that misses,
      // or that fails the same way for want of descriptors, does not hide
      // it. A new request for the same name tells its own reason.
      PackageState& state = *package->state;
      // A miss that carries the refused mark counts as found, so it is remembered like a member
      // that could not be read.
      const bool found = !IsMiss(failure.error) || failure.refused;
      // Suppose "index.xml" fails as encrypted and is stored here. A miss for "index.apxl" then
      // takes the branch below and reports "encrypted" again, while a second failure of
      // "index.xml" replaces the stored reason.
      if (found && (state.unreadable.error == PackageError::kNone ||
                    state.unreadable_name == name)) {
        state.unreadable = failure;
        state.unreadable_name = name;
      } else if (state.unreadable.error != PackageError::kNone) {
        failure = state.unreadable;
      }
      shared.Record(failure);
      return kFailed;
    }
    // With the option at 0 the stream is handed out unwrapped.
    if (shared.options.keep_member_bytes > 0) {
      stream = std::make_unique<KeptMemberStream>(
          std::move(stream), shared.options.keep_member_bytes);
    }
    auto state = std::make_unique<MemberState>(
        MemberState{package->state->shared, std::move(stream)});
    // The unique_ptr still owns the state while the record is allocated, so a throwing new leaks
    // nothing; release comes only once the record holds the pointer.
    auto* member =
        new MemberRecord{{kMemberRoutines}, kMemberKind, state.get()};
    state.release();
    // Nothing from here on allocates, so the shared name changes only for a member that is really
    // handed out.
    shared.opened_member = std::move(opened);
    package->state->unreadable = Failure{};
    shared.Clear();
    *field = &member->object;
    return 0;
  } catch (...) {
    shared.Record(PackageError::kIoError, "out of memory");
    return kFailed;
  }
}

// Read, seek and tell have routines that answer failure, so a caller may call them on a package.
constexpr HostObjectRoutines kPackageRoutines = {
    PackageClose,       NoRead, nullptr, NoSeek, NoTell, nullptr,
    PackageRequestEntry};

// ---- file handle ----------------------------------------------------------

bool OpenPackageAt(const std::string& path, std::unique_ptr<Package>* package,
                   Failure* failure) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    // An empty path never reaches stat, so errno would be stale; it counts as a missing file.
    // ENOTDIR, a path that goes through something that is not a directory, counts as missing too.
    const int error = path.empty() ? ENOENT : errno;
    if (error == ENOENT || error == ENOTDIR) {
      return Fail(failure, PackageError::kNoSuchFile,
                  "the file does not exist");
    }
    return Fail(
        failure, PackageError::kIoError,
        "cannot examine the file: " + std::generic_category().message(error));
  }
  // stat follows symbolic links, so a link to a directory opens as a bundle and a link to a file
  // as a zip package.
  if (S_ISDIR(st.st_mode)) return OpenBundlePackage(path, package, failure);
  if (S_ISREG(st.st_mode)) return OpenZipPackage(path, package, failure);
  // Reached for devices, pipes and sockets.
  return Fail(failure, PackageError::kNotAPackage,
              "the file is neither a zip package nor a directory bundle");
}

int32_t FileClose(HostObject* self) {
  FileRecord* file = AsFile(self);
  if (file == nullptr) return kFailed;
  Destroy(file);
  return 0;
}

// Code 39. *field holds the file handle itself at the time of the call.
int32_t FileRequestEntry(HostObject** field, uint32_t code, void*, uint32_t) {
  if (field == nullptr) return kFailed;
  // The field is both input and output: the handle is read from it here and overwritten by the
  // package on success. After a failure it still holds the handle.
  FileRecord* file = AsFile(*field);
  if (file == nullptr) return kFailed;
  SharedState& shared = *file->state->shared;
  if (code != kHostRequestOpenPackage) {
    shared.Record(PackageError::kInvalidRequest,
                  "a file handle only opens packages");
    return kFailed;
  }
  try {
    Failure failure;
    std::unique_ptr<Package> opened;
    // Each request opens the path anew, so one handle can give several packages, which share its
    // options and its latest failure.
    if (!OpenPackageAt(shared.path, &opened, &failure)) {
      shared.Record(failure);
      return kFailed;
    }
    auto state = std::make_unique<PackageState>(
        PackageState{file->state->shared, std::move(opened), Failure{}, {}});
    // As for a member, the state is released only after the record exists.
    auto* package =
        new PackageRecord{{kPackageRoutines}, kPackageKind, state.get()};
    state.release();
    shared.Clear();
    *field = &package->object;
    return 0;
  } catch (...) {
    shared.Record(PackageError::kIoError, "out of memory");
    return kFailed;
  }
}

constexpr HostObjectRoutines kFileRoutines = {
    FileClose, NoRead, nullptr, NoSeek, NoTell, nullptr, FileRequestEntry};

// Null for anything but a file handle, so the accessors below answer with neutral values instead
// of failing.
SharedState* SharedOf(HostObject* file) {
  FileRecord* record = AsFile(file);
  return record == nullptr ? nullptr : record->state->shared.get();
}

}  // namespace

// Null only when making the handle throws. A null path becomes an empty one, which the later
// package request reports as a missing file.
HostObject* OpenFileHandle(const char* path, const PackageOptions& options) {
  try {
    auto shared = std::make_shared<SharedState>();
    shared->path = path != nullptr ? path : "";
    shared->options = options;
    auto state = std::make_unique<FileState>(FileState{std::move(shared)});
    auto* file = new FileRecord{{kFileRoutines}, kFileKind, state.get()};
    state.release();
    return &file->object;
  } catch (...) {
    return nullptr;
  }
}

// A null handle is ignored. Packages and members opened from it stay open and keep the shared
// state alive, but their failures can no longer be asked for.
void CloseFileHandle(HostObject* file) { FileClose(file); }

// kNone also answers for something that is not a file handle, so it does not prove that a call
// succeeded.
PackageError LastError(HostObject* file) {
  SharedState* shared = SharedOf(file);
  return shared == nullptr ? PackageError::kNone : shared->error;
}

// The text belongs to the shared state: the pointer holds only until the next recorded failure or
// success changes it, or the state is freed. Copy it to keep it.
const char* LastErrorMessage(HostObject* file) {
  SharedState* shared = SharedOf(file);
  return shared == nullptr ? "" : shared->message.c_str();
}

// Empty until a member has been opened, and replaced by the next one that opens; a later failure
// leaves it as it is.
const char* OpenedMemberName(HostObject* file) {
  SharedState* shared = SharedOf(file);
  return shared == nullptr ? "" : shared->opened_member.c_str();
}

const char* PackageErrorName(PackageError error) {
  switch (error) {
    case PackageError::kNone:
      return "none";
    case PackageError::kNoSuchFile:
      return "no-such-file";
    case PackageError::kNotAPackage:
      return "not-a-package";
    case PackageError::kNoDocumentMember:
      return "no-document-member";
    case PackageError::kLaterGeneration:
      return "later-generation";
    case PackageError::kEncrypted:
      return "encrypted";
    case PackageError::kUnsupportedCompression:
      return "unsupported-compression";
    case PackageError::kDamaged:
      return "damaged";
    case PackageError::kIoError:
      return "io-error";
    case PackageError::kTooLarge:
      return "too-large";
    case PackageError::kInvalidRequest:
      return "invalid-request";
    case PackageError::kDuplicateMember:
      return "duplicate-member";
    case PackageError::kOverlappingEntries:
      return "overlapping-entries";
    case PackageError::kNameMismatch:
      return "name-mismatch";
    case PackageError::kAmbiguousDirectory:
      return "ambiguous-directory";
    case PackageError::kDirectoryTooLarge:
      return "directory-too-large";
  }
  // Reached only by a value outside the cases above, such as an integer cast to the enum.
  return "unknown";
}

}  // namespace pages::package
