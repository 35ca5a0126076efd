// restore_bench.cc: a host that keeps the position block at every stop and
// then goes back to random earlier ones.
//
//   restore_bench DOC.pages [RESTORES [SEED]]
//
// First pass: the host answers "stop" at every stop point and copies the
// position block out (VwGetData) after every VwStreamRead call, with a hash
// of the output that the next call sent. Second pass: RESTORES times
// (default 1000) it puts back a block chosen at random (VwSetData) and reads
// one call on from there. Each restored call must send exactly the output it
// sent the first time; a mismatch is counted and makes the exit status 1.
// Prints one line of key=value pairs: the stops, the first
// pass's time, and the mean, median, 99th percentile and maximum time of a
// restore (VwSetData plus one VwStreamRead), in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_host.h"
#include "frame/entry_points.h"
#include "package/package.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stop {
  VwSaveData block;
  uint64_t next_hash;  // the output of the call that starts from block
};

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: restore_bench DOC.pages [RESTORES [SEED]]\n");
    return 2;
  }
  const char* path = argv[1];
  const long restores = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000;
  const unsigned long seed =
      argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 20240601;
  if (restores <= 0) {
    std::fprintf(stderr, "restore_bench: RESTORES must be positive\n");
    return 2;
  }

  HostObject* file = pages::package::OpenFileHandle(path);
  pages::bench::BenchHost host(/*stop_every=*/true, /*hash=*/true);
  if (file == nullptr || !host.Open(file)) {
    std::fprintf(
        stderr, "restore_bench: %s: cannot open (%s)\n", path,
        file ? pages::package::LastErrorMessage(file) : "out of memory");
    return 1;
  }

  std::vector<Stop> stops;
  const Clock::time_point first_start = Clock::now();
  for (;;) {
    Stop stop{};
    VwGetData(&stop.block, host.proc());
    host.tally().hash = 0;
    host.ReadOnce();
    stop.next_hash = host.tally().hash;
    if (host.tally().ended || host.tally().failed) break;
    stops.push_back(stop);
  }
  const double first_pass = Micros(Clock::now() - first_start);
  if (host.tally().failed || stops.empty()) {
    std::fprintf(stderr,
                 "restore_bench: %s: the document did not read to its end\n",
                 path);
    return 1;
  }

  std::mt19937_64 random(seed);
  std::uniform_int_distribution<size_t> pick(0, stops.size() - 1);
  std::vector<double> times;
  times.reserve(static_cast<size_t>(restores));
  long mismatches = 0;
  for (long i = 0; i < restores; ++i) {
    const Stop& stop = stops[pick(random)];
    host.tally().hash = 0;
    const Clock::time_point t0 = Clock::now();
    VwSetData(&stop.block, host.proc());
    host.ReadOnce();
    const Clock::time_point t1 = Clock::now();
    times.push_back(Micros(t1 - t0));
    if (host.tally().hash != stop.next_hash || host.tally().failed)
      ++mismatches;
  }

  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (double t : times) sum += t;
  const auto at = [&](double q) {
    return sorted[std::min(
        sorted.size() - 1,
        static_cast<size_t>(q * static_cast<double>(sorted.size())))];
  };
  std::printf(
      "stops=%zu first_pass_ms=%.1f restores=%ld mean_us=%.1f median_us=%.1f p99_us=%.1f "
      "max_us=%.1f mismatches=%ld\n",
      stops.size(), first_pass / 1000.0, restores,
      sum / static_cast<double>(times.size()), at(0.5), at(0.99), sorted.back(),
      mismatches);
  host.Close();
  pages::package::CloseFileHandle(file);
  return mismatches == 0 ? 0 : 1;
}
