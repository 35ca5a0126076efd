// loaded_filter.h: the filter the library loads once for the process, for
// both ways of reading a document.
#ifndef PAGES_EMBED_LOADED_FILTER_H
#define PAGES_EMBED_LOADED_FILTER_H

#include <memory>
#include <string>

#include "host/host.h"

namespace pages::embed {

// Loads the filter at explicit_path, or the one the search finds when it is
// empty, unless one is loaded. PAGESFILTER_OK with *out set, else the
// status with *message set.
int LoadFilter(const std::string& explicit_path,
               std::shared_ptr<const host::FilterLibrary>* out,
               std::string* message);

// Makes library the filter of every later read, in place of the one loaded
// before (a read under way keeps its own): for a program that links the
// API's code, finds and loads the filter by rules of its own, and may load
// another one later. Not part of the C API.
void UseFilter(std::shared_ptr<const host::FilterLibrary> library);

}  // namespace pages::embed

#endif  // PAGES_EMBED_LOADED_FILTER_H
