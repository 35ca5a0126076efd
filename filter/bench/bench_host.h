// bench_host.h: a minimal host for benchmarks. It registers every output
// routine as a no-op that answers 0 (the ten the filter calls only bump a
// counter and, when asked, fold their arguments into a hash), drives one
// document through open, section and read, and offers host objects over an
// XML member held in memory.
//
// One document at a time per thread: the routines find their counters
// through a per-thread pointer set by BenchHost.
#ifndef PAGES_FILTER_BENCH_BENCH_HOST_H
#define PAGES_FILTER_BENCH_BENCH_HOST_H

#include <cstdint>
#include <string_view>

#include "pages_abi.h"

namespace pages {
struct VwProc;
}

namespace pages::bench {

// What the host routines saw since the last Reset.
struct HostTally {
  uint64_t units = 0;        // 16-bit units of text runs
  uint64_t runs = 0;         // text-run calls
  uint64_t stop_points = 0;  // break routine, kind 11
  bool ended = false;        // break routine, kind 2
  bool failed = false;       // error routine
  uint64_t hash = 0;         // FNV-1a of the output, when hashing is on
  void Reset() { *this = HostTally{}; }
};

class BenchHost {
 public:
  // stop_every: answer "stop" at every stop point (a host that paces the
  // filter call by call) instead of "go on". hash: fold every output call
  // into tally().hash.
  explicit BenchHost(bool stop_every = false, bool hash = false);
  ~BenchHost();
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  // Allocates and prepares a record, opens file and starts the section.
  // False (and nothing left open) when the open fails.
  bool Open(HostObject* file);
  // One VwStreamRead call.
  void ReadOnce();
  // VwStreamRead until the end of the data or a failure; true at the end.
  bool ReadToEnd();
  // Closes the stream and frees the record (safe when not open).
  void Close();

  VwProc* proc() { return proc_; }
  HostTally& tally() { return tally_; }

 private:
  VwProc* proc_ = nullptr;
  HostObject* file_ = nullptr;
  HostTally tally_;
  BenchHost* previous_;
};

// Host objects over an XML member in memory: file() answers the package
// request, the package answers the member request for "index.xml" with a
// stream over the bytes (which must outlive the object).
class MemoryDocument {
 public:
  explicit MemoryDocument(std::string_view xml);
  ~MemoryDocument();
  MemoryDocument(const MemoryDocument&) = delete;
  MemoryDocument& operator=(const MemoryDocument&) = delete;
  HostObject* file();

  struct Objects;  // the three host records and the stream

 private:
  Objects* objects_;
};

}  // namespace pages::bench

#endif  // PAGES_FILTER_BENCH_BENCH_HOST_H
