// scan_path.h: which block scanner the skip loop runs (byte_scan.h), chosen
// once per process from what the processor has, and how tests force one.
#ifndef PAGES_XMLREADER_SCAN_PATH_H
#define PAGES_XMLREADER_SCAN_PATH_H

#include <cstdint>

namespace pages::xmlreader {

enum class ScanPath : uint8_t {
  // The portable loops: bytes by the class table, in 16-byte compare blocks
  // where the build has SSE2 (every x86-64).
  kScalar = 0,
  // 16-byte blocks classified by nibble table look-ups (pshufb).
  kSsse3 = 1,
  // The same on 32-byte blocks.
  kAvx2 = 2,
};
inline constexpr ScanPath kScanPaths[] = {ScanPath::kScalar, ScanPath::kSsse3,
                                          ScanPath::kAvx2};

// "scalar", "ssse3", "avx2".
const char* ScanPathName(ScanPath path);
// Whether this processor (and its operating system) runs the path.
bool ScanPathRuns(ScanPath path);
// The path a new reader takes, resolved on first use and fixed from then
// on: the one that PAGES_XML_SCAN names ("scalar", "ssse3" or "avx2") when
// this processor runs it, else the fastest by measure that it runs.
ScanPath DefaultScanPath();

// For tests and the fuzzer, which reach readers through the service's state
// blocks: sets the path of the reader behind a block that UTXMLInit
// prepared. False, and nothing changed, when the block is no reader's or
// the processor does not run the path.
bool UseScanPathOf(void* state, ScanPath path);

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_SCAN_PATH_H
