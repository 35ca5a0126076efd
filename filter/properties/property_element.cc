// The property element reader: the sf:string values of one property
// element, read through the XML reader and handed to EmitProperty.
#include <cstdint>
#include <cstring>
#include <limits>

#include "frame/process_heap.h"
#include "host/xml_reader.h"
#include "properties/properties.h"
#include "stream/tag_maps.h"

namespace pages {
namespace {

constexpr char kStringAttribute[] = "string";

// A heap copy of count units, or null when the heap has none. count is
// never 0 here.
uint16_t* CopyUnits(const uint16_t* units, std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(uint16_t))
    return nullptr;
  auto* copy =
      static_cast<uint16_t*>(ProcessHeapAlloc(count * sizeof(uint16_t)));
  if (copy != nullptr) std::memcpy(copy, units, count * sizeof(uint16_t));
  return copy;
}

// Widens the context's 8-bit name unit for unit; null for an empty name or
// a full heap (told apart by the name's length).
uint16_t* WidenName(const char* name, std::size_t length) {
  if (length == 0) return nullptr;
  auto* wide =
      static_cast<uint16_t*>(ProcessHeapAlloc(length * sizeof(uint16_t)));
  if (wide == nullptr) return nullptr;
  for (std::size_t i = 0; i < length; ++i)
    wide[i] = static_cast<unsigned char>(name[i]);
  return wide;
}

// Emits the sfa:string value of the sf:string element read last, unless it
// is absent or empty. A full heap emits nothing for this value.
void EmitStringValue(const uint16_t* value, uint32_t length,
                     const PropertyContext& context) {
  if (value == nullptr || value[0] == 0 || length == 0) return;
  // length counts the closing zero unit, which is not part of the text.
  const std::size_t value_count = static_cast<std::size_t>(length) - 1;
  const std::size_t name_length =
      strnlen(context.name, kPropertyNameCapacity - 1);

  uint16_t* wide_name = WidenName(context.name, name_length);
  uint16_t* text = value_count != 0 ? CopyUnits(value, value_count) : nullptr;
  const bool have_name = name_length == 0 || wide_name != nullptr;
  const bool have_text = value_count == 0 || text != nullptr;
  if (have_name && have_text) {
    const uint16_t empty = 0;
    EmitProperty(WideText{wide_name, name_length}, context.id,
                 WideText{text != nullptr ? text : &empty, value_count},
                 *context.instance);
  }
  ProcessHeapFree(wide_name);
  ProcessHeapFree(text);
}

}  // namespace

int16_t ReadPropertyValue(const TagInfo& tag, bool& done, uint32_t element_tag,
                          const PropertyContext& context) {
  void* reader = context.instance->reader_state;
  if (tag.tag_id == kTagSfArray) return 0;  // arrays are transparent
  if (tag.tag_id == element_tag) {
    if (!IsEndTag(tag)) return kFilterNestedElement;
    done = true;
    return 0;
  }
  if (tag.tag_id == kTagSfString) {
    const uint16_t* value = nullptr;
    uint32_t length = 0;
    const int16_t status = UTXMLGetAttribute(reader, kNamespaceSfa,
                                             kStringAttribute, &value, &length);
    if (status != 0) return status;
    EmitStringValue(value, length, context);
    return UTXMLSkipTag(reader, tag);
  }
  // Any other child is passed over whole, strings inside it included.
  const int16_t status = UTXMLSkipTag(reader, tag);
  done = false;
  return status;
}

int16_t ReadPropertyElement(uint32_t element_tag, PropertyContext context) {
  void* reader = context.instance->reader_state;
  bool done = false;
  TagInfo tag{};
  uint32_t second = 0;
  do {
    int16_t status = UTXMLReadNextTag(reader, &tag, &second);
    if (status != 0) return status;
    status = ReadPropertyValue(tag, done, element_tag, context);
    if (status != 0) return status;
  } while (!done);
  return 0;
}

}  // namespace pages
