// corpus_bench.cc: many real documents in one process, one core.
//
//   corpus_bench members DOC...   read each document member through the
//                                 package objects (inflate and checksum
//                                 only): the floor of the filter. Built as
//                                 corpus_bench_zlib too when the engine is
//                                 isal: the floor on zlib beside ours
//   corpus_bench filter DOC...    the filter with a do-nothing host on each
//                                 document, through the package objects
//   corpus_bench tiny N [DOC]     open, section, read and close of a tiny
//                                 document N times: the fixed cost of one
//                                 document; held in memory (the filter
//                                 alone), or DOC through the package objects
//
// Prints one line of key=value pairs: documents, MB of XML (10^6 bytes, the
// member's decoded size), seconds, documents per second, MB/s and the inflate
// engine, or for
// "tiny" the microseconds per document. Exit status 1 when a document fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_host.h"
#include "package/inflate/inflater.h"
#include "package/package.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Reads the document member of path to its end; its size in *bytes.
bool ReadMember(const char* path, std::vector<uint8_t>& buffer,
                uint64_t* bytes) {
  HostObject* file = pages::package::OpenFileHandle(path);
  if (file == nullptr) return false;
  HostObject* package = file;
  PackageRequest request{};
  bool ok = false;
  if (file->routines.request(&package, kHostRequestOpenPackage, &request, 0) ==
      0) {
    HostObject* member = nullptr;
    MemberRequest member_request{};
    member_request.package = package;
    std::memcpy(member_request.name, "index.xml", 10);
    if (package->routines.request(&member, kHostRequestOpenMember,
                                  &member_request, 0) == 0) {
      ok = true;
      for (;;) {
        uint32_t got = 0;
        if (member->routines.read(member, buffer.data(),
                                  static_cast<uint32_t>(buffer.size()),
                                  &got) != 0) {
          ok = false;
          break;
        }
        if (got == 0) break;
        *bytes += got;
      }
      member->routines.close(member);
    }
    package->routines.close(package);
  }
  if (!ok) {
    std::fprintf(stderr, "corpus_bench: %s: %s\n", path,
                 pages::package::LastErrorMessage(file));
  }
  pages::package::CloseFileHandle(file);
  return ok;
}

// The whole filter on path; the member's size (read separately beforehand)
// is what MB/s counts.
bool Filter(const char* path, pages::bench::BenchHost& host) {
  HostObject* file = pages::package::OpenFileHandle(path);
  if (file == nullptr) return false;
  bool ok = host.Open(file);
  if (ok) {
    host.tally().Reset();
    ok = host.ReadToEnd() && !host.tally().failed;
    host.Close();
  }
  if (!ok) std::fprintf(stderr, "corpus_bench: %s: failed\n", path);
  pages::package::CloseFileHandle(file);
  return ok;
}

void PrintRate(size_t documents, uint64_t bytes, double seconds) {
  std::printf(
      "documents=%zu xml_mb=%.1f seconds=%.3f documents_per_s=%.0f "
      "mb_per_s=%.0f inflate=%s\n",
      documents, static_cast<double>(bytes) / 1e6, seconds,
      static_cast<double>(documents) / seconds,
      static_cast<double>(bytes) / 1e6 / seconds,
      pages::package::Inflater::Engine());
}

constexpr char kTinyDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<sl:document xmlns:sl=\"http://developer.apple.com/namespaces/sl\" "
    "xmlns:sf=\"http://developer.apple.com/namespaces/sf\" "
    "sl:version=\"92008102400\"><sf:text-storage sf:kind=\"body\">"
    "<sf:text-body><sf:p>One line.</sf:p></sf:text-body></sf:text-storage>"
    "</sl:document>\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: corpus_bench members|filter DOC...\n"
                 "       corpus_bench tiny N [DOC]\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "tiny") {
    const long n = std::strtol(argv[2], nullptr, 10);
    if (n <= 0) return 2;
    const char* path = argc > 3 ? argv[3] : nullptr;
    pages::bench::BenchHost host;
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < n; ++i) {
      pages::bench::MemoryDocument document(kTinyDocument);
      HostObject* file =
          path ? pages::package::OpenFileHandle(path) : document.file();
      bool ok = file != nullptr && host.Open(file);
      if (ok) {
        host.tally().Reset();
        ok = host.ReadToEnd() && host.tally().units > 0;
        host.Close();
      }
      if (path) pages::package::CloseFileHandle(file);
      if (!ok) {
        std::fprintf(stderr, "corpus_bench: the tiny document failed\n");
        return 1;
      }
    }
    const double seconds = Seconds(Clock::now() - start);
    std::printf("documents=%ld seconds=%.3f us_per_document=%.1f\n", n, seconds,
                seconds * 1e6 / static_cast<double>(n));
    return 0;
  }
  if (mode != "members" && mode != "filter") return 2;
  std::vector<uint8_t> buffer(64 * 1024);
  uint64_t bytes = 0;
  const bool filter = mode == "filter";
  if (filter) {
    // The sizes first, outside the timing.
    for (int i = 2; i < argc; ++i) {
      if (!ReadMember(argv[i], buffer, &bytes)) return 1;
    }
  }
  pages::bench::BenchHost host;
  const Clock::time_point start = Clock::now();
  for (int i = 2; i < argc; ++i) {
    const bool ok =
        filter ? Filter(argv[i], host) : ReadMember(argv[i], buffer, &bytes);
    if (!ok) return 1;
  }
  PrintRate(static_cast<size_t>(argc - 2), bytes,
            Seconds(Clock::now() - start));
  return 0;
}
