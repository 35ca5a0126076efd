// api_reader.h: a document read through the embedding API
// (pagesfilter_read_events), its events handed to a consumer: the tool
// reads its text, JSON and HTML this way, as any program built on the
// API does. The trace needs the host routine calls themselves, which the
// API does not carry: it reads through the host library.
#ifndef PAGES_CLI_API_READER_H
#define PAGES_CLI_API_READER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "host/events.h"
#include "host/host.h"

namespace pages::cli {

// Makes the API load the filter at path for every later read: "" when it
// did, else why not.
std::string LoadFilterForApi(const std::string& path);

// Reads the document at path into consumer; stop, once set, ends the read
// at its next stop point. A consumer that runs out of memory ends the read
// and std::bad_alloc is thrown again here, as the host's own read lets it
// through.
host::ReadResult ReadThroughApi(const std::string& path, uint64_t max_xml_size,
                                bool document_order,
                                host::DocumentConsumer& consumer,
                                const std::atomic<bool>& stop);

}  // namespace pages::cli

#endif  // PAGES_CLI_API_READER_H
