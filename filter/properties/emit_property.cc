// Property emission: one value as a fixed sequence of host calls.
#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/process_heap.h"
#include "host/host_routines.h"
#include "properties/properties.h"

namespace pages {
namespace {

// The host's count is 16 bits wide. A text at or above this length cannot
// travel in one call, and cutting its count down would lose the text, so it
// goes out in consecutive runs of at most kMaxRunUnits; every shorter text
// keeps its single call.
inline constexpr std::size_t kSingleRunLimit = 65536;
inline constexpr std::size_t kMaxRunUnits = 65535;

// The units a text's buffer needs: the whole text when it goes out in one
// call, one run's worth when it goes out in runs, which are copied into the
// same buffer one after the other. So a long value costs 128 KiB here, not a
// copy of its size.
std::size_t BufferUnits(std::size_t count) {
  return count < kSingleRunLimit ? count : kMaxRunUnits;
}

// The heap buffer a text is copied into on its way out, freed with it. An
// empty text needs none and gets a placeholder; when the heap has none,
// get() is null and the text goes out from the caller's units.
class TextBuffer {
 public:
  explicit TextBuffer(std::size_t count)
      : units_(count == 0 ? &placeholder_ : Allocate(count)) {}
  ~TextBuffer() {
    if (units_ != nullptr && units_ != &placeholder_) ProcessHeapFree(units_);
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  uint16_t* get() const { return units_; }

 private:
  static uint16_t* Allocate(std::size_t count) {
    static_assert(kMaxRunUnits <=
                  std::numeric_limits<std::size_t>::max() / sizeof(uint16_t));
    return static_cast<uint16_t*>(
        ProcessHeapAlloc(BufferUnits(count) * sizeof(uint16_t)));
  }
  uint16_t placeholder_ = 0;
  uint16_t* const units_;
};

// The units one host call carries: copied into buffer first, or the text's
// own units when there is no buffer (the host takes them read-only).
const uint16_t* Stage(const uint16_t* units, std::size_t count,
                      uint16_t* buffer) {
  if (buffer == nullptr) return units;
  if (count != 0) std::memcpy(buffer, units, count * sizeof(uint16_t));
  return buffer;
}

}  // namespace

void PutWideText(WideText text, uint16_t* buffer, const VwProc& instance) {
  CallCharset(instance);
  if (text.count < kSingleRunLimit) {
    CallTextRun(instance, Stage(text.units, text.count, buffer),
                static_cast<uint16_t>(text.count));
    return;
  }
  for (std::size_t done = 0; done < text.count;) {
    const std::size_t left = text.count - done;
    const std::size_t run = left < kMaxRunUnits ? left : kMaxRunUnits;
    CallTextRun(instance, Stage(text.units + done, run, buffer),
                static_cast<uint16_t>(run));
    done += run;
  }
}

void EmitProperty(WideText name, int32_t id, WideText value, VwProc& instance) {
  // A heap that cannot give a buffer loses nothing: the text then goes out
  // from the caller's units, which stay valid and unchanged for the whole
  // call. The host sees the same calls either way.
  const bool named = name.count != 0;
  // Both taken before the first call, the name's first; an unnamed property
  // takes none for its name.
  const TextBuffer name_buffer(named ? name.count : 0);
  const TextBuffer value_buffer(value.count);

  int32_t number = named ? PAGES_NAMED_PROPERTY_NUMBER : id;
  CallItemOpen(instance, PAGES_ITEM_PROPERTY, number, &number);
  if (named) {
    // The host may have changed the number; the name goes under its value.
    CallItemOpen(instance, PAGES_ITEM_PROPERTY_NAME, number, &number);
    PutWideText(name, name_buffer.get(), instance);
    CallItemClose(instance, PAGES_ITEM_PROPERTY_NAME);
  }
  PutWideText(value, value_buffer.get(), instance);
  CallItemClose(instance, PAGES_ITEM_PROPERTY);
}

}  // namespace pages
