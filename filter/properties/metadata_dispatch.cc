// The metadata dispatcher: what one tag inside sf:metadata means.
#include <cstdint>
#include <cstring>

#include "host/xml_reader.h"
#include "pages_abi.h"
#include "properties/properties.h"
#include "tag_maps.h"

namespace pages {
namespace {

constexpr std::size_t Length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

struct PropertyElement {
  uint32_t tag_id;
  int32_t id;
  const char* name;  // "" for a numbered property
};

// The copyright goes out as a named property; its -1 is never sent.
constexpr PropertyElement kPropertyElements[] = {
    {kTagSfAuthors, kPropertyAuthors, ""},
    {kTagSfComment, kPropertyComment, ""},
    {kTagSfCopyright, -1, "copyright"},
    {kTagSfKeywords, kPropertyKeywords, ""},
    {kTagSfProjects, kPropertyProjects, ""},
    {kTagSfTitle, kPropertyTitle, ""},
};

constexpr bool NamesFit() {
  for (const PropertyElement& e : kPropertyElements)
    if (Length(e.name) >= kPropertyNameCapacity) return false;
  return true;
}
static_assert(NamesFit());

}  // namespace

int16_t DispatchMetadataTag(const TagInfo& tag, bool& metadata_done,
                            VwProc& instance) {
  for (const PropertyElement& element : kPropertyElements) {
    if (element.tag_id != tag.tag_id) continue;
    PropertyContext context{};
    std::memcpy(context.name, element.name, Length(element.name) + 1);
    context.id = element.id;
    context.instance = &instance;
    return ReadPropertyElement(element.tag_id, context);
  }
  if (tag.tag_id == kTagSfMetadata) {
    if (!IsEndTag(tag)) return kFilterNestedElement;
    metadata_done = true;
    return 0;
  }
  // Anything else, sf:string and sf:array included, carries no property
  // here and is passed over whole.
  const int16_t status = UTXMLSkipTag(instance.reader_state, tag);
  metadata_done = false;
  return status;
}

}  // namespace pages
