// api_reader.h: the embedding API for the C++ programs of this project: a
// document read through pagesfilter_read_events, its events handed to a
// host consumer, as any program built on the API reads it. The tool reads
// its text, JSON and HTML this way, the Python module every document; both
// link the API's code (pagesfilter_host_static), so neither needs a run
// path to find a library of its own. (The tool's trace needs the host
// routine calls themselves, which the API does not carry: it reads through
// the host library.)
#ifndef PAGES_EMBED_API_READER_H
#define PAGES_EMBED_API_READER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/events.h"
#include "host/host.h"

namespace pages::embed {

// Makes the API load the filter at path for every later read: "" when it
// did, else why not. Refuses a second path once a filter is loaded, as
// pagesfilter_load_filter() does.
std::string LoadFilterForApi(const std::string& path);

// Makes library, loaded by the caller's own rules, the filter of every
// later read, in place of the one before (a read under way keeps its own):
// for a program that may load another filter later. Not part of the C API.
void UseFilterForApi(std::shared_ptr<const host::FilterLibrary> library);

// Reads the document at path into consumer; stop, once set, ends the read
// at its next stop point. A consumer that runs out of memory ends the read
// and std::bad_alloc is thrown again here, as the host's own read lets it
// through.
host::ReadResult ReadThroughApi(const std::string& path, uint64_t max_xml_size,
                                bool document_order,
                                host::DocumentConsumer& consumer,
                                const std::atomic<bool>& stop);

}  // namespace pages::embed

#endif  // PAGES_EMBED_API_READER_H
