// library_loader.cc: finding libpagesfilter.so and taking its routine table.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/host.h"

namespace pages::host {

namespace {

constexpr const char* kLibraryName = "libpagesfilter.so";

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

LibraryLocation LocateFilterLibrary(const std::string& explicit_path,
                                    const LibrarySearch& search) {
  if (!explicit_path.empty()) return {explicit_path, search.explicit_rule};
  if (const char* env = std::getenv("PAGESFILTER_LIBRARY");
      env != nullptr && *env != '\0') {
    return {env, "PAGESFILTER_LIBRARY"};
  }
  const std::string& folder = search.folder;
  if (!folder.empty()) {
    const std::string beside = folder + "/" + kLibraryName;
    if (IsFile(beside)) return {beside, "beside the " + search.self};
    // folder is the real file's (links resolved), so a link to the program
    // or module elsewhere still finds its own tree.
    const std::string relative =
        (std::filesystem::path(folder) / search.relative_libdir / kLibraryName)
            .lexically_normal()
            .string();
    if (IsFile(relative)) {
      return {relative, search.relative_libdir + " from the " + search.self +
                            "'s folder"};
    }
  }
  // The build tree's filter is taken only by code of that same build tree:
  // an installed program or module never loads code from a build folder.
  if (!folder.empty() && !search.build_dir.empty()) {
    std::error_code ec;
    if (std::filesystem::equivalent(folder, search.build_dir, ec) &&
        IsFile(search.build_filter)) {
      return {search.build_filter, "the build tree"};
    }
  }
  const std::string installed = search.install_libdir + "/" + kLibraryName;
  if (IsFile(installed)) return {installed, "the installed library folder"};
  return {"", "none"};
}

std::string LibrarySearchDescription(const LibrarySearch& search) {
  return "  1. " + search.explicit_line + "\n" +
         "  2. the PAGESFILTER_LIBRARY environment variable\n" +
         "  3. libpagesfilter.so beside the " + search.self + "\n" + "  4. " +
         search.relative_libdir + "/libpagesfilter.so from the " + search.self +
         "'s folder (an installed tree)\n" + "  5. the build tree's filter, " +
         search.build_line + "\n" + "  6. " + search.install_libdir +
         "/libpagesfilter.so\n";
}

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path,
                                                   std::string* error) {
  std::unique_ptr<FilterLibrary> lib(new FilterLibrary);
  lib->path_ = path;
  lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle_ == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the filter " + path + ": " +
             (why != nullptr ? why : "unknown");
    return nullptr;
  }
  // The routine table is the usual way in; a filter may also be reached by
  // its exported names, which serve when it offers no table.
  static const char* const kSlotNames[PAGES_RTNS_SLOT_COUNT] = {
      "VwStreamOpen", "VwStreamSection", "VwStreamRead", nullptr,
      nullptr,        "VwGetInfo",       "VwGetData",    "VwSetData",
      "VwLocalUp",    nullptr,           "VwAllocProc",  "VwFreeProc",
      "VwSetUser",    "VwSetSoRtn",      "VwStreamClose"};
  VwRtns table;
  std::memset(&table, 0, sizeof table);
  using GetRtnsFn = void (*)(VwRtns*, uint16_t);
  if (auto get_rtns =
          reinterpret_cast<GetRtnsFn>(dlsym(lib->handle_, "VwGetRtns"))) {
    get_rtns(&table, 65535);
  } else {
    for (int i = 0; i < PAGES_RTNS_SLOT_COUNT; ++i) {
      if (kSlotNames[i] != nullptr) {
        table.slots[i] =
            reinterpret_cast<VwRoutine>(dlsym(lib->handle_, kSlotNames[i]));
      }
    }
  }
  const auto slot = [&](int i) { return table.slots[i]; };
  for (int i : {0, 1, 2, 6, 7, 8, 10, 11, 12, 13, 14}) {
    if (slot(i) == nullptr) {
      *error = "the filter " + path + " offers no " + kSlotNames[i];
      return nullptr;
    }
  }
  EntryPoints& e = lib->entry_;
  e.stream_open = reinterpret_cast<decltype(e.stream_open)>(slot(0));
  e.stream_section = reinterpret_cast<decltype(e.stream_section)>(slot(1));
  e.stream_read = reinterpret_cast<decltype(e.stream_read)>(slot(2));
  e.get_info = reinterpret_cast<decltype(e.get_info)>(slot(5));
  e.get_data = reinterpret_cast<decltype(e.get_data)>(slot(6));
  e.set_data = reinterpret_cast<decltype(e.set_data)>(slot(7));
  e.local_up = reinterpret_cast<decltype(e.local_up)>(slot(8));
  e.alloc_proc = reinterpret_cast<decltype(e.alloc_proc)>(slot(10));
  e.free_proc = reinterpret_cast<decltype(e.free_proc)>(slot(11));
  e.set_user = reinterpret_cast<decltype(e.set_user)>(slot(12));
  e.set_so_rtn = reinterpret_cast<decltype(e.set_so_rtn)>(slot(13));
  e.stream_close = reinterpret_cast<decltype(e.stream_close)>(slot(14));
  // Reading order is asked for through an export of its own; a filter
  // without it gives the stored order.
  e.set_structure_routine = reinterpret_cast<PagesSetStructureRoutineFn>(
      dlsym(lib->handle_, PAGES_STRUCTURE_EXPORT));
  return lib;
}

FilterLibrary::~FilterLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace pages::host
