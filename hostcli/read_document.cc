// read_document.cc: reading one document through the filter: the package
// layer's file object in, the filter's calls out to the session.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host.h"
#include "output_routines.h"
#include "package/document_kind.h"
#include "package/package.h"
#include "quote.h"
#include "xml_status.h"

namespace pages::host {

namespace {

namespace pkg = pages::package;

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
      // The package layer's detail only says the same again.
      return "not a Pages document: neither a zip package nor a document folder";
    case pkg::PackageError::kNoDocumentMember:
      return "not a Pages document of the XML generation: the package holds no index.xml";
    case pkg::PackageError::kLaterGeneration:
      return pkg::LaterGenerationMessage();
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

// The handles of one document's read: the host's file object, the filter's
// instance record and whether its stream is open. Released once, in the
// order the filter needs (its stream, its record, then the file), however
// the read ends.
class DocumentHandles {
 public:
  DocumentHandles(const FilterLibrary::EntryPoints& entry, HostObject* file)
      : entry_(entry), file_(file) {}
  ~DocumentHandles() { Release(); }
  DocumentHandles(const DocumentHandles&) = delete;
  DocumentHandles& operator=(const DocumentHandles&) = delete;

  HostObject* file() const { return file_; }
  void* proc() const { return proc_; }
  void set_proc(void* proc) { proc_ = proc; }
  // From here on the filter holds the member and the reader until its close.
  void StreamOpened() { stream_open_ = true; }

  void Release() {
    if (proc_ != nullptr) {
      if (stream_open_) entry_.stream_close(file_, proc_);
      entry_.free_proc(proc_);
      proc_ = nullptr;
      stream_open_ = false;
    }
    if (file_ != nullptr) {
      pkg::CloseFileHandle(file_);
      file_ = nullptr;
    }
  }

 private:
  const FilterLibrary::EntryPoints& entry_;
  HostObject* file_;
  void* proc_ = nullptr;
  bool stream_open_ = false;
};

// Why the front matter never reached a body: a read failed, or this is
// some other document in a package of the same kind.
std::string NoBodyMessage(HostObject* file, const std::string& member,
                          uint64_t limit) {
  const pkg::PackageError error = pkg::LastError(file);
  if (error != pkg::PackageError::kNone)
    return PackageFailureMessage(error, Detail(file), limit);
  if (std::string reason = ReaderFailureReason(); !reason.empty())
    return "the document cannot be read: " + reason;
  if (pkg::IsPresentationMember(member)) return pkg::PresentationMessage();
  return pkg::OtherKindMessage(member);
}

// Reads the body to its end, a failure or the batch's stop, and answers how
// it ended.
void ReadBody(const FilterLibrary::EntryPoints& e, const DocumentHandles& doc,
              RoutineSession& session, const ReadOptions& options,
              ReadResult& result) {
  HostObject* file = doc.file();
  for (;;) {
    session.ClearStopRequest();
    e.stream_read(file, doc.proc());
    if (session.failed() || session.end_of_data() || !session.stop_requested())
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

// Opens the filter's stream over the document and reads it; the caller
// releases the handles, the stream's close included.
void ReadOpened(const FilterLibrary::EntryPoints& e, DocumentHandles& doc,
                RoutineSession& session, const ReadOptions& options,
                ReadResult& result) {
  HostObject* file = doc.file();
  void* proc = doc.proc();
  uint32_t place = 0;
  e.local_up(0, &place, proc);
  e.set_user(session.user1(), session.user2(), proc);
  RegisterOutputRoutines(e.set_so_rtn, proc, options.trace_all_routines);
  if (!options.document_order && e.set_structure_routine != nullptr)
    e.set_structure_routine(RegisteredRoutines().structure, proc);

  if (e.stream_open(file, 0, 0, 0, proc) != 0) {
    // The open fails after the member was opened only when the reader
    // refused the tag maps; the filter then holds the member and the reader,
    // and its close releases them. Before that point it holds nothing.
    const char* member = pkg::OpenedMemberName(file);
    if (member != nullptr && *member != '\0') doc.StreamOpened();
    result.message = PackageFailureMessage(pkg::LastError(file), Detail(file),
                                           options.max_xml_size);
    return;
  }
  doc.StreamOpened();
  const char* member = pkg::OpenedMemberName(file);
  result.member = member != nullptr ? member : "";

  e.stream_section(file, proc);
  VwSaveData block;
  std::memset(&block, 0, sizeof block);
  e.get_data(&block, proc);
  if (block.front_matter_done == 0) {
    result.message = NoBodyMessage(file, result.member, options.max_xml_size);
  } else {
    ReadBody(e, doc, session, options, result);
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
  DocumentHandles doc(e, file);
  doc.set_proc(e.alloc_proc());
  if (doc.proc() == nullptr) {
    result.message = "out of memory";
    return result;
  }
  // The session is current until the handles are released: the filter's
  // close may still send what it held.
  CurrentSessionScope scope(session);
  ReadOpened(e, doc, session, options, result);
  doc.Release();
  session.Finish();
  NoteLostText(session, result);
  return result;
}

}  // namespace pages::host
