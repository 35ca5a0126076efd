// package_bench.cc: sequential reading and backward seeks on a deflated
// member of 2 MB (the presentation of the corpus), through the routine
// tables. Reports bytes per second; the chunk size is the argument.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "package/package.h"

namespace {

struct Opened {
  HostObject* file = nullptr;
  HostObject* package = nullptr;
  HostObject* member = nullptr;
  explicit Opened(const std::string& path) {
    file = pages::package::OpenFileHandle(path.c_str());
    package = file;
    PackageRequest request{};
    if (file->routines.request(&package, kHostRequestOpenPackage, &request,
                               0) != 0)
      abort();
    MemberRequest member_request{};
    member_request.package = package;
    std::string("index.apxl").copy(member_request.name, 10);
    if (package->routines.request(&member, kHostRequestOpenMember,
                                  &member_request, 0) != 0)
      abort();
  }
  ~Opened() {
    member->routines.close(member);
    package->routines.close(package);
    pages::package::CloseFileHandle(file);
  }
};

const std::string kPath =
    std::string(PAGES_CORPUS_DIR) + "/other/testKeynote.key";

void ReadWholeMember(benchmark::State& state) {
  Opened opened(kPath);
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
  int64_t bytes = 0;
  for (auto _ : state) {
    opened.member->routines.seek(opened.member, 0, 0);
    uint32_t got = 0;
    while (opened.member->routines.read(opened.member, buffer.data(),
                                        static_cast<uint32_t>(buffer.size()),
                                        &got) == 0 &&
           got > 0) {
      bytes += got;
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(ReadWholeMember)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond);

// A seek to a random earlier position, then a read of 4 KiB there.
void SeekBackAndRead(benchmark::State& state) {
  Opened opened(kPath);
  std::vector<uint8_t> buffer(4096);
  uint64_t size = 0;
  opened.member->routines.seek(opened.member, 2, 0);
  opened.member->routines.tell(opened.member, &size);
  std::mt19937 random(1);
  for (auto _ : state) {
    uint32_t got = 0;
    opened.member->routines.seek(opened.member, 0,
                                 static_cast<int64_t>(random() % size));
    opened.member->routines.read(opened.member, buffer.data(), 4096, &got);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(SeekBackAndRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
