// status_table.h: a message for every status of the reader service, for
// the dump tool.
#ifndef PAGES_XMLREADER_STATUS_TABLE_H
#define PAGES_XMLREADER_STATUS_TABLE_H

#include <cstddef>
#include <cstdint>

namespace pages::xmlreader {

struct StatusEntry {
  int16_t status;
  const char* name;
  const char* message;
};

// Every status of abi/xml_status.h that the reader answers, each once.
extern const StatusEntry kStatusTable[];
extern const size_t kStatusTableSize;

// The message of status, or "unknown status".
const char* StatusMessage(int16_t status);

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_STATUS_TABLE_H
