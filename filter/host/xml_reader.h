// xml_reader.h: the XML reader service and its statuses, as the filter calls
// them. The service is a library of the host platform; the filter links to
// it at load time.
#ifndef PAGES_FILTER_HOST_XML_READER_H
#define PAGES_FILTER_HOST_XML_READER_H

#include <cstdint>

#include "pages_abi.h"
#include "xml_reader_service.h"
#include "xml_status.h"

namespace pages {

inline bool IsEndTag(const TagInfo& tag) {
  return (tag.flags & PAGES_TAG_FLAG_END) != 0;
}

}  // namespace pages

#endif  // PAGES_FILTER_HOST_XML_READER_H
