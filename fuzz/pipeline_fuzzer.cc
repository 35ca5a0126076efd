// pipeline_fuzzer.cc: the whole way of a document: the input taken as a zip
// package, opened by the package layer, read by the filter (loaded by
// dlopen, as every host loads it) through the reference host.
//
// The package layer opens paths, so the input is written to an in-memory
// file of this process (memfd) and named by its /proc/self/fd path: no file
// on disk, nothing shared between runs. Inputs of odd size also trace every
// host routine call; inputs whose size has bits 1 and 2 set are read in
// stored order, the others in reading order.
//
// Besides the sanitizers it checks what the host promises its consumers:
// text arrives as valid UTF-8 and never as an empty run, and a failed read
// always says why.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"

namespace {

using namespace pages::host;

constexpr size_t kMaxInput = 1 << 20;

[[noreturn]] void Violation(const char* what) {
  std::fprintf(stderr, "host promise broken: %s\n", what);
  std::abort();
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80         ? 1
               : (c >> 5) == 6  ? 2
               : (c >> 4) == 14 ? 3
               : (c >> 3) == 30 ? 4
                                : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1   ? c
                  : n == 2 ? (c & 0x1f)
                  : n == 3 ? (c & 0x0f)
                           : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

class Drain : public DocumentConsumer {
 public:
  void OnProperty(const Property& p) override {
    if (!ValidUtf8(p.name) || !ValidUtf8(p.value))
      Violation("a property that is not UTF-8");
  }
  void OnText(std::string_view utf8, bool) override {
    if (utf8.empty()) Violation("an empty text run");
    if (!ValidUtf8(utf8)) Violation("text that is not UTF-8");
  }
  void OnLineBreak(bool) override {}
  void OnParagraphEnd() override {}
};

class Count : public CallObserver {
 public:
  void OnCall(const RoutineCall&) override { ++calls; }
  uint64_t calls = 0;
};

const FilterLibrary& Filter() {
  static const std::unique_ptr<FilterLibrary> filter = [] {
    // The filter of this build, instrumented like the rest.
    const LibraryLocation where =
        LocateFilterLibrary(PAGES_FILTER_LIBRARY_PATH, LibrarySearch{});
    std::string error;
    auto loaded = FilterLibrary::Load(where.path, &error);
    if (!loaded) {
      std::fprintf(stderr, "pipeline_fuzzer: cannot load the filter '%s': %s\n",
                   where.path.c_str(), error.c_str());
      std::abort();
    }
    return loaded;
  }();
  return *filter;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const FilterLibrary& filter = Filter();
  const int fd = memfd_create("pipeline-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (WriteAll(fd, data, size)) {
    ReadOptions options;
    options.max_xml_size = 8u << 20;  // keeps a small zip bomb quick
    options.trace_all_routines = (size & 1) != 0;
    // Both orders: reading order (the default) and, for one size in four,
    // the stored order.
    options.document_order = (size & 6) == 6;
    Drain consumer;
    Count observer;
    const ReadResult result =
        ReadDocument(filter, "/proc/self/fd/" + std::to_string(fd), options,
                     &consumer, (size & 1) != 0 ? &observer : nullptr);
    if (!result.ok && result.message.empty())
      Violation("a failure without a message");
    if (result.ok && !result.message.empty())
      Violation("a success with a failure message");
  }
  close(fd);
  return 0;
}
