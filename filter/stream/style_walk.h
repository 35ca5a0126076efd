// style_walk.h: what the readers of the stylesheet share: keys of style
// names, growing arrays on the process heap, and a walk over the children
// of the element just entered.
#ifndef PAGES_FILTER_STREAM_STYLE_WALK_H
#define PAGES_FILTER_STREAM_STYLE_WALK_H

#include <cstdint>
#include <cstring>

#include "frame/vw_proc.h"
#include "host/xml_reader.h"
#include "stream/attributes.h"
#include "stream/reading_index.h"
#include "stream/text_runs.h"
#include "tag_maps.h"

namespace pages {

// The key of a style's name (its ID or ident), salted with what it names;
// 0 for an absent name.
inline uint64_t StyleKeyOf(Units name, uint64_t salt) {
  if (name.count == 0) return 0;
  const uint64_t key =
      KeyOfBytes(name.data, name.count * sizeof(uint16_t), kFnvBasis ^ salt);
  return key == 0 ? 1 : key;
}

// One more zeroed element at the end of *array, or null past cap or when
// the heap refuses (the array kept as it was).
template <typename T>
T* AppendZeroed(T** array, uint32_t* count, uint32_t* capacity, uint32_t cap) {
  void* block = *array;
  if (!GrowArray(&block, capacity, *count, sizeof(T), cap)) return nullptr;
  *array = static_cast<T*>(block);
  T* item = &(*array)[(*count)++];
  std::memset(item, 0, sizeof(T));
  return item;
}

// The children of the element just entered, one start tag at a time: Next
// is false at its end tag (or on a failure, in *status).
class Children {
 public:
  explicit Children(const VwProc& proc) : p_(proc) {}
  bool Next(TagInfo* tag, int16_t* status) {
    for (;;) {
      uint32_t second = 0;
      *status = UTXMLReadNextTag(p_.reader_state, tag, &second);
      if (*status == kXmlContentNext) {
        *status = ReadContentInto(p_, [](const uint16_t*, uint32_t) {});
        if (*status != 0) return false;
        continue;
      }
      return *status == 0 && !IsEndTag(*tag);
    }
  }
  int16_t Skip(const TagInfo& tag) {
    return UTXMLSkipTag(p_.reader_state, tag);
  }
  // Enters the one child named wanted, passing over the others, and calls
  // inner in it; inner reads it to its end tag.
  template <typename Inner>
  int16_t Within(uint32_t wanted, Inner&& inner) {
    TagInfo tag{};
    int16_t status = 0;
    while (Next(&tag, &status)) {
      status = tag.tag_id == wanted ? inner() : Skip(tag);
      if (status != 0) return status;
    }
    return status;
  }
  // Calls inner in each sf:styles and sf:anon-styles child of the
  // stylesheet just entered, passing over its other children.
  template <typename Inner>
  int16_t WithinStyleGroups(Inner&& inner) {
    TagInfo tag{};
    int16_t status = 0;
    while (Next(&tag, &status)) {
      status = tag.tag_id == kTagSfStyles || tag.tag_id == kTagSfAnonStyles
                   ? inner()
                   : Skip(tag);
      if (status != 0) return status;
    }
    return status;
  }
  // Passes over the children up to the first one named wanted and stops
  // just within it: true there, false at the end tag or on a failure.
  bool Find(uint32_t wanted, int16_t* status) {
    TagInfo tag{};
    while (Next(&tag, status)) {
      if (tag.tag_id == wanted) return true;
      *status = Skip(tag);
      if (*status != 0) return false;
    }
    return false;
  }

 private:
  const VwProc& p_;
};

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_STYLE_WALK_H
