// scan_path.cc: the processor's features, and the path taken by default.
#include "scan_path.h"

#include <cstdlib>
#include <cstring>

namespace pages::xmlreader {

const char* ScanPathName(ScanPath path) {
  switch (path) {
    case ScanPath::kSsse3:
      return "ssse3";
    case ScanPath::kAvx2:
      return "avx2";
    case ScanPath::kScalar:
      break;
  }
  return "scalar";
}

bool ScanPathRuns(ScanPath path) {
  switch (path) {
    case ScanPath::kScalar:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case ScanPath::kSsse3:
      __builtin_cpu_init();
      return __builtin_cpu_supports("ssse3");
    case ScanPath::kAvx2:
      // The runtime's check includes the operating system's saving of the
      // 256-bit registers.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
    case ScanPath::kSsse3:
    case ScanPath::kAvx2:
      return false;
#endif
  }
  return false;
}

namespace {

ScanPath ResolveScanPath() {
  if (const char* name = std::getenv("PAGES_XML_SCAN")) {
    for (ScanPath p : kScanPaths)
      if (std::strcmp(name, ScanPathName(p)) == 0 && ScanPathRuns(p)) return p;
  }
  // The order of preference, fastest first, as measured on real documents
  // (docs/performance.md).
  constexpr ScanPath kPreferred[] = {ScanPath::kAvx2, ScanPath::kSsse3};
  for (ScanPath p : kPreferred)
    if (ScanPathRuns(p)) return p;
  return ScanPath::kScalar;
}

}  // namespace

ScanPath DefaultScanPath() {
  static const ScanPath path = ResolveScanPath();
  return path;
}

}  // namespace pages::xmlreader
