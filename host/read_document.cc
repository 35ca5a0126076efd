// read_document.cc: reading one document through the filter: the package
// layer's file object in, the filter's calls out to the session.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/host.h"
#include "host/output_routines.h"
#include "host/quote.h"
#include "package/document_kind.h"
#include "package/package.h"
#include "xml_reader_service.h"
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
      return kNoDocumentMemberMessage;
    case pkg::PackageError::kLaterGeneration:
      return pkg::LaterGenerationMessage();
    case pkg::PackageError::kEncrypted:
      return "password-protected documents are not supported";
    case pkg::PackageError::kUnsupportedCompression:
      return WithDetail(
          "the document XML is stored with a compression method that cannot be read",
          detail);
    case pkg::PackageError::kDamaged:
      // The package layer's detail mostly says "damaged" itself: once.
      if (detail.find("damaged") != std::string::npos) return detail;
      return detail.empty() ? "the document is damaged"
                            : "the document is damaged: " + detail;
    case pkg::PackageError::kIoError:
      return WithDetail("the document could not be read", detail);
    case pkg::PackageError::kTooLarge:
      return "the document XML is larger than the limit of " +
             std::to_string(limit) + " bytes (see --max-xml-size)";
    case pkg::PackageError::kDuplicateMember:
    case pkg::PackageError::kOverlappingEntries:
    case pkg::PackageError::kNameMismatch:
    case pkg::PackageError::kAmbiguousDirectory:
      return WithDetail(
          "the document is refused: its zip package is ambiguous, other programs may read another text from it",
          detail);
    case pkg::PackageError::kDirectoryTooLarge:
      return detail.empty() ? "the zip directory is too large"
                            : "the document cannot be opened: " + detail;
    case pkg::PackageError::kInvalidRequest:
    case pkg::PackageError::kNone:
      break;
  }
  return WithDetail("the document could not be opened", detail);
}

// Why the reader service failed, as a person reads it.
struct ReaderFailure {
  std::string reason;  // "": nothing worth telling
  bool limit = false;  // a limit of the reader's was passed: not damage
};

std::string Place(const XmlFailureInfo& info) {
  if (info.line == 0) return "";
  return " at line " + std::to_string(info.line) + ", column " +
         std::to_string(info.column);
}

// A limit as its figure: bytes in KiB or MiB where they divide.
std::string LimitFigure(const XmlFailureInfo& info, const char* unit) {
  const uint64_t v = info.limit;
  if (info.cause != kXmlCauseLimitInBytes) return std::to_string(v) + unit;
  if (v != 0 && v % (1u << 20) == 0) return std::to_string(v >> 20) + " MiB";
  if (v != 0 && v % 1024 == 0) return std::to_string(v >> 10) + " KiB";
  return std::to_string(v) + " bytes";
}

std::string CodePointName(uint32_t cp) {
  if (cp > 0x10FFFF) return "a value past U+10FFFF";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", cp);
  return buffer;
}

ReaderFailure DescribeReaderFailure(const XmlFailureInfo& info) {
  const std::string at = Place(info);
  ReaderFailure f;
  switch (info.status) {
    case kXmlUnsupportedEncoding:
      f.reason =
          "unsupported encoding: the document XML is in an encoding that cannot be read (UTF-8, UTF-16 and ISO-8859-1 can)";
      f.limit = true;
      break;
    case kXmlTooDeep:
      f.reason =
          "nesting too deep: its elements are nested deeper than the reader's limit" +
          (info.limit != 0 ? " of " + LimitFigure(info, " levels") : "");
      break;
    case kXmlTokenTooLarge:
      f.reason =
          "a token too large: a single tag or attribute value is larger than the reader's limit of " +
          (info.limit != 0 ? LimitFigure(info, "") : std::string("16 MiB"));
      break;
    case kXmlTooManyPaths:
      f.reason =
          "too many distinct element paths or names for the reader" +
          (info.limit == 0 ? std::string()
           : info.cause == kXmlCauseLimitInBytes
               ? ": their names pass its limit of " + LimitFigure(info, "")
               : ": more than its limit of " + LimitFigure(info, " paths"));
      break;
    case kXmlTooManyNames:
      f.reason =
          "too many distinct namespace URIs or prefixes for the reader" +
          (info.limit == 0 ? std::string()
           : info.cause == kXmlCauseLimitInBytes
               ? ": their names pass its limit of " + LimitFigure(info, "")
               : ": more than its limit of " + LimitFigure(info, " of either"));
      break;
    case kXmlDoctypeTooLarge:
      f.reason =
          "a document type declaration larger than the reader's limit of " +
          LimitFigure(info, "");
      break;
    case kXmlTooManyAttributes:
      f.reason = "more attributes on one tag than the reader's limit of " +
                 LimitFigure(info, "");
      break;
    case kXmlAttributeTooLarge:
      f.reason =
          "an attribute value too large: it is longer than the reader's limit of " +
          LimitFigure(info, "");
      break;
    case kXmlBadCharRef:
      f.reason =
          "a character reference to " + CodePointName(info.code_point) + at;
      break;
    case kXmlUndefinedEntity:
      f.reason =
          std::string("a reference to the entity ") +
          (info.name[0] != '\0' ? std::string("&") + info.name + ";" : "") +
          at + ", which is not one of the five that XML predefines";
      break;
    case kXmlBadMarkup:
      f.reason = info.cause == kXmlCauseMisplacedXmlDecl
                     ? "an XML declaration" + at +
                           ", where only the start of the document may have one"
                     : "markup that is not well-formed" + at;
      break;
    case kXmlMismatchedEndTag:
      f.reason = "an end tag that does not close the open element" + at;
      break;
    case kXmlUndeclaredPrefix:
      f.reason = "a namespace prefix that is not declared" + at;
      break;
    case kXmlDuplicateAttribute:
      f.reason = "an attribute twice on one element" + at;
      break;
    case kXmlTruncated:
      f.reason =
          "the document XML ends inside markup or with elements open" + at;
      break;
    case kXmlTextOutsideRoot:
      f.reason = "text or an element outside the root element" + at;
      break;
    default:
      break;
  }
  // A limit passed: where, after what it is.
  switch (info.status) {
    case kXmlTooDeep:
    case kXmlTokenTooLarge:
    case kXmlTooManyPaths:
    case kXmlTooManyNames:
    case kXmlDoctypeTooLarge:
    case kXmlTooManyAttributes:
    case kXmlAttributeTooLarge:
      f.limit = true;
      if (!at.empty()) f.reason += "," + at;
      break;
    default:
      break;
  }
  return f;
}

// The filter tells the host only that a read failed; the reader service it
// loaded keeps its last failure on this thread, asked for here by name
// among the libraries already loaded (none is loaded anew).
ReaderFailure ReaderFailureReason() {
  void* lib = dlopen("libquorvane.so", RTLD_LAZY | RTLD_NOLOAD);
  if (lib == nullptr) return {};
  using TakeInfo = int16_t (*)(XmlFailureInfo*);
  using TakeLastFailure = int16_t (*)();
  XmlFailureInfo info{};
  if (const auto take_info =
          reinterpret_cast<TakeInfo>(dlsym(lib, "UTXMLTakeLastFailureInfo"))) {
    take_info(&info);
  } else if (const auto take = reinterpret_cast<TakeLastFailure>(
                 dlsym(lib, "UTXMLTakeLastFailure"))) {
    info.status = take();
  }
  dlclose(lib);
  return DescribeReaderFailure(info);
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
  // A limit of the reader's stops any document; damage this early is told
  // by what the document turns out not to be.
  if (const ReaderFailure f = ReaderFailureReason(); f.limit)
    return "the document cannot be read: " + f.reason;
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
    // One sentence: what stopped the reading, then what came of it.
    const pkg::PackageError error = pkg::LastError(file);
    const char* const kTextKept = "; the text before the damage was extracted";
    if (error != pkg::PackageError::kNone) {
      result.message =
          PackageFailureMessage(error, Detail(file), options.max_xml_size) +
          kTextKept;
    } else if (const ReaderFailure f = ReaderFailureReason();
               !f.reason.empty()) {
      result.message = f.limit
                           ? f.reason + "; the text before it was extracted"
                           : "the document is damaged: " + f.reason + kTextKept;
    } else {
      result.message = std::string("the document is damaged") + kTextKept;
    }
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
  // Reading order returns to places stored before the body: the start of
  // the member is kept to be read again from memory.
  if (!options.document_order) package_options.keep_member_bytes = 8u << 20;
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
