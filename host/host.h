// host.h: the reference host. Loads the filter the way any host does
// (dlopen of libpagesfilter.so, the routine table from VwGetRtns), reads one
// document per call through the package layer's file handles, and hands
// what the filter sends to a consumer as it arrives.
//
// Thread safety: a FilterLibrary is shared; ReadDocument may run on many
// threads at once, each document in its own instance record. The output
// routines find their document from the record's user words.
#ifndef PAGES_HOST_HOST_H
#define PAGES_HOST_HOST_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/events.h"
#include "host/routine_call.h"
#include "pages_abi.h"

namespace pages::host {

// Where the filter library was found and by which rule.
struct LibraryLocation {
  std::string path;  // empty when no candidate exists
  std::string
      rule;  // "--library", "PAGESFILTER_LIBRARY", "beside the program", ...
};

// Where code that loads the filter looks for it, and the words that name
// each place: the tool from its program's folder, the Python module from
// its own file's folder.
struct LibrarySearch {
  std::string folder;           // the loading code's own folder; "" unknown
  std::string relative_libdir;  // the installed library folder from folder
  std::string build_dir;        // the build folder the loading code is in
  std::string build_filter;     // the filter of that build tree
  std::string install_libdir;   // the installed library folder
  std::string explicit_rule;    // how the explicit path is given: "--library"
  std::string explicit_line;    // the same for the list: "--library PATH"
  std::string self;             // "program" or "module"
  std::string build_line;       // "when the program runs from its build tree"
};

// Finds libpagesfilter.so, first match wins: explicit_path if not empty;
// the PAGESFILTER_LIBRARY environment variable; search.folder; the library
// folder of an installed tree, relative to search.folder, so that a moved
// prefix still works; the build tree's filter, only when search.folder is
// that build tree; the installed library folder.
LibraryLocation LocateFilterLibrary(const std::string& explicit_path,
                                    const LibrarySearch& search);

// The rule list above as one line per rule.
std::string LibrarySearchDescription(const LibrarySearch& search);

// The filter's entry points, taken from its routine table.
class FilterLibrary {
 public:
  // Loads the library at path and fills the routine table. Null with *error
  // set when the library cannot be loaded or its table lacks an entry.
  static std::unique_ptr<FilterLibrary> Load(const std::string& path,
                                             std::string* error);
  ~FilterLibrary();
  FilterLibrary(const FilterLibrary&) = delete;
  FilterLibrary& operator=(const FilterLibrary&) = delete;

  struct EntryPoints {
    int32_t (*stream_open)(HostObject*, uint16_t, uint32_t, uint32_t, void*);
    int32_t (*stream_section)(HostObject*, void*);
    int32_t (*stream_read)(HostObject*, void*);
    int32_t (*get_info)(void*,
                        uint16_t);  // may be null: the host asks nothing of it
    void (*get_data)(void*, void*);
    void (*set_data)(const void*, void*);
    void (*local_up)(uint32_t, uint32_t*, void*);
    void* (*alloc_proc)();
    void (*free_proc)(void*);
    void (*set_user)(uint32_t, uint32_t, void*);
    void (*set_so_rtn)(int16_t, VwRoutine, void*);
    void (*stream_close)(HostObject*, void*);
    // Null for a filter that offers no reading order.
    PagesSetStructureRoutineFn set_structure_routine;
  };
  const EntryPoints& entry() const { return entry_; }
  const std::string& path() const { return path_; }

 private:
  FilterLibrary() = default;
  void* handle_ = nullptr;
  std::string path_;
  EntryPoints entry_{};
};

struct ReadOptions {
  uint64_t max_xml_size = uint64_t{1} << 30;  // limit on the document XML
  bool trace_all_routines = false;  // register a tracing routine for every id
  // The body in the order the document stores it, without marks of parts
  // and tables; by default the host asks for reading order (it hands the
  // filter its structure routine) and hands the marks on. A filter that
  // offers no reading order gives the stored order either way.
  bool document_order = false;
  // Once set, the read ends at its next stop point (the batch has stopped).
  // May be null.
  const std::atomic<bool>* cancel = nullptr;
};

// How reading one document ended.
struct ReadResult {
  bool ok = false;
  std::string message;  // for a person; empty when ok
  std::string member;   // the XML member the filter opened, if any
};

// What a read says of a package that holds no document member (a folder
// that is not a bundle, a zip package of something else).
inline constexpr char kNoDocumentMemberMessage[] =
    "not a Pages document of the XML generation: the package holds no index.xml";

// Reads the document at path. A path that is a pipe, a socket or a device
// fails at once as "not seekable", a dangling link as such. Properties and body
// go to consumer (may be null), every host routine call to observer (may be
// null), both as they arrive. A failure gives ok == false and a message; what
// arrived before it stays delivered.
ReadResult ReadDocument(const FilterLibrary& filter, const std::string& path,
                        const ReadOptions& options, DocumentConsumer* consumer,
                        CallObserver* observer);

}  // namespace pages::host

#endif  // PAGES_HOST_HOST_H
