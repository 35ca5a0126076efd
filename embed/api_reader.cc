// api_reader.cc: a document read through the embedding API.
#include "embed/api_reader.h"

#include <exception>
#include <new>
#include <utility>

#include "embed/loaded_filter.h"
#include "pagesfilter/document.h"

namespace pages::embed {

namespace {

// What the C calls reach: the consumer, the stop flag, and what must not
// cross the API, an exception, kept until the read has returned.
struct Reading {
  host::DocumentConsumer& consumer;
  const std::atomic<bool>& stop;
  // Once set, Guarded passes no further event on and the stop call answers 1.
  std::exception_ptr exception;
  std::string error;
  // Filled anew for each property event, so that its strings can reuse their memory. A consumer
  // that wants to keep a property has to copy it.
  host::Property property;
};

Reading& Of(void* user) { return *static_cast<Reading*>(user); }

// Runs fn on the consumer unless an exception came already; one that comes
// is kept and stops the read.
template <typename Fn>
void Guarded(void* user, Fn&& fn) {
  Reading& r = Of(user);
  // Events may still arrive between the exception and the next stop call; a consumer that has
  // thrown is not called again.
  if (r.exception) return;
  try {
    fn(r.consumer);
  } catch (...) {
    r.exception = std::current_exception();
  }
}

// The way back from pagesfilter_paragraph_part(): the body, and a number not listed here, both
// give kBody.
host::Part PartOf(int part) {
  switch (part) {
    case PAGESFILTER_PART_FOOTNOTE:
      return host::Part::kFootnote;
    case PAGESFILTER_PART_HEADER:
      return host::Part::kHeader;
    case PAGESFILTER_PART_FOOTER:
      return host::Part::kFooter;
    case PAGESFILTER_PART_FLOATING:
      return host::Part::kFloating;
    case PAGESFILTER_PART_COMMENT:
      return host::Part::kComment;
    default:
      return host::Part::kBody;
  }
}

// One table serves all reads: it is built on the first call, and its functions capture nothing, so
// what belongs to a single read is reached through user.
const pagesfilter_events& Calls() {
  static const pagesfilter_events calls = [] {
    pagesfilter_events e;
    pagesfilter_events_init(&e);
    e.property = [](void* user, int32_t id, const char* name, size_t name_size,
                    const char* value, size_t value_size) {
      Guarded(user, [&](host::DocumentConsumer& c) {
        host::Property& p = Of(user).property;
        p.id = id;
        // Keeps a property without a name apart from one whose name is empty; the name string is
        // empty for both.
        p.named = name != nullptr;
        p.name.assign(name != nullptr ? name : "", name_size);
        p.value.assign(value, value_size);
        c.OnProperty(p);
      });
    };
    e.text = [](void* user, const char* utf8, size_t size, int ghost) {
      Guarded(user, [&](host::DocumentConsumer& c) {
        c.OnText(std::string_view(utf8, size), ghost != 0);
      });
    };
    e.line_break = [](void* user, int ghost) {
      Guarded(user,
              [&](host::DocumentConsumer& c) { c.OnLineBreak(ghost != 0); });
    };
    e.paragraph_end = [](void* user) {
      Guarded(user, [](host::DocumentConsumer& c) { c.OnParagraphEnd(); });
    };
    e.part = [](void* user, int part) {
      Guarded(user, [&](host::DocumentConsumer& c) { c.OnPart(PartOf(part)); });
    };
    e.table_begin = [](void* user, uint32_t table, uint32_t columns) {
      Guarded(user, [&](host::DocumentConsumer& c) {
        c.OnTableBegin(table, columns);
      });
    };
    e.row_begin = [](void* user, uint32_t row) {
      Guarded(user, [&](host::DocumentConsumer& c) { c.OnRowBegin(row); });
    };
    e.cell_begin = [](void* user, uint32_t table, uint32_t row,
                      uint32_t column) {
      Guarded(user, [&](host::DocumentConsumer& c) {
        c.OnCellBegin(host::CellPlace{table, row, column});
      });
    };
    e.cell_end = [](void* user) {
      Guarded(user, [](host::DocumentConsumer& c) { c.OnCellEnd(); });
    };
    e.row_end = [](void* user) {
      Guarded(user, [](host::DocumentConsumer& c) { c.OnRowEnd(); });
    };
    e.table_end = [](void* user) {
      Guarded(user, [](host::DocumentConsumer& c) { c.OnTableEnd(); });
    };
    e.stop = [](void* user) -> int {
      const Reading& r = Of(user);
      // Relaxed order is enough, as the flag's value is all that is needed and no other data is
      // published with it.
      return r.exception || r.stop.load(std::memory_order_relaxed) ? 1 : 0;
    };
    // Does not go through Guarded, since it calls no consumer and the message is to be kept even
    // after an exception. The copy can itself run out of memory, and that must not cross the C
    // call either.
    e.error = [](void* user, const char* message, size_t size) {
      try {
        Of(user).error.assign(message, size);
      } catch (...) {
        Of(user).exception = std::current_exception();
      }
    };
    return e;
  }();
  return calls;
}

}  // namespace

// An empty path leaves the choice to the API's own search, or keeps the filter that is loaded
// already.
std::string LoadFilterForApi(const std::string& path) {
  switch (pagesfilter_load_filter(path.c_str())) {
    case PAGESFILTER_OK:
      return {};
    case PAGESFILTER_OUT_OF_MEMORY:
      throw std::bad_alloc();
    default:
      // pagesfilter_load_filter() returns just a status and drops its message, so the path is all
      // that can be named here.
      return "the filter library " + path +
             " could not be loaded for the embedding library";
  }
}

// library must not be null: UseFilter() asks it for its path before storing it.
void UseFilterForApi(std::shared_ptr<const host::FilterLibrary> library) {
  UseFilter(std::move(library));
}

host::ReadResult ReadThroughApi(const std::string& path, uint64_t max_xml_size,
                                bool document_order,
                                host::DocumentConsumer& consumer,
                                const std::atomic<bool>& stop) {
  pagesfilter_options options;
  pagesfilter_options_init(&options);
  options.max_xml_size = max_xml_size;
  if (document_order) options.flags |= PAGESFILTER_DOCUMENT_ORDER;
  // Lives on this stack frame, which is enough because the events arrive before
  // pagesfilter_read_events() returns.
  Reading reading{consumer, stop, nullptr, {}, {}};
  const int status =
      pagesfilter_read_events(path.c_str(), &options, &Calls(), &reading);
  // Comes before any look at the status: a read stopped by the consumer's exception has a status
  // too, but the exception is the real cause and would be lost behind it.
  if (reading.exception) std::rethrow_exception(reading.exception);
  if (status == PAGESFILTER_OUT_OF_MEMORY) throw std::bad_alloc();
  host::ReadResult result;
  result.ok = status == PAGESFILTER_OK;
  // The text left by the error call; it is empty if the API made none.
  if (!result.ok) result.message = std::move(reading.error);
  return result;
}

}  // namespace pages::embed
