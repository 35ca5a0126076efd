#include "host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "output_routines.h"
#include "package/package.h"
#include "quote.h"
#include "xml_status.h"

#ifndef PAGES_HOST_BUILD_DIR
#define PAGES_HOST_BUILD_DIR ""
#endif
#ifndef PAGES_HOST_BUILD_FILTER
#define PAGES_HOST_BUILD_FILTER ""
#endif
#ifndef PAGES_HOST_INSTALL_LIBDIR
#define PAGES_HOST_INSTALL_LIBDIR "/usr/local/lib"
#endif
// The installed library folder as seen from the installed program's folder
// (bin/ to lib/, or to lib/<multiarch> under /usr), so that an installed tree
// keeps working wherever its prefix is moved.
#ifndef PAGES_HOST_RELATIVE_LIBDIR
#define PAGES_HOST_RELATIVE_LIBDIR "../lib"
#endif

namespace pages::host {

// ---------------------------------------------------------------------------
// Finding and loading the filter

namespace {

constexpr const char* kLibraryName = "libpagesfilter.so";

std::string ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

LibraryLocation LocateFilterLibrary(const std::string& explicit_path) {
  if (!explicit_path.empty()) return {explicit_path, "--library"};
  if (const char* env = std::getenv("PAGESFILTER_LIBRARY");
      env != nullptr && *env != '\0') {
    return {env, "PAGESFILTER_LIBRARY"};
  }
  const std::string folder = ProgramFolder();
  if (!folder.empty()) {
    const std::string beside = folder + "/" + kLibraryName;
    if (IsFile(beside)) return {beside, "beside the program"};
    // folder is the real program's (the kernel resolved every link), so a
    // link to the program elsewhere still finds the program's own tree.
    const std::string relative = (std::filesystem::path(folder) /
                                  PAGES_HOST_RELATIVE_LIBDIR / kLibraryName)
                                     .lexically_normal()
                                     .string();
    if (IsFile(relative)) {
      return {relative, PAGES_HOST_RELATIVE_LIBDIR " beside the program"};
    }
  }
  // The build tree's filter is taken only by the program of that same build
  // tree: an installed program never loads code from a build folder.
  const std::string build_dir = PAGES_HOST_BUILD_DIR;
  if (!folder.empty() && !build_dir.empty()) {
    std::error_code ec;
    if (std::filesystem::equivalent(folder, build_dir, ec) &&
        IsFile(PAGES_HOST_BUILD_FILTER)) {
      return {PAGES_HOST_BUILD_FILTER, "the build tree"};
    }
  }
  const std::string installed =
      std::string(PAGES_HOST_INSTALL_LIBDIR) + "/" + kLibraryName;
  if (IsFile(installed)) return {installed, "the installed library folder"};
  return {"", "none"};
}

std::string LibrarySearchDescription() {
  return std::string(
             "  1. --library PATH\n"
             "  2. the PAGESFILTER_LIBRARY environment variable\n"
             "  3. libpagesfilter.so beside the program\n"
             "  4. " PAGES_HOST_RELATIVE_LIBDIR
             "/libpagesfilter.so from the program's folder (an installed tree)\n"
             "  5. the build tree's filter, when the program runs from its build tree\n"
             "  6. ") +
         PAGES_HOST_INSTALL_LIBDIR + "/libpagesfilter.so\n";
}

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path,
                                                   std::string* error) {
  std::unique_ptr<FilterLibrary> lib(new FilterLibrary);
  lib->path_ = path;
  lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle_ == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the filter " + path + ": " +
             (why != nullptr ? why : "unknown");
    return nullptr;
  }
  // The routine table is the usual way in; a filter may also be reached by
  // its exported names, which serve when it offers no table.
  static const char* const kSlotNames[PAGES_RTNS_SLOT_COUNT] = {
      "VwStreamOpen", "VwStreamSection", "VwStreamRead", nullptr,
      nullptr,        "VwGetInfo",       "VwGetData",    "VwSetData",
      "VwLocalUp",    nullptr,           "VwAllocProc",  "VwFreeProc",
      "VwSetUser",    "VwSetSoRtn",      "VwStreamClose"};
  VwRtns table;
  std::memset(&table, 0, sizeof table);
  using GetRtnsFn = void (*)(VwRtns*, uint16_t);
  if (auto get_rtns =
          reinterpret_cast<GetRtnsFn>(dlsym(lib->handle_, "VwGetRtns"))) {
    get_rtns(&table, 65535);
  } else {
    for (int i = 0; i < PAGES_RTNS_SLOT_COUNT; ++i) {
      if (kSlotNames[i] != nullptr) {
        table.slots[i] =
            reinterpret_cast<VwRoutine>(dlsym(lib->handle_, kSlotNames[i]));
      }
    }
  }
  const auto slot = [&](int i) { return table.slots[i]; };
  for (int i : {0, 1, 2, 6, 7, 8, 10, 11, 12, 13, 14}) {
    if (slot(i) == nullptr) {
      *error = "the filter " + path + " offers no " + kSlotNames[i];
      return nullptr;
    }
  }
  EntryPoints& e = lib->entry_;
  e.stream_open = reinterpret_cast<decltype(e.stream_open)>(slot(0));
  e.stream_section = reinterpret_cast<decltype(e.stream_section)>(slot(1));
  e.stream_read = reinterpret_cast<decltype(e.stream_read)>(slot(2));
  e.get_info = reinterpret_cast<decltype(e.get_info)>(slot(5));
  e.get_data = reinterpret_cast<decltype(e.get_data)>(slot(6));
  e.set_data = reinterpret_cast<decltype(e.set_data)>(slot(7));
  e.local_up = reinterpret_cast<decltype(e.local_up)>(slot(8));
  e.alloc_proc = reinterpret_cast<decltype(e.alloc_proc)>(slot(10));
  e.free_proc = reinterpret_cast<decltype(e.free_proc)>(slot(11));
  e.set_user = reinterpret_cast<decltype(e.set_user)>(slot(12));
  e.set_so_rtn = reinterpret_cast<decltype(e.set_so_rtn)>(slot(13));
  e.stream_close = reinterpret_cast<decltype(e.stream_close)>(slot(14));
  return lib;
}

FilterLibrary::~FilterLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

// ---------------------------------------------------------------------------
// Reading one document

namespace {

namespace pkg = pages::package;

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() &&
         s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string Detail(HostObject* file) {
  const char* m = pkg::LastErrorMessage(file);
  return m != nullptr && *m != '\0' ? std::string(m) : std::string();
}

std::string WithDetail(std::string message, const std::string& detail) {
  if (!detail.empty()) message += " (" + detail + ")";
  return message;
}

// What a person reads for a failure of the package layer.
std::string PackageFailureMessage(pkg::PackageError error,
                                  const std::string& detail, uint64_t limit) {
  switch (error) {
    case pkg::PackageError::kNoSuchFile:
      return "no such file";
    case pkg::PackageError::kNotAPackage:
      return WithDetail(
          "not a Pages document: neither a zip package nor a document folder",
          detail);
    case pkg::PackageError::kNoDocumentMember:
      return "not a Pages document of the XML generation: the package holds no index.xml";
    case pkg::PackageError::kLaterGeneration:
      return "not a Pages document of the XML generation: it is a document of the later generation, which has no index.xml (only documents of Pages '05 to '09 can be read)";
    case pkg::PackageError::kEncrypted:
      return "password-protected documents are not supported";
    case pkg::PackageError::kUnsupportedCompression:
      return WithDetail(
          "the document XML is stored with a compression method that cannot be read",
          detail);
    case pkg::PackageError::kDamaged:
      return WithDetail("the document is damaged", detail);
    case pkg::PackageError::kIoError:
      return WithDetail("the document could not be read", detail);
    case pkg::PackageError::kTooLarge:
      return "the document XML is larger than the limit of " +
             std::to_string(limit) + " bytes (see --max-xml-size)";
    case pkg::PackageError::kDuplicateMember:
    case pkg::PackageError::kOverlappingEntries:
    case pkg::PackageError::kNameMismatch:
      return WithDetail(
          "the document is refused: its zip package is ambiguous, other programs may read another text from it",
          detail);
    case pkg::PackageError::kInvalidRequest:
    case pkg::PackageError::kNone:
      break;
  }
  return WithDetail("the document could not be opened", detail);
}

// Why the reader service failed, when the reason is worth a person's
// reading, or "". The filter tells the host only that a read failed; the
// reader service it loaded keeps its last failure on this thread, asked for
// here by name among the libraries already loaded (none is loaded anew).
std::string ReaderFailureReason() {
  void* lib = dlopen("libquorvane.so", RTLD_LAZY | RTLD_NOLOAD);
  if (lib == nullptr) return "";
  using TakeLastFailure = int16_t (*)();
  const auto take =
      reinterpret_cast<TakeLastFailure>(dlsym(lib, "UTXMLTakeLastFailure"));
  const int16_t status = take != nullptr ? take() : 0;
  dlclose(lib);
  switch (status) {
    case kXmlUnsupportedEncoding:
      return "unsupported encoding: the document XML is in an encoding that cannot be read (UTF-8, UTF-16 and ISO-8859-1 can)";
    case kXmlTooDeep:
      return "nesting too deep: its elements are nested deeper than the reader's limit";
    case kXmlTokenTooLarge:
      return "a token too large: a single tag or attribute value is larger than the reader's limit of 64 MiB";
    case kXmlTooManyPaths:
      return "too many distinct element paths or names for the reader";
    default:
      return "";
  }
}

// Why path cannot be a document before anything opens it, or "": a pipe
// would block the open and could not be read backwards from its end (where
// a zip keeps its directory); a dangling link would only say "no such file".
std::string PathProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    struct stat link;
    if (errno == ENOENT && lstat(path.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode)) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(path, ec);
      return ec ? std::string("a dangling link: its target does not exist")
                : "a dangling link: its target " + QuotedName(target) +
                      " does not exist";
    }
    return "";
  }
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) {
    return std::string("not seekable: ") +
           (S_ISFIFO(st.st_mode)   ? "a pipe"
            : S_ISSOCK(st.st_mode) ? "a socket"
                                   : "a character device") +
           " cannot be read as a document in place; give '-' and send it on standard input";
  }
  return "";
}

// Text that came and was not handed on fails the document: nothing is
// lost without a word.
void NoteLostText(const RoutineSession& session, ReadResult& result) {
  const std::string loss = session.LossMessage();
  if (loss.empty()) return;
  if (result.ok) {
    result.ok = false;
    result.message = loss;
  } else {
    result.message += "; also, " + loss;
  }
}

}  // namespace

ReadResult ReadDocument(const FilterLibrary& filter, const std::string& path,
                        const ReadOptions& options, DocumentConsumer* consumer,
                        CallObserver* observer) {
  ReadResult result;
  RoutineSession session(consumer, observer);
  const FilterLibrary::EntryPoints& e = filter.entry();

  if (std::string problem = PathProblem(path); !problem.empty()) {
    result.message = std::move(problem);
    return result;
  }
  pkg::PackageOptions package_options;
  package_options.max_member_size = options.max_xml_size;
  HostObject* file = pkg::OpenFileHandle(path.c_str(), package_options);
  if (file == nullptr) {
    std::error_code ec;
    result.message = std::filesystem::exists(path, ec)
                         ? "the document could not be opened"
                         : "no such file";
    return result;
  }
  void* proc = e.alloc_proc();
  if (proc == nullptr) {
    pkg::CloseFileHandle(file);
    result.message = "out of memory";
    return result;
  }
  uint32_t place = 0;
  e.local_up(0, &place, proc);
  e.set_user(session.user1(), session.user2(), proc);
  RegisterOutputRoutines(e.set_so_rtn, proc, options.trace_all_routines);

  CurrentSessionScope scope(session);
  if (e.stream_open(file, 0, 0, 0, proc) != 0) {
    // The open fails after the member was opened only when the reader
    // refused the tag maps; the filter then holds the member and the reader,
    // and its close releases them. Before that point it holds nothing.
    const char* member = pkg::OpenedMemberName(file);
    if (member != nullptr && *member != '\0') e.stream_close(file, proc);
    result.message = PackageFailureMessage(pkg::LastError(file), Detail(file),
                                           options.max_xml_size);
    e.free_proc(proc);
    pkg::CloseFileHandle(file);
    session.Finish();
    return result;
  }
  const char* member = pkg::OpenedMemberName(file);
  result.member = member != nullptr ? member : "";

  e.stream_section(file, proc);
  VwSaveData block;
  std::memset(&block, 0, sizeof block);
  e.get_data(&block, proc);
  if (block.front_matter_done == 0) {
    // The front matter never reached a body: a read failed, or this is some
    // other document in a package of the same kind.
    const pkg::PackageError error = pkg::LastError(file);
    if (error != pkg::PackageError::kNone) {
      result.message =
          PackageFailureMessage(error, Detail(file), options.max_xml_size);
    } else if (std::string reason = ReaderFailureReason(); !reason.empty()) {
      result.message = "the document cannot be read: " + reason;
    } else if (EndsWith(result.member, "index.apxl")) {
      result.message =
          "not a Pages document: it is a presentation (its package holds index.apxl, no index.xml)";
    } else {
      result.message =
          "not a Pages document of the XML generation: its " +
          (result.member.empty() ? std::string("XML") : result.member) +
          " holds no Pages document body (a spreadsheet or another kind of document)";
    }
  } else {
    for (;;) {
      session.ClearStopRequest();
      e.stream_read(file, proc);
      if (session.failed() || session.end_of_data() ||
          !session.stop_requested())
        break;
      if (options.cancel != nullptr && options.cancel->load()) break;
    }
    if (options.cancel != nullptr && options.cancel->load() &&
        !session.end_of_data() && !session.failed()) {
      result.message = "the reading was cut short: the batch stopped";
    } else if (session.failed()) {
      const pkg::PackageError error = pkg::LastError(file);
      std::string message =
          "the document is damaged; the text before the damage was extracted";
      if (error != pkg::PackageError::kNone) {
        message += ": " + PackageFailureMessage(error, Detail(file),
                                                options.max_xml_size);
      } else if (std::string reason = ReaderFailureReason(); !reason.empty()) {
        message += ": " + reason;
      }
      result.message = message;
    } else if (session.end_of_data()) {
      result.ok = true;
    } else {
      // A read that returns without the end of the data, an error or a stop
      // that the host asked for has met something it could not go on with.
      result.message =
          "the document is damaged: reading stopped before its end; the text before the damage was extracted";
    }
  }
  e.stream_close(file, proc);
  e.free_proc(proc);
  pkg::CloseFileHandle(file);
  session.Finish();
  NoteLostText(session, result);
  return result;
}

}  // namespace pages::host
