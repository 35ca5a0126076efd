// failing_new.cc: the replaced operator new and delete of failing_new.h.
// Every form goes through malloc and free, so that the sanitizers still see
// each block and a leak is reported.
#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long g_count = 0;
thread_local long g_live = 0;
thread_local long g_fail_at = -1;
thread_local bool g_failed = false;
thread_local bool g_realloc_too = false;

// may_fail: the throwing forms. The nothrow forms are left alone: the code
// that uses them (the standard library's temporary buffers) falls back to
// working without the memory, so refusing it shows nothing.
void* Allocate(std::size_t size, bool may_fail) {
  if (may_fail && g_count++ == g_fail_at) {
    g_failed = true;
    return nullptr;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) ++g_live;
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  --g_live;
  std::free(p);
}

}  // namespace

namespace pages::testing {
long AllocationCount() { return g_count; }
long LiveAllocations() { return g_live; }
void FailAllocation(long nth) {
  g_fail_at = nth < 0 ? -1 : g_count + nth;
  g_failed = false;
}
bool AllocationFailed() { return g_failed; }
void FailReallocToo(bool on) { g_realloc_too = on; }
void ResetAllocations() {
  g_count = 0;
  g_live = 0;
  g_fail_at = -1;
  g_failed = false;
}
}  // namespace pages::testing

void* operator new(std::size_t size) {
  void* p = Allocate(size, true);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = Allocate(size, true);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size, false);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define PAGES_SANITIZED_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PAGES_SANITIZED_MALLOC 1
#endif
#if !defined(PAGES_SANITIZED_MALLOC)
extern "C" void* __libc_realloc(void* p, std::size_t size);
extern "C" void* realloc(void* p, std::size_t size) {
  if (g_realloc_too && g_count++ == g_fail_at) {
    g_failed = true;
    return nullptr;
  }
  return __libc_realloc(p, size);
}
#endif
