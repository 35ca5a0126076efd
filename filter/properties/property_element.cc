// The property element reader: the sf:string values of one property
// element, read through the XML reader and handed to EmitProperty.
#include <cstdint>
#include <cstring>

#include "host/xml_reader.h"
#include "properties/properties.h"
#include "tag_maps.h"

namespace pages {
namespace {

constexpr char kStringAttribute[] = "string";

// Emits the sfa:string value of the sf:string element read last, unless it
// is absent or empty. Nothing here takes heap: the wide name is built on the
// stack (names are short), and the value goes to emission as the reader's
// own units, which emission copies out, one run at a time, before the
// reader is called again. So a value of any length costs no copy of its
// size here, and a full heap loses no value.
void EmitStringValue(const uint16_t* value, uint32_t length,
                     const PropertyContext& context) {
  if (value == nullptr || value[0] == 0 || length == 0) return;
  // length counts the closing zero unit, which is not part of the text.
  const std::size_t value_count = static_cast<std::size_t>(length) - 1;
  const std::size_t name_length =
      strnlen(context.name, kPropertyNameCapacity - 1);
  // Each 8-bit unit of the name widened to one 16-bit unit of the same code.
  uint16_t wide_name[kPropertyNameCapacity];
  for (std::size_t i = 0; i < name_length; ++i)
    wide_name[i] = static_cast<unsigned char>(context.name[i]);
  const uint16_t empty = 0;
  EmitProperty(WideText{wide_name, name_length}, context.id,
               WideText{value_count != 0 ? value : &empty, value_count},
               *context.instance);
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
