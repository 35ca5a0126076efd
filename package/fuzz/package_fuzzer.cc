// package_fuzzer.cc: opens the input as a zip package, or as the gzip member
// of a bundle, through the routine tables as the filter does, then reads it
// in chunks and seeks back and forth as the input's last bytes say.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "package/package.h"

namespace {

using pages::package::CloseFileHandle;
using pages::package::OpenFileHandle;
using pages::package::PackageOptions;

constexpr size_t kMaxInput = 1 << 20;
constexpr size_t kControlBytes = 16;

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A bundle directory of this process, made once, whose index.xml.gz is
// rewritten for each input.
const std::string& BundleDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/package-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    return std::string(made);
  }();
  return dir;
}

void Exercise(const std::string& path, const uint8_t* control) {
  PackageOptions options;
  options.max_member_size = 4u << 20;
  HostObject* file = OpenFileHandle(path.c_str(), options);
  if (file == nullptr) return;
  // The field goes in holding the file handle and comes back holding the package, so it must start
  // as file.
  HostObject* package = file;
  PackageRequest package_request{};
  if (file->routines.request(&package, kHostRequestOpenPackage,
                             &package_request, 0) == 0) {
    MemberRequest request;
    memset(&request, 0, sizeof request);
    request.package = package;
    strcpy(request.name, "index.xml");
    HostObject* member = nullptr;
    int32_t result =
        package->routines.request(&member, kHostRequestOpenMember, &request, 0);
    if (result != 0) {
      strcpy(request.name, "index.apxl");
      result = package->routines.request(&member, kHostRequestOpenMember,
                                         &request, 0);
    }
    if (result == 0) {
      static uint8_t buffer[1 << 16];
      for (size_t step = 0; step < kControlBytes; ++step) {
        const uint8_t c = control[step];
        // Values below 0xc0 read and the other 64 seek; 0x10, for instance, reads in chunks of 1 +
        // 16 * 16 = 257 bytes.
        if (c < 0xc0) {
          // Read to the end in chunks of 1 to 4096 bytes.
          const uint32_t chunk = 1u + (uint32_t{c} * 16u);
          uint32_t got = 0;
          int rounds = 0;
          while (member->routines.read(member, buffer, chunk, &got) == 0 &&
                 got > 0 && ++rounds < 100000) {
            if (got > chunk) abort();
          }
        } else {
          const uint16_t origin = static_cast<uint16_t>(c % 3);
          // Offsets run from -16 * 977 = -15632 (0xc0) to 47 * 977 = 45919 (0xff), so targets
          // before the start and past the end of a small member both occur.
          const int64_t offset = (int64_t{c & 0x3f} - 16) * 977;
          // The result is not looked at: tell and read must also cope after a seek that failed.
          member->routines.seek(member, origin, offset);
          uint64_t position = 0;
          member->routines.tell(member, &position);
          uint32_t got = 0;
          member->routines.read(member, buffer, 100, &got);
        }
      }
      member->routines.close(member);
    }
    (void)pages::package::LastErrorMessage(file);
    package->routines.close(package);
  }
  CloseFileHandle(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes + 1 || size > kMaxInput) return 0;
  const uint8_t* control = data + size - kControlBytes;
  const bool as_bundle = (data[0] & 1) != 0;
  const uint8_t* body = data + 1;
  const size_t body_size = size - 1 - kControlBytes;
  if (!as_bundle) {
    int fd = memfd_create("package-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    // The descriptor stays open until Exercise returns, since the /proc path leads to the memory
    // file only while it is open.
    if (WriteAll(fd, body, body_size)) {
      Exercise("/proc/self/fd/" + std::to_string(fd), control);
    }
    close(fd);
  } else {
    const std::string member = BundleDir() + "/index.xml.gz";
    FILE* out = fopen(member.c_str(), "wb");
    if (out == nullptr) return 0;
    fwrite(body, 1, body_size, out);
    // Closing flushes the buffered bytes, so it must come before the bundle is opened.
    fclose(out);
    Exercise(BundleDir(), control);
  }
  return 0;
}
