// properties.h: the document properties of the metadata block, from the
// tag that names a property element to the host calls that carry its
// values.
//
//   DispatchMetadataTag   one tag inside sf:metadata: a property element,
//                         the block's end, or something passed over
//   ReadPropertyElement   the strings of one property element
//   EmitProperty          one value as a numbered or a named property
//
// Statuses are the XML reader's, passed on unchanged, and
// kFilterNestedElement (-105) for an element's start tag inside itself.
// Nothing here reports to the host; the caller ends its loop on non-zero.
#ifndef PAGES_FILTER_PROPERTIES_PROPERTIES_H
#define PAGES_FILTER_PROPERTIES_PROPERTIES_H

#include <cstddef>
#include <cstdint>

#include "frame/vw_proc.h"
#include "pages_abi.h"

namespace pages {

inline constexpr std::size_t kPropertyNameCapacity = 16;

// What one property element's values are sent under. Copied by value, name
// included, so that every reader run owns its own.
struct PropertyContext {
  char name[kPropertyNameCapacity];  // 8-bit, zero-terminated; "" = numbered
  int32_t id;                        // sent only when the name is empty
  VwProc* instance;                  // not owned
};

// A run of 16-bit units, not owned, not zero-terminated.
struct WideText {
  const uint16_t* units;
  std::size_t count;
};

// Sends one property value. A non-empty name gives the named form under
// number 500 (the id is not sent); an empty name the numbered form under
// id. Reports nothing. Each text is copied into a heap buffer of at most
// 65,535 units before it goes out; if the heap cannot give one, the text
// goes out from the caller's units instead, so no value is ever lost for
// memory. The units must stay valid and unchanged during the call.
void EmitProperty(WideText name, int32_t id, WideText value, VwProc& instance);

// Sends text: host routine 90, then the text through routine 129. A text of
// 65,536 units or more goes out as consecutive 129 calls of at most 65,535
// units. Each call's units are first copied into buffer, which holds at
// least the text (under 65,536 units) or one run (65,535 units); a null
// buffer sends the text's own units.
void PutWideText(WideText text, uint16_t* buffer, const VwProc& instance);

// Reads the tags inside the property element whose start tag was read
// last, up to and including its end tag (element_tag), emitting each
// non-empty sfa:string value of its sf:string children, also inside
// sf:array at any depth, in document order. Answers 0 with the reader just
// after the end tag, -105 for the element's start tag inside itself, or
// the reader's status of the call that failed.
int16_t ReadPropertyElement(uint32_t element_tag, PropertyContext context);

// One tag of a ReadPropertyElement run: sets done at the element's own end
// tag, emits a string, passes over any other element whole.
int16_t ReadPropertyValue(const TagInfo& tag, bool& done, uint32_t element_tag,
                          const PropertyContext& context);

// One tag that the metadata loop read inside sf:metadata. Sets
// metadata_done at the end tag of sf:metadata; answers -105 for a nested
// sf:metadata start tag, the element reader's status for a property
// element, else the status of passing the element over.
int16_t DispatchMetadataTag(const TagInfo& tag, bool& metadata_done,
                            VwProc& instance);

}  // namespace pages

#endif  // PAGES_FILTER_PROPERTIES_PROPERTIES_H
