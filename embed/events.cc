// events.cc: pagesfilter_read_events(), a document read whole on the
// calling thread, what the host assembles handed to the caller's calls.
#include "host/events.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "embed/loaded_filter.h"
#include "host/host.h"
#include "pagesfilter/document.h"

// Reads one document from start to end on the caller's thread and turns the host's C++ events into
// calls through a C table of function pointers. The entry point checks its arguments, obtains the
// filter, then gives the host a consumer that translates each event and passes the caller's user
// pointer along. Stopping travels the other way: the consumer polls the caller and raises an
// atomic flag that the host was handed before reading began. Failures after the argument check,
// thrown ones included, become a status plus a message.
static_assert(sizeof(pagesfilter_events) == 8 + 13 * sizeof(void*));
// Two 32-bit fields, then 13 pointers with no padding: 112 bytes where pointers take 8. A changed
// layout breaks the build here, before it can break callers compiled against the old one.
static_assert(offsetof(pagesfilter_events, property) == 8);

namespace pages::embed {
namespace {

// Applies when options is null or its max_xml_size is 0; the 64-bit operand keeps the shift in the
// width of that field.
constexpr uint64_t kDefaultMaxXmlSize = uint64_t{1} << 30;

// Keeps the host's enum separate from the public numbers, so either can be reordered alone. kNone
// has no public counterpart and is reported as the body.
int PartValue(host::Part part) {
  switch (part) {
    case host::Part::kFootnote:
      return PAGESFILTER_PART_FOOTNOTE;
    case host::Part::kHeader:
      return PAGESFILTER_PART_HEADER;
    case host::Part::kFooter:
      return PAGESFILTER_PART_FOOTER;
    case host::Part::kFloating:
      return PAGESFILTER_PART_FLOATING;
    case host::Part::kComment:
      return PAGESFILTER_PART_COMMENT;
    case host::Part::kNone:
    case host::Part::kBody:
      break;
  }
  return PAGESFILTER_PART_BODY;
}

// Hands each event to the caller's call, and asks after it whether to stop.
class Forwarder : public host::DocumentConsumer {
 public:
  Forwarder(const pagesfilter_events& events, void* user)
      : e_(events), user_(user) {}

  const std::atomic<bool>* cancel() const { return &cancel_; }

  void OnProperty(const host::Property& p) override {
    if (e_.property != nullptr) {
      // A null name, not an empty one, is what tells the caller that the property is numbered.
      e_.property(user_, p.id, p.named ? p.name.c_str() : nullptr,
                  p.named ? p.name.size() : 0, p.value.c_str(), p.value.size());
    }
    AskStop();
  }
  void OnText(std::string_view utf8, bool ghost) override {
    if (e_.text != nullptr) e_.text(user_, utf8.data(), utf8.size(), ghost);
    AskStop();
  }
  void OnLineBreak(bool ghost) override {
    if (e_.line_break != nullptr) e_.line_break(user_, ghost);
    AskStop();
  }
  void OnParagraphEnd() override { Call(e_.paragraph_end); }
  void OnPart(host::Part part) override {
    if (e_.part != nullptr) e_.part(user_, PartValue(part));
    AskStop();
  }
  void OnTableBegin(uint32_t table, uint32_t columns) override {
    if (e_.table_begin != nullptr) e_.table_begin(user_, table, columns);
    AskStop();
  }
  void OnRowBegin(uint32_t row) override {
    if (e_.row_begin != nullptr) e_.row_begin(user_, row);
    AskStop();
  }
  void OnCellBegin(const host::CellPlace& cell) override {
    if (e_.cell_begin != nullptr)
      e_.cell_begin(user_, cell.table, cell.row, cell.column);
    AskStop();
  }
  void OnCellEnd() override { Call(e_.cell_end); }
  void OnRowEnd() override { Call(e_.row_end); }
  void OnTableEnd() override { Call(e_.table_end); }

 private:
  // Serves the events that carry nothing but user. A null pointer skips the call, yet the event
  // still counts towards the next stop question.
  void Call(void (*fn)(void*)) {
    if (fn != nullptr) fn(user_);
    AskStop();
  }
  // The reading looks at the cancel flag only at its stop points, far
  // apart next to the events: asking the caller after every one would
  // cost a call for nothing, so it is asked after every kAskEvery.
  void AskStop() {
    // The counter starts at 63, so event 1 brings it to 64 and asks; after the reset the next
    // questions come at events 65 and 129.
    if (++since_asked_ < kAskEvery) return;
    since_asked_ = 0;
    // Once the flag is up the caller is not asked again, and nothing here lowers it.
    if (e_.stop != nullptr && !cancel_.load(std::memory_order_relaxed) &&
        e_.stop(user_) != 0)
      cancel_.store(true);
  }

  static constexpr unsigned kAskEvery = 64;
  unsigned since_asked_ = kAskEvery - 1;  // the first event asks

  // Held by reference, so the caller's record must outlive the reading.
  const pagesfilter_events& e_;
  void* user_;
  std::atomic<bool> cancel_{false};
};

int Fail(const pagesfilter_events& events, void* user, int status,
         const std::string& message) {
  if (events.error != nullptr)
    events.error(user, message.c_str(), message.size());
  return status;
}

}  // namespace
}  // namespace pages::embed

namespace embed = pages::embed;

extern "C" {

void pagesfilter_events_init(pagesfilter_events* events) {
  if (events == nullptr) return;
  // Zeroing leaves every call null, which means not wanted; the size set next is what
  // pagesfilter_read_events() compares.
  std::memset(events, 0, sizeof *events);
  events->size = sizeof *events;
}

int pagesfilter_read_events(const char* path,
                            const pagesfilter_options* options,
                            const pagesfilter_events* events, void* user) {
  // The null test on events must precede the look at its size. The size has to match exactly,
  // larger records being refused too.
  if (path == nullptr || *path == '\0' || events == nullptr ||
      events->size != sizeof(pagesfilter_events) ||
      (options != nullptr && options->size != sizeof(pagesfilter_options)))
    return PAGESFILTER_INVALID_ARGUMENT;
  try {
    std::shared_ptr<const pages::host::FilterLibrary> filter;
    std::string message;
    if (const int s = embed::LoadFilter("", &filter, &message);
        s != PAGESFILTER_OK)
      return embed::Fail(*events, user, s, message);
    pages::host::ReadOptions read;
    read.max_xml_size = options != nullptr && options->max_xml_size != 0
                            ? options->max_xml_size
                            : embed::kDefaultMaxXmlSize;
    read.document_order = options != nullptr &&
                          (options->flags & PAGESFILTER_DOCUMENT_ORDER) != 0;
    embed::Forwarder forwarder(*events, user);
    // The flag lives inside forwarder, which therefore has to exist until ReadDocument() returns.
    read.cancel = forwarder.cancel();
    const pages::host::ReadResult result =
        pages::host::ReadDocument(*filter, path, read, &forwarder, nullptr);
    if (result.ok) return PAGESFILTER_OK;
    return embed::Fail(*events, user, PAGESFILTER_FAILED, result.message);
  } catch (const std::bad_alloc&) {
    return embed::Fail(*events, user, PAGESFILTER_OUT_OF_MEMORY,
                       "out of memory");
  } catch (const std::exception& e) {
    return embed::Fail(*events, user, PAGESFILTER_FAILED,
                       std::string("the reading failed: ") + e.what());
  } catch (...) {
    return embed::Fail(*events, user, PAGESFILTER_FAILED, "the reading failed");
  }
}

}  // extern "C"
