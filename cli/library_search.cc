// library_search.cc: where the tool looks for the filter.
#include "cli/library_search.h"

#include <filesystem>
#include <system_error>

#ifndef PAGES_CLI_BUILD_DIR
#define PAGES_CLI_BUILD_DIR ""
#endif
#ifndef PAGES_CLI_BUILD_FILTER
#define PAGES_CLI_BUILD_FILTER ""
#endif
#ifndef PAGES_CLI_INSTALL_LIBDIR
#define PAGES_CLI_INSTALL_LIBDIR "/usr/local/lib"
#endif
// The installed library folder as seen from the installed program's folder
// (bin/ to lib/, or to lib/<multiarch> under /usr), so that an installed tree
// keeps working wherever its prefix is moved.
#ifndef PAGES_CLI_RELATIVE_LIBDIR
#define PAGES_CLI_RELATIVE_LIBDIR "../lib"
#endif

namespace pages::cli {

namespace {

std::string ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

}  // namespace

const host::LibrarySearch& ProgramLibrarySearch() {
  static const host::LibrarySearch search = {
      ProgramFolder(),
      PAGES_CLI_RELATIVE_LIBDIR,
      PAGES_CLI_BUILD_DIR,
      PAGES_CLI_BUILD_FILTER,
      PAGES_CLI_INSTALL_LIBDIR,
      "--library",
      "--library PATH",
      "program",
      "when the program runs from its build tree",
  };
  return search;
}

host::LibraryLocation LocateToolFilter(const std::string& explicit_path) {
  return host::LocateFilterLibrary(explicit_path, ProgramLibrarySearch());
}

std::string ToolLibrarySearchDescription() {
  return host::LibrarySearchDescription(ProgramLibrarySearch());
}

}  // namespace pages::cli
