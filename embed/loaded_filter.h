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

}  // namespace pages::embed

#endif  // PAGES_EMBED_LOADED_FILTER_H
