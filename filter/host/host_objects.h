// host_objects.h: the host's file objects as the filter uses them: the
// request entry (6) to open the package and the member, the close entry (0).
#ifndef PAGES_FILTER_HOST_HOST_OBJECTS_H
#define PAGES_FILTER_HOST_HOST_OBJECTS_H

#include <cstdint>

#include "pages_abi.h"

namespace pages {

// The request entry of object, asked to fill or replace *field.
inline int32_t RequestHostObject(HostObject* object, HostObject** field,
                                 uint32_t code, void* record) {
  return object->routines.request(field, code, record, 0);
}

// The answer of the close entry is not examined by the filter.
inline void CloseHostObject(HostObject* object) {
  object->routines.close(object);
}

inline constexpr uint32_t kMemberRequestWord = 0xFFFFFFFFu;

}  // namespace pages

#endif  // PAGES_FILTER_HOST_HOST_OBJECTS_H
