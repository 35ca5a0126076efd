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

// A heap buffer for count units, or null. An empty text needs none and gets
// the placeholder, which is never freed.
uint16_t* AllocateUnits(std::size_t count, uint16_t* placeholder) {
  if (count == 0) return placeholder;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(uint16_t))
    return nullptr;
  return static_cast<uint16_t*>(ProcessHeapAlloc(count * sizeof(uint16_t)));
}

void FreeUnits(uint16_t* units, const uint16_t* placeholder) {
  if (units != placeholder) ProcessHeapFree(units);
}

}  // namespace

void PutWideText(WideText text, uint16_t* buffer, const VwProc& instance) {
  CallCharset(instance);
  if (text.count != 0) std::memcpy(buffer, text.units, text.count * 2);
  if (text.count < kSingleRunLimit) {
    CallTextRun(instance, buffer, static_cast<uint16_t>(text.count));
    return;
  }
  for (std::size_t done = 0; done < text.count;) {
    const std::size_t left = text.count - done;
    const std::size_t run = left < kMaxRunUnits ? left : kMaxRunUnits;
    CallTextRun(instance, buffer + done, static_cast<uint16_t>(run));
    done += run;
  }
}

void EmitProperty(WideText name, int32_t id, WideText value, VwProc& instance) {
  // Both copies are taken before the first host call, so that a full heap
  // sends nothing for this value rather than half a property.
  uint16_t name_placeholder = 0;
  uint16_t value_placeholder = 0;
  const bool named = name.count != 0;
  uint16_t* name_buffer =
      named ? AllocateUnits(name.count, &name_placeholder) : nullptr;
  uint16_t* value_buffer = AllocateUnits(value.count, &value_placeholder);
  if ((named && name_buffer == nullptr) || value_buffer == nullptr) {
    if (name_buffer != nullptr) FreeUnits(name_buffer, &name_placeholder);
    if (value_buffer != nullptr) FreeUnits(value_buffer, &value_placeholder);
    return;
  }

  int32_t number = named ? PAGES_NAMED_PROPERTY_NUMBER : id;
  CallItemOpen(instance, PAGES_ITEM_PROPERTY, number, &number);
  if (named) {
    // The host may have changed the number; the name goes under its value.
    CallItemOpen(instance, PAGES_ITEM_PROPERTY_NAME, number, &number);
    PutWideText(name, name_buffer, instance);
    FreeUnits(name_buffer, &name_placeholder);
    CallItemClose(instance, PAGES_ITEM_PROPERTY_NAME);
  }
  PutWideText(value, value_buffer, instance);
  FreeUnits(value_buffer, &value_placeholder);
  CallItemClose(instance, PAGES_ITEM_PROPERTY);
}

}  // namespace pages
