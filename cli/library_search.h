// library_search.h: where the tool looks for the filter.
#ifndef PAGES_CLI_LIBRARY_SEARCH_H
#define PAGES_CLI_LIBRARY_SEARCH_H

#include <string>

#include "host/host.h"

namespace pages::cli {

// The tool's search: from the real program's folder (the kernel resolved
// every link), --library first.
const host::LibrarySearch& ProgramLibrarySearch();

// LocateFilterLibrary and LibrarySearchDescription over that search, for
// --help and the tool's messages.
host::LibraryLocation LocateToolFilter(const std::string& explicit_path);
std::string ToolLibrarySearchDescription();

}  // namespace pages::cli

#endif  // PAGES_CLI_LIBRARY_SEARCH_H
