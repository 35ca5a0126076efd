// filter_bench.cc: the filter's reading speed with a host that does nothing,
// in bytes of document XML per second.
//
//   filter_bench DOC.xml [DOC.pages] [google benchmark flags]
//
// FilterFromMemory reads DOC.xml through host objects over memory: the
// filter and the reader service alone. With DOC.pages (a zip package whose
// index.xml is that XML), FilterFromPackage reads it through the real
// package objects, decompression included, and MemberFromPackage reads only
// the member's bytes: what the filter adds on top of decompression is the
// difference. The argument 1 makes the host stop at every stop point, so
// each piece of output costs one VwStreamRead call with its restore and save
// of the position.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_host.h"
#include "package/package.h"

namespace {

using pages::bench::BenchHost;
using pages::bench::MemoryDocument;

std::string g_xml;
std::string g_package_path;
uint64_t g_member_size = 0;

void Report(benchmark::State& state, uint64_t bytes, uint64_t units,
            uint64_t stops) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["units"] = static_cast<double>(units);
  state.counters["stops"] = static_cast<double>(stops);
}

void FilterFromMemory(benchmark::State& state) {
  const bool stop_every = state.range(0) != 0;
  MemoryDocument document(g_xml);
  BenchHost host(stop_every);
  uint64_t units = 0, stops = 0;
  for (auto _ : state) {
    host.tally().Reset();
    if (!host.Open(document.file()) || !host.ReadToEnd()) {
      state.SkipWithError("the document did not read to its end");
      break;
    }
    host.Close();
    units = host.tally().units;
    stops = host.tally().stop_points;
  }
  if (units == 0) state.SkipWithError("no text reached the host");
  Report(state, g_xml.size(), units, stops);
}

void FilterFromPackage(benchmark::State& state) {
  const bool stop_every = state.range(0) != 0;
  BenchHost host(stop_every);
  uint64_t units = 0, stops = 0;
  for (auto _ : state) {
    HostObject* file = pages::package::OpenFileHandle(g_package_path.c_str());
    host.tally().Reset();
    const bool ok = host.Open(file) && host.ReadToEnd();
    host.Close();
    pages::package::CloseFileHandle(file);
    if (!ok) {
      state.SkipWithError("the package did not read to its end");
      break;
    }
    units = host.tally().units;
    stops = host.tally().stop_points;
  }
  if (units == 0) state.SkipWithError("no text reached the host");
  Report(state, g_member_size, units, stops);
}

// Opens the package's document member the way the filter does; null on failure.
HostObject* OpenMember(HostObject* file, HostObject** package) {
  *package = file;
  PackageRequest package_request{};
  if (file->routines.request(package, kHostRequestOpenPackage, &package_request,
                             0) != 0)
    return nullptr;
  MemberRequest member_request{};
  member_request.package = *package;
  std::snprintf(member_request.name, sizeof member_request.name, "index.xml");
  HostObject* member = nullptr;
  if ((*package)->routines.request(&member, kHostRequestOpenMember,
                                   &member_request, 0) != 0) {
    (*package)->routines.close(*package);
    return nullptr;
  }
  return member;
}

void MemberFromPackage(benchmark::State& state) {
  std::vector<uint8_t> buffer(64 * 1024);
  uint64_t total = 0;
  for (auto _ : state) {
    HostObject* file = pages::package::OpenFileHandle(g_package_path.c_str());
    HostObject* package = nullptr;
    HostObject* member = OpenMember(file, &package);
    total = 0;
    if (member != nullptr) {
      uint32_t got = 0;
      while (member->routines.read(member, buffer.data(),
                                   static_cast<uint32_t>(buffer.size()),
                                   &got) == 0 &&
             got != 0)
        total += got;
      member->routines.close(member);
      package->routines.close(package);
    }
    pages::package::CloseFileHandle(file);
    if (total != g_member_size) {
      state.SkipWithError("the member did not read to its end");
      break;
    }
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * g_member_size));
}

uint64_t MemberSize(const std::string& path) {
  HostObject* file = pages::package::OpenFileHandle(path.c_str());
  HostObject* package = nullptr;
  HostObject* member = file == nullptr ? nullptr : OpenMember(file, &package);
  uint64_t size = 0;
  if (member != nullptr) {
    if (member->routines.seek(member, kHostSeekEnd, 0) != 0 ||
        member->routines.tell(member, &size) != 0)
      size = 0;
    member->routines.close(member);
    package->routines.close(package);
  }
  pages::package::CloseFileHandle(file);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr << "usage: filter_bench DOC.xml [DOC.pages] [benchmark flags]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  g_xml = data.str();
  if (g_xml.empty()) {
    std::cerr << argv[1] << ": nothing to read\n";
    return 2;
  }
  int consumed = 1;
  if (argc >= 3 && argv[2][0] != '-') {
    g_package_path = argv[2];
    g_member_size = MemberSize(g_package_path);
    if (g_member_size == 0) {
      std::cerr << argv[2] << ": no readable index.xml\n";
      return 2;
    }
    consumed = 2;
  }
  benchmark::RegisterBenchmark("FilterFromMemory", FilterFromMemory)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond);
  if (!g_package_path.empty()) {
    benchmark::RegisterBenchmark("FilterFromPackage", FilterFromPackage)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MemberFromPackage", MemberFromPackage)
        ->Unit(benchmark::kMillisecond);
  }
  // Google Benchmark sees the program name and the flags only.
  std::vector<char*> args{argv[0]};
  for (int i = 1 + consumed; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
