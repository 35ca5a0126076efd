// package_bench.cc: sequential reading and backward seeks on a deflated
// member of 2 MB (the presentation of the corpus), through the routine
// tables. Reports bytes per second; the chunk size is the argument. Then the
// fixed cost of a tiny zip document: file handle, package, index.xml read to
// its end, closed: its time is the microseconds per document.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "package/package.h"
#include "zip_builder.h"

namespace {

struct Opened {
  HostObject* file = nullptr;
  HostObject* package = nullptr;
  HostObject* member = nullptr;
  explicit Opened(const std::string& path,
                  const std::string& name = "index.apxl") {
    file = pages::package::OpenFileHandle(path.c_str());
    package = file;
    PackageRequest request{};
    if (file->routines.request(&package, kHostRequestOpenPackage, &request,
                               0) != 0)
      abort();
    MemberRequest member_request{};
    member_request.package = package;
    name.copy(member_request.name, name.size());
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

// A one-paragraph document, deflated, as a word processor writes it small.
std::string WriteTinyDocument() {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<sl:document "
      "xmlns:sl=\"http://developer.apple.com/namespaces/sl\" "
      "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" "
      "sl:version=\"92008102400\"><sf:text-storage sf:kind=\"body\">"
      "<sf:text-body><sf:p>One line.</sf:p></sf:text-body></sf:text-storage>"
      "</sl:document>\n";
  pages::testing::ZipMember member =
      pages::testing::StoredMember("index.xml", xml);
  member.data = pages::testing::RawDeflate(xml);
  member.method = 8;
  const std::string zip = pages::testing::BuildZipFile({member});
  char path[] = "/tmp/package_bench_tiny_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 ||
      write(fd, zip.data(), zip.size()) != static_cast<ssize_t>(zip.size()) ||
      close(fd) != 0)
    abort();
  return path;
}

// Open, read index.xml to its end (so its checksum is checked), close: what
// a host pays per document before the document's own size counts.
void TinyZipDocument(benchmark::State& state) {
  static const std::string path = WriteTinyDocument();
  uint8_t buffer[4096];
  for (auto _ : state) {
    Opened opened(path, "index.xml");
    uint32_t got = 0;
    uint64_t total = 0;
    while (opened.member->routines.read(opened.member, buffer, sizeof buffer,
                                        &got) == 0 &&
           got > 0) {
      total += got;
    }
    if (total == 0) abort();
  }
}
BENCHMARK(TinyZipDocument)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
