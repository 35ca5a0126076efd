// The pagesfilter Python module: documents read in process through the
// embedding API, one at a time or many on worker threads.
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/writers.h"
#include "python/document_reader.h"

namespace py = pybind11;

namespace pages::python {

namespace {

// The largest jobs read_many takes; it reads with at most four times the
// cores, as the tool does.
constexpr int kMaxJobs = 1024;

// Null until module init creates the exception type. ThrowLibraryError() relies on it, so it has
// to be set before any function of the module can run. The pointer owns its reference and keeps it
// for the life of the process.
PyObject* g_library_error = nullptr;

// Guards g_library, and keeps the switch of the reading filter and of g_library one step.
// LoadLibrary() takes it once the GIL is held again, so the slow load does not happen under it.
std::mutex g_library_mutex;
std::shared_ptr<const host::FilterLibrary> g_library;

// Needs the GIL. The Python error is set first because error_already_set takes over whatever error
// is pending when it is constructed.
[[noreturn]] void ThrowLibraryError(const std::string& message) {
  PyErr_SetString(g_library_error, message.c_str());
  throw py::error_already_set();
}

// Finds and loads the filter by the module's rules, replacing the one
// loaded before (documents being read keep theirs).
std::shared_ptr<const host::FilterLibrary> LoadLibrary(
    const std::string& explicit_path) {
  const host::LibraryLocation where = LocateFilterForModule(explicit_path);
  // An empty path means that no rule matched. The message then carries the whole rule list, so the
  // user sees where a library could be put.
  if (where.path.empty()) {
    ThrowLibraryError(
        "the filter library libpagesfilter.so was not found; looked for it "
        "in:\n" +
        ModuleLibrarySearchDescription());
  }
  std::string error;
  std::unique_ptr<host::FilterLibrary> lib;
  {
    // Loading can be slow, so other Python threads run meanwhile; nothing in this block may touch
    // a Python object. Two threads can be in here at once, and the one that takes the mutex last
    // below decides which library stays.
    py::gil_scoped_release release;
    lib = host::FilterLibrary::Load(where.path, &error);
  }
  if (!lib) ThrowLibraryError(error + " (found through " + where.rule + ")");
  std::shared_ptr<const host::FilterLibrary> shared(std::move(lib));
  std::lock_guard<std::mutex> lock(g_library_mutex);
  // Done under the same lock as the assignment below. Otherwise two loads could interleave, and
  // library_path() would name one library while documents are read with the other.
  UseFilterForReading(shared);
  g_library = shared;
  // The library this call loaded, not a fresh look at g_library, which another thread may have
  // replaced by now.
  return shared;
}

// Loads the filter at the first need. A failed load throws and leaves g_library empty, so the next
// call searches again, for example after the user has set the environment variable.
std::shared_ptr<const host::FilterLibrary> Library() {
  {
    // The lock ends with this block, before LoadLibrary() takes the same mutex: std::mutex is not
    // recursive, and holding it across the call would deadlock.
    std::lock_guard<std::mutex> lock(g_library_mutex);
    if (g_library) return g_library;
  }
  return LoadLibrary("");
}

// A path argument as the bytes the file system takes: str, bytes or an
// os.PathLike, as open() takes them.
std::string PathBytes(const py::handle& path) {
  if (PyBool_Check(path.ptr()) || PyLong_Check(path.ptr())) {
    // open() would take a number as a file descriptor; a document is named.
    throw py::type_error(
        "a document path must be str, bytes or os.PathLike, not " +
        std::string(Py_TYPE(path.ptr())->tp_name));
  }
  py::object encoded;
  try {
    // os.fsencode passes bytes through, asks a PathLike for its path, and encodes str with the
    // file system's encoding. Names that Python decoded with surrogate escapes come back as their
    // original bytes, which a plain UTF-8 conversion would refuse.
    encoded = py::module_::import("os").attr("fsencode")(path);
  } catch (py::error_already_set& e) {
    // TypeError alone is reworded. Another error, such as one raised by the object's own
    // __fspath__, goes out as it is.
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error(
        "a document path must be str, bytes or os.PathLike, not " +
        std::string(Py_TYPE(path.ptr())->tp_name));
  }
  std::string bytes = encoded.cast<py::bytes>();
  if (bytes.empty()) throw py::value_error("a document path must not be empty");
  // The conversion above keeps the full length, so an embedded NUL is still visible here. C file
  // calls stop at a NUL: "a\0b" would otherwise open "a".
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error("a document path must not hold a NUL character");
  return bytes;
}

// Strict on purpose of the call's meaning: 0, 1 and None raise TypeError instead of being taken
// for their truth value. True and False are single objects, so comparing the pointer is enough
// once the type is known.
bool Flag(const char* name, const py::handle& value) {
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be True or False, not " +
                         std::string(Py_TYPE(value.ptr())->tp_name));
  }
  return value.ptr() == Py_True;
}

ReadChoices Choices(const py::handle& ghost, const py::handle& document_order) {
  ReadChoices choices;
  choices.show_ghost = Flag("ghost", ghost);
  choices.document_order = Flag("document_order", document_order);
  return choices;
}

// Keeps a missing name apart from an empty one: None for the first, "" for the second. The hash of
// a Property depends on that difference, as its equality does.
py::object OptionalString(const std::optional<std::string>& s) {
  if (!s) return py::none();
  return py::str(*s);
}

// The file name for a person and for JSON: valid UTF-8 always.
std::string FileText(const std::string& file) {
  return host::SanitizeUtf8(file);
}

// The Python form of host::Property: the flag that tells a named property becomes an optional
// name. Python sees the fields read-only, so a Property in a set or dict keeps its hash.
struct PyProperty {
  int32_t id = 0;
  std::optional<std::string> name;  // None for a numbered property
  std::string value;
  // __hash__ in the module definition is built from these same three fields. A field added to one
  // must go into the other, or equal properties could hash differently.
  bool operator==(const PyProperty& o) const {
    return id == o.id && name == o.name && value == o.value;
  }
};

// A copy of Run with a comparison, which the reader's own type lacks. ParagraphEquals() compares
// whole vectors of these, and Python's == uses the same operator.
struct PyRun {
  std::string text;
  bool ghost = false;
  bool operator==(const PyRun& o) const {
    return text == o.text && ghost == o.ghost;
  }
};

// The defaulted comparison covers the three numbers, and also serves the optional cell in
// ParagraphEquals(): two missing cells are equal, a missing one and a present one are not.
struct PyCell {
  uint32_t table = 0;
  uint32_t row = 0;
  uint32_t column = 0;
  bool operator==(const PyCell& o) const = default;
};

// A paragraph: a sequence of runs, as it was a list of runs before parts
// and cells came, with its part and its cell beside.
struct PyParagraph {
  std::vector<PyRun> runs;
  std::optional<std::string> part;  // None in stored order
  std::optional<PyCell> cell;       // None outside tables
};

// Copies texts and place, so a Paragraph held in Python outlives the Document it came from. The
// marker Part::kNone becomes an absent part, which Python sees as None.
PyParagraph MakeParagraph(const Paragraph& p) {
  PyParagraph out;
  for (const Run& r : p.runs) out.runs.push_back(PyRun{r.text, r.ghost});
  if (p.place.part != host::Part::kNone)
    out.part = std::string(host::PartName(p.place.part));
  if (p.place.cell)
    out.cell =
        PyCell{p.place.cell->table, p.place.cell->row, p.place.cell->column};
  return out;
}

// A paragraph equals another with the same runs, part and cell, and a list
// (or tuple) of the same runs, as the list of runs it once was.
py::object ParagraphEquals(const PyParagraph& self, const py::object& other) {
  // Two paragraphs must agree in part and cell too, while a plain list below is compared by runs
  // alone. So two paragraphs can both equal one list and still differ from each other.
  if (py::isinstance<PyParagraph>(other)) {
    const auto& o = other.cast<const PyParagraph&>();
    return py::bool_(self.runs == o.runs && self.part == o.part &&
                     self.cell == o.cell);
  }
  if (py::isinstance<py::list>(other) || py::isinstance<py::tuple>(other)) {
    const py::sequence seq = other;
    // Checked first so that the loop can index seq without running past its end. A paragraph
    // without runs equals [] and ().
    if (seq.size() != self.runs.size()) return py::bool_(false);
    for (size_t i = 0; i < self.runs.size(); ++i) {
      // Compared through Python, so an item that is not a Run makes the result False instead of
      // failing a C++ cast.
      if (!py::cast(self.runs[i]).equal(seq[i])) return py::bool_(false);
    }
    return py::bool_(true);
  }
  // Tells Python to ask the other operand before it falls back to identity; a plain False would
  // cut that off. It is borrowed because the singleton is not ours and the returned object gives
  // up one reference.
  return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

// The flag is tested as well as the name, so a numbered property does not count whatever its name
// field holds.
bool IsCopyright(const host::Property& p) {
  return p.named && p.name == "copyright";
}

// Owns one read result and converts it to Python objects on request. The methods are const and the
// lists are built anew at each access, so changing a returned list leaves the document as it was.
class Document {
 public:
  explicit Document(DocumentData data) : data_(std::move(data)) {}

  std::string file() const { return FileText(data_.file); }
  py::bytes file_bytes() const { return py::bytes(data_.file); }
  // py::str decodes its bytes as UTF-8 and would raise on invalid ones, hence the cleaning.
  // Without it, asking why a document failed could itself fail.
  py::object error() const {
    if (data_.ok) return py::none();
    return py::str(host::SanitizeUtf8(data_.error));
  }
  const std::string& text() const { return data_.text; }

  py::list properties() const {
    py::list out;
    for (const host::Property& p : data_.properties) {
      out.append(PyProperty{
          p.id, p.named ? std::optional<std::string>(p.name) : std::nullopt,
          p.value});
    }
    return out;
  }

  // Converts the whole body at each access. A loop over doc.paragraphs[i] repeats that work for
  // every i; a caller should keep the list once.
  py::list paragraphs() const {
    py::list out;
    for (const Paragraph& paragraph : data_.paragraphs)
      out.append(MakeParagraph(paragraph));
    return out;
  }

  // Every value of the numbered property id, in the order they came.
  std::vector<std::string> Values(int32_t id) const {
    // Named properties are skipped even when their id matches, since they share a number and are
    // told apart by name.
    std::vector<std::string> out;
    for (const host::Property& p : data_.properties)
      if (!p.named && p.id == id) out.push_back(p.value);
    return out;
  }
  std::vector<std::string> CopyrightValues() const {
    std::vector<std::string> out;
    for (const host::Property& p : data_.properties)
      if (IsCopyright(p)) out.push_back(p.value);
    return out;
  }
  // Several values of a one-value property joined by line ends; None when
  // the document has none.
  static std::optional<std::string> Joined(const std::vector<std::string>& v) {
    // No value and an empty value differ: {} gives None, {""} gives "". With {"A", "B"} the result
    // is "A\nB", without a line end after the last value.
    if (v.empty()) return std::nullopt;
    std::string out = v[0];
    for (size_t i = 1; i < v.size(); ++i) out += "\n" + v[i];
    return out;
  }

  // A dict keeps insertion order, so the order of the assignments here is the order of the keys
  // the docstring promises. The text values go through pybind11's str conversion, which expects
  // UTF-8.
  py::dict ToDict() const {
    py::dict d;
    d["file"] = file();
    // "file" has its invalid bytes replaced and cannot be turned back into the path. The exact
    // bytes are added just for such names, in base64 because JSON has no byte strings.
    if (!host::IsValidUtf8(data_.file))
      d["file_bytes"] = host::Base64(data_.file);
    py::list props;
    for (const host::Property& p : data_.properties) {
      py::dict item;
      item["id"] = p.id;
      // The two arms of ?: need a common type, so the str is made a py::object first.
      item["name"] = p.named ? py::object(py::str(p.name)) : py::none();
      item["value"] = p.value;
      props.append(std::move(item));
    }
    d["properties"] = std::move(props);
    py::list paras;
    for (const Paragraph& paragraph : data_.paragraphs) {
      py::list runs;
      for (const Run& r : paragraph.runs) {
        py::dict run;
        run["text"] = r.text;
        run["ghost"] = r.ghost;
        runs.append(std::move(run));
      }
      py::dict para;
      para["runs"] = std::move(runs);
      // Without a part the key is left out, unlike Paragraph.part, which is None then. The cell
      // below follows the same rule.
      if (paragraph.place.part != host::Part::kNone)
        para["part"] = host::PartName(paragraph.place.part);
      if (paragraph.place.cell) {
        py::dict cell;
        cell["table"] = paragraph.place.cell->table;
        cell["row"] = paragraph.place.cell->row;
        cell["column"] = paragraph.place.cell->column;
        para["cell"] = std::move(cell);
      }
      paras.append(std::move(para));
    }
    d["paragraphs"] = std::move(paras);
    d["text"] = data_.text;
    d["error"] = error();
    return d;
  }

  // Lets __repr__ give the number without building the list of paragraphs.
  size_t paragraph_count() const { return data_.paragraphs.size(); }

 private:
  DocumentData data_;
};

// How often a wait for a document looks for signals (Ctrl-C), which only
// the interpreter's main thread can act on, with the GIL.
constexpr std::chrono::milliseconds kSignalCheckInterval{50};

// read_many's iterator: owns the reader and its threads, and takes the
// paths from their iterable as reading goes, a window ahead.
class DocumentIterator {
 public:
  // No thread runs yet at this point; the first ones start when TakePaths() adds paths.
  DocumentIterator(std::unique_ptr<OrderedReader> reader, py::iterator paths)
      : reader_(std::move(reader)), paths_(std::move(paths)) {}
  // Declared because the destructor below suppresses the implicit move, and ReadMany() returns the
  // iterator by value. The object moved from is left with a null reader_, so its destructor has no
  // threads to join.
  DocumentIterator(DocumentIterator&&) = default;
  ~DocumentIterator() {
    // In the process that made the reader there is nothing to do here: destroying reader_ stops
    // the workers and joins them. That join holds the GIL, which the workers do not need in order
    // to finish.
    if (reader_ && reader_->forked()) LetGoInChild();
  }

  // Takes paths while the reader has room. A path that is not one, or an
  // iterable that fails, ends the paths there: the error is raised once
  // the documents before it are given; one that is no Exception
  // (KeyboardInterrupt) is raised at once.
  void TakePaths() {
    // With jobs = 2 the window is 8: the first call takes up to 8 paths, and after each document
    // handed out there is room for one more. Room() alone bounds the loop, so an endless iterable
    // does not hang it.
    while (!paths_done_ && reader_->Room() > 0) {
      // Runs the caller's code, with the GIL held. It returns null both at the end and on an
      // error, so the check below is what tells them apart.
      PyObject* item = PyIter_Next(paths_.ptr());
      if (item == nullptr) {
        if (PyErr_Occurred() != nullptr) KeepError();
        // Reached after a plain end or a kept error. When KeepError() throws instead, it has
        // already closed the reader, and EndPaths() would find reader_ null.
        EndPaths();
        return;
      }
      // PyIter_Next gave a new reference; stealing it hands it to path, which drops it at the end
      // of the pass.
      const py::object path = py::reinterpret_steal<py::object>(item);
      std::string bytes;
      try {
        bytes = PathBytes(path);
      } catch (py::builtin_exception& e) {
        // PathBytes() throws its TypeError and ValueError as C++ exceptions with no Python error
        // pending. This sets the matching Python error, which KeepError() then fetches.
        e.set_error();
        KeepError();
        EndPaths();
        return;
      }
      reader_->Add(std::move(bytes));
    }
  }
  // The error kept by TakePaths(), raised now (read_many() itself raises
  // one among the first paths).
  void RaiseKeptError() {
    // Moved out and reset before Close(), so the error is raised once; later calls of Next() find
    // no reader and stop. It is thrown last, when the threads have ended.
    if (!error_) return;
    py::error_already_set error = std::move(*error_);
    error_.reset();
    Close();
    throw error;
  }

  // Tops up the paths once, then waits for the document first in line in short slices until it is
  // there, the input ends or a signal handler raises. One top-up is enough: room grows when a
  // document is handed out, and that ends the call.
  Document Next() {
    if (!reader_) throw py::stop_iteration();
    // Has to come before TakePaths(): Room() locks a mutex that a thread of the parent may have
    // held at the fork, and in the child nobody would unlock it.
    if (reader_->forked()) {
      // The reader is gone after this, so the RuntimeError below comes once and a further next()
      // in the child raises StopIteration.
      LetGoInChild();
      PyErr_SetString(PyExc_RuntimeError,
                      "this read_many() iterator was made before fork(): its "
                      "threads are the parent's; call read_many() again in "
                      "this process");
      throw py::error_already_set();
    }
    TakePaths();
    for (;;) {
      DocumentData data;
      OrderedReader::Outcome outcome;
      {
        // Lets other Python threads run during the wait. The block touches just C++ data, and the
        // GIL is back before the outcome is turned into Python objects.
        py::gil_scoped_release release;
        outcome = reader_->Next(kSignalCheckInterval, &data);
      }
      if (outcome == OrderedReader::Outcome::kDocument)
        return Document(std::move(data));
      // The documents ahead of a kept error have been given out by now, so it is raised in its own
      // place. RaiseKeptError() returns only when there is none, and then the iteration ends
      // normally.
      if (outcome == OrderedReader::Outcome::kEnd) {
        RaiseKeptError();
        Close();
        throw py::stop_iteration();
      }
      // Reached after each slice that timed out, so Ctrl-C is noticed within about 50 ms even
      // while a large document is being read. The call runs the handlers and returns nonzero if
      // one raised.
      if (PyErr_CheckSignals() != 0) {
        // KeyboardInterrupt, or whatever a handler raised: the reading
        // stops with it.
        py::error_already_set error;
        // The error has been fetched already, so none is pending while Close() gives up the GIL.
        // Close() waits until the documents being read reach a stop point.
        Close();
        throw error;
      }
    }
  }
  // The fork test comes before the count, because counting takes the reader's mutex.
  int threads() const {
    return reader_ && !reader_->forked() ? reader_->threads() : 0;
  }
  void Close() {
    if (!reader_) return;
    if (reader_->forked()) return LetGoInChild();
    // Emptied before the GIL is released. Another thread that calls into this iterator during the
    // join then sees it as closed, and a second Close() returns at once.
    std::unique_ptr<OrderedReader> reader = std::move(reader_);
    py::gil_scoped_release release;
    reader.reset();  // joins the threads
  }

 private:
  // Expects a pending Python error, which the constructor fetches and clears. An Exception is
  // stored for later; KeyboardInterrupt, SystemExit and the like are thrown from here, so the
  // caller's next step does not run.
  void KeepError() {
    py::error_already_set error;
    if (!error.matches(PyExc_Exception)) {
      Close();
      throw error;
    }
    error_ = std::move(error);
  }
  // Two marks for one fact: paths_done_ keeps an exhausted or failed iterator from being advanced
  // again, and EndOfPaths() makes Room() answer 0. Documents already added are still read and
  // given out.
  void EndPaths() {
    paths_done_ = true;
    reader_->EndOfPaths();
  }
  // In a forked child: the reader's threads and their locks are the
  // parent's, so the reader is dropped without a look at them.
  void LetGoInChild() {
    reader_.reset();  // its destructor only lets its state go
  }

  // Null once closed, finished or let go in a child; the other methods take that as the sign that
  // the iteration is over.
  std::unique_ptr<OrderedReader> reader_;
  py::iterator paths_;
  bool paths_done_ = false;
  // Holds at most one error, since the paths end with the first.
  std::optional<py::error_already_set> error_;
};

// Arguments are checked before the filter is loaded, so a wrong type raises TypeError even where
// no filter is installed.
Document Read(const py::object& path, const py::object& ghost,
              const py::object& document_order) {
  const std::string bytes = PathBytes(path);
  const ReadChoices choices = Choices(ghost, document_order);
  Library();  // the filter loaded, or FilterLibraryError
  DocumentData data;
  {
    // DocumentData holds no Python objects, so it can be filled without the GIL. No cancel flag is
    // passed: a Ctrl-C during read() takes effect after the document is done.
    py::gil_scoped_release release;
    data = ReadOne(bytes, choices, nullptr);
  }
  return Document(std::move(data));
}

DocumentIterator ReadMany(const py::object& paths, const py::object& jobs,
                          const py::object& ghost,
                          const py::object& document_order) {
  // A str is itself iterable, so "ab" would otherwise be read as the two documents "a" and "b",
  // and bytes would yield numbers. A PathLike is caught here as well and gets the same hint.
  if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr()) ||
      py::hasattr(paths, "__fspath__")) {
    throw py::type_error(
        "read_many takes an iterable of paths, not one path; use read() for "
        "one document");
  }
  if (!py::isinstance<py::iterable>(paths)) {
    throw py::type_error("read_many takes an iterable of paths, not " +
                         std::string(Py_TYPE(paths.ptr())->tp_name));
  }
  // hardware_concurrency() may return 0 when the count is unknown; that is taken as one core.
  const int cores =
      static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The default when jobs is None. A given value is capped at four times the cores: on 2 cores
  // jobs=100 reads with 8 threads, while jobs=3 stays 3.
  int n = cores;
  if (!jobs.is_none()) {
    if (PyBool_Check(jobs.ptr()) || !PyLong_Check(jobs.ptr()))
      throw py::type_error("jobs must be an int or None, not " +
                           std::string(Py_TYPE(jobs.ptr())->tp_name));
    // -1 is both a possible value and the error mark, so the pending error decides. A number too
    // large for long long gets the range message in place of Python's OverflowError; a real -1
    // goes on to the range check and is named there.
    const long long v = PyLong_AsLongLong(jobs.ptr());
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      throw py::value_error("jobs must be between 1 and " +
                            std::to_string(kMaxJobs));
    }
    if (v < 1 || v > kMaxJobs)
      throw py::value_error("jobs must be between 1 and " +
                            std::to_string(kMaxJobs) + ", not " +
                            std::to_string(v));
    // As the tool caps -j: more threads than that only wait on each other.
    n = static_cast<int>(std::min<long long>(v, 4ll * cores));
  }
  const ReadChoices choices = Choices(ghost, document_order);
  py::iterator iterator = py::iter(paths);
  // Must come before the first path is added: adding starts a worker, which reads at once and
  // needs a filter in place.
  Library();  // the filter loaded, or FilterLibraryError
  DocumentIterator it(std::make_unique<OrderedReader>(choices, n),
                      std::move(iterator));
  // Reading starts during the call, not at the first next(). With jobs=1 the window is 4: a bad
  // third path is raised by the line below, while a bad sixth one is raised by next() after five
  // documents.
  it.TakePaths();
  it.RaiseKeptError();  // a bad path among the first: at the call
  return it;
}

// Python's own repr supplies the quotes and escapes, so a line end in a value shows as \n and the
// result stays on one line.
std::string Repr(const std::string& s) {
  return py::repr(py::str(s)).cast<std::string>();
}

}  // namespace

}  // namespace pages::python

// Runs at import, with the GIL held. The filter is not loaded here, so importing works without one
// and a missing library shows at the first read.
PYBIND11_MODULE(pagesfilter, m) {
  using namespace pages::python;
  m.doc() =
      "Text and properties of Pages documents of the XML generation (Pages "
      "'05 to '09), read in process through the filter library "
      "libpagesfilter.so.\n\n"
      "read() reads one document, read_many() many on worker threads; each "
      "gives a Document whose to_dict() is the document's line of the "
      "tool's --json output. A document that cannot be read gives a Document "
      "whose error says why; the filter library is found when the first "
      "document is read, and FilterLibraryError says where it was looked "
      "for.";

  // The folder is computed at the first call and then kept. The loader may know the module by a
  // relative path, which would resolve to another place after an os.chdir().
  ModuleFolder();  // while the module's path is what it was loaded by

  // Based on ImportError, so code that catches that also catches a missing filter. Created ahead
  // of the functions below, which may raise it.
  g_library_error = PyErr_NewExceptionWithDoc(
      "pagesfilter.FilterLibraryError",
      "The filter library libpagesfilter.so could not be found or loaded. "
      "The message lists where it was looked for, or why loading failed.",
      PyExc_ImportError, nullptr);
  if (g_library_error == nullptr) throw py::error_already_set();
  // The handle overload takes a further reference for the module, so deleting the attribute in
  // Python does not free the type behind g_library_error.
  m.add_object("FilterLibraryError", py::handle(g_library_error));

  py::class_<PyProperty>(m, "Property",
                         "One property value of a document: a numbered "
                         "property (name None) or a named one.")
      .def(py::init([](int32_t id, std::optional<std::string> name,
                       std::string value) {
             return PyProperty{id, std::move(name), std::move(value)};
           }),
           py::arg("id"), py::arg("name"), py::arg("value"))
      .def_readonly("id", &PyProperty::id,
                    "The property number (6 title, 4 authors, 2 keywords, 1 "
                    "comment, 39 projects; named ones 500).")
      .def_readonly("name", &PyProperty::name,
                    "The name of a named property (\"copyright\"), else None.")
      .def_readonly("value", &PyProperty::value, "The value's text.")
      .def(py::self == py::self)
      .def("__hash__",
           [](const PyProperty& p) {
             // Hashes the fields that operator== compares, as a tuple. The name goes in as None
             // when absent, so it hashes apart from an empty name in the ordinary case.
             return py::hash(
                 py::make_tuple(p.id, OptionalString(p.name), p.value));
           })
      .def("__repr__", [](const PyProperty& p) {
        // Uses the constructor's keywords, so the output can be typed back in: Property(id=6,
        // name=None, value='Report').
        return "Property(id=" + std::to_string(p.id) +
               ", name=" + (p.name ? Repr(*p.name) : std::string("None")) +
               ", value=" + Repr(p.value) + ")";
      });

  py::class_<PyRun>(m, "Run",
                    "A piece of a paragraph's text with one ghost mark. A "
                    "line break inside the paragraph is a \"\\n\" of its run.")
      .def(py::init([](std::string text, bool ghost) {
             return PyRun{std::move(text), ghost};
           }),
           py::arg("text"), py::arg("ghost") = false)
      .def_readonly("text", &PyRun::text, "The run's text.")
      .def_readonly("ghost", &PyRun::ghost,
                    "Whether the run is ghost (placeholder) text.")
      .def(py::self == py::self)
      .def("__hash__",
           [](const PyRun& r) {
             // The same two fields as in PyRun's operator==; the two must stay in step.
             return py::hash(py::make_tuple(r.text, r.ghost));
           })
      .def("__repr__", [](const PyRun& r) {
        return "Run(text=" + Repr(r.text) +
               ", ghost=" + (r.ghost ? "True" : "False") + ")";
      });

  py::class_<PyCell>(m, "Cell",
                     "Where a paragraph stands in a table: the table, counted "
                     "from 0 in the document, its row and its column, from 0.")
      .def(py::init([](uint32_t table, uint32_t row, uint32_t column) {
             return PyCell{table, row, column};
           }),
           py::arg("table"), py::arg("row"), py::arg("column"))
      .def_readonly("table", &PyCell::table, "The table, from 0.")
      .def_readonly("row", &PyCell::row, "The row, from 0.")
      .def_readonly("column", &PyCell::column, "The column, from 0.")
      .def(py::self == py::self)
      .def("__hash__",
           [](const PyCell& c) {
             return py::hash(py::make_tuple(c.table, c.row, c.column));
           })
      .def("__repr__", [](const PyCell& c) {
        return "Cell(table=" + std::to_string(c.table) +
               ", row=" + std::to_string(c.row) +
               ", column=" + std::to_string(c.column) + ")";
      });

  py::class_<PyParagraph>(
      m, "Paragraph",
      "A paragraph: a sequence of Run (len, index, iterate; equal to a list "
      "of the same runs), with its part and its cell.")
      .def_property_readonly(
          "runs", [](const PyParagraph& p) { return p.runs; },
          "The runs, a list of Run.")
      .def_readonly("part", &PyParagraph::part,
                    "The part of the document the paragraph is in: "
                    "\"body\", \"footnote\", \"header\", \"footer\", "
                    "\"floating\" or \"comment\"; None in stored order "
                    "(document_order=True).")
      .def_readonly("cell", &PyParagraph::cell,
                    "The table cell the paragraph is in (the innermost when "
                    "tables nest), a Cell; None outside tables and in "
                    "stored order.")
      .def("__len__", [](const PyParagraph& p) { return p.runs.size(); })
      .def("__getitem__",
           [](const PyParagraph& p, py::ssize_t i) {
             const auto n = static_cast<py::ssize_t>(p.runs.size());
             // Counts from the end as lists do. With 3 runs, -1 becomes 2, while -4 becomes -1 and
             // fails the range check. n is signed so that this arithmetic and the comparison work
             // below zero.
             if (i < 0) i += n;
             if (i < 0 || i >= n)
               throw py::index_error("run index out of range");
             return p.runs[static_cast<size_t>(i)];
           })
      .def("__getitem__",
           [](const PyParagraph& p, const py::slice& slice) {
             size_t start = 0, stop = 0, step = 0, length = 0;
             // compute() clips the bounds to the number of runs. It returns false with a Python
             // error set, as for a step of 0, and that error is passed on.
             if (!slice.compute(p.runs.size(), &start, &stop, &step, &length))
               throw py::error_already_set();
             py::list out;
             // A negative step arrives as a huge unsigned number, and adding it wraps around to
             // the right index: p[::-1] on 3 runs visits 2, 1, 0. The loop counts by length,
             // because start cannot be compared with stop then.
             for (size_t i = 0; i < length; ++i, start += step)
               out.append(p.runs[start]);
             return out;
           })
      .def(
          "__iter__",
          [](const PyParagraph& p) {
            // The iterator points into the paragraph's own vector. The keep_alive below ties the
            // paragraph's life to it; without that, iterating over a temporary Paragraph would
            // read freed memory.
            return py::make_iterator(p.runs.begin(), p.runs.end());
          },
          py::keep_alive<0, 1>())
      .def("__eq__", &ParagraphEquals, py::is_operator())
      .def("__repr__", [](const PyParagraph& p) {
        std::string out = "Paragraph([";
        for (size_t i = 0; i < p.runs.size(); ++i) {
          if (i > 0) out += ", ";
          // Goes through Python so that the text is the one Run's own __repr__ gives. A whole
          // result looks like Paragraph([Run(text='Hi', ghost=False)], part='body', cell=None).
          out += py::repr(py::cast(p.runs[i])).cast<std::string>();
        }
        out += "], part=" + (p.part ? Repr(*p.part) : std::string("None"));
        out += ", cell=" +
               (p.cell ? py::repr(py::cast(*p.cell)).cast<std::string>()
                       : std::string("None")) +
               ")";
        return out;
      });

  // No constructor is bound, so Python code gets a Document from read() or read_many() and cannot
  // make one.
  py::class_<Document>(m, "Document",
                       "One document as read: its properties, its paragraphs "
                       "of runs, its text, and an error when it could not be "
                       "read (what came before the failure stays).")
      .def_property_readonly("file", &Document::file,
                             "The path as given (bytes that are not UTF-8 "
                             "shown as U+FFFD).")
      .def_property_readonly("file_bytes", &Document::file_bytes,
                             "The path as given, as bytes.")
      .def_property_readonly("properties", &Document::properties,
                             "Every property value, in the order they came "
                             "(list of Property).")
      .def_property_readonly("paragraphs", &Document::paragraphs,
                             "The body: a list of Paragraph, each a sequence "
                             "of Run with its part and cell.")
      .def_property_readonly("text", &Document::text,
                             "The text as the tool's text mode prints it "
                             "(ghost text only when read with ghost=True).")
      .def_property_readonly("error", &Document::error,
                             "None when the document was read, else why not.")
      .def_property_readonly(
          "title",
          [](const Document& d) {
            return Document::Joined(d.Values(kPropertyTitle));
          },
          "The title (several values joined by \"\\n\"), or None.")
      .def_property_readonly(
          "comment",
          [](const Document& d) {
            return Document::Joined(d.Values(kPropertyComment));
          },
          "The comment (several values joined by \"\\n\"), or None.")
      .def_property_readonly(
          "copyright",
          [](const Document& d) {
            return Document::Joined(d.CopyrightValues());
          },
          "The copyright (several values joined by \"\\n\"), or None.")
      .def_property_readonly(
          "authors",
          [](const Document& d) { return d.Values(kPropertyAuthors); },
          "Every author, in order (list of str).")
      .def_property_readonly(
          "keywords",
          [](const Document& d) { return d.Values(kPropertyKeywords); },
          "Every keyword, in order (list of str).")
      .def_property_readonly(
          "projects",
          [](const Document& d) { return d.Values(kPropertyProjects); },
          "Every project, in order (list of str).")
      .def("to_dict", &Document::ToDict,
           "The document as one line of the tool's --json output: a dict of "
           "file (and file_bytes, base64, for a name that is not UTF-8), "
           "properties, paragraphs, text and error, in that order.")
      .def("__repr__", [](const Document& d) {
        // Gives <pagesfilter.Document 'a.pages' 3 paragraphs>, with error='...' before the closing
        // bracket when the read failed.
        const py::object error = d.error();
        return "<pagesfilter.Document " + Repr(d.file()) + " " +
               std::to_string(d.paragraph_count()) + " paragraphs" +
               (error.is_none()
                    ? std::string()
                    : " error=" + py::repr(error).cast<std::string>()) +
               ">";
      });

  py::class_<DocumentIterator>(m, "DocumentIterator",
                               "Documents of read_many(), in input order.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &DocumentIterator::Next)
      .def_property_readonly("threads", &DocumentIterator::threads,
                             "The worker threads reading; 0 once closed or "
                             "done.")
      .def("close", &DocumentIterator::Close,
           "Stops reading: the documents being read stop, the threads end.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](DocumentIterator& it, py::args) {
        it.Close();
        // False lets an exception from the with block go on to the caller; the threads have ended
        // by then.
        return false;
      });

  // The functions' docstrings begin with their signatures in Python's
  // terms (a path is str, bytes or os.PathLike), in place of pybind11's.
  py::options options;
  // In force until options goes out of scope at the end of the module definition. The classes
  // bound above keep the signatures pybind11 writes.
  options.disable_function_signatures();
  m.def(
      "read", &Read, py::arg("path"), py::arg("ghost") = false,
      py::arg("document_order") = false,
      "read(path, ghost=False, document_order=False) -> Document\n\n"
      "Reads the document at path (str, bytes or os.PathLike): a .pages zip "
      "package or a document folder. ghost=True puts ghost (placeholder) "
      "text into Document.text. The body comes in reading order, each "
      "paragraph with its part and cell; document_order=True gives it in "
      "the order the document stores it, without them. A document that cannot be read gives a "
      "Document with error set (a folder that is not a document: \"no "
      "documents found\", as the tool says); a path of the wrong type raises TypeError, "
      "an empty one ValueError; a filter library that cannot be found or "
      "loaded raises FilterLibraryError. The GIL is released while the "
      "document is read.");
  m.def("read_many", &ReadMany, py::arg("paths"), py::arg("jobs") = py::none(),
        py::arg("ghost") = false, py::arg("document_order") = false,
        "read_many(paths, jobs=None, ghost=False, document_order=False) -> "
        "Iterator[Document]\n\n"
        "Reads every path of the iterable paths on jobs threads at once "
        "(None: one per core; at most four times the cores, as the tool "
        "caps -j: a larger jobs reads with that many) and gives the "
        "documents in input order; ghost and document_order as for read(). "
        "The paths are taken from the iterable as "
        "reading goes, at most 4 * jobs ahead of the document asked for, so "
        "a generator of any length (an endless one too) streams in bounded "
        "memory. Bad arguments raise TypeError or ValueError at the call; "
        "so does a bad path among the first taken. A later one (TypeError, "
        "ValueError), or an error of the iterable, is raised by next() in "
        "its place, after the documents before it. A wait for a document "
        "gives way to signals: Ctrl-C raises KeyboardInterrupt at once and "
        "stops the reading. After os.fork(), an iterator made before it "
        "raises RuntimeError in the child, whose threads it does not have.");
  m.def(
      "load_library",
      [](const py::object& path) {
        // None becomes the empty string that stands for the usual search. An explicit "" does not
        // get that far: PathBytes() raises ValueError for it.
        const std::string p = path.is_none() ? std::string() : PathBytes(path);
        return LoadLibrary(p)->path();
      },
      py::arg("path") = py::none(),
      "load_library(path=None) -> str\n\n"
      "Loads the filter library from path, or, for None, from the first "
      "place of the usual search, in place of the one loaded before; returns "
      "the path loaded. Raises FilterLibraryError when that fails. Without "
      "a call, the first document read loads it.");
  m.def(
      "library_path",
      []() -> py::object {
        // Reports without loading, unlike Library(). The lock is held until the path has been
        // copied into a str, so a load in another thread cannot replace the library halfway.
        std::lock_guard<std::mutex> lock(g_library_mutex);
        if (!g_library) return py::none();
        return py::str(g_library->path());
      },
      "library_path() -> str | None\n\n"
      "The path of the filter library loaded, or None before any.");
  m.def("library_search", &ModuleLibrarySearchDescription,
        "library_search() -> str\n\n"
        "Where the filter library is looked for, one place a line.");
  m.attr("__version__") = PAGES_PY_VERSION;
}
