// containers.h: the growing blocks the reader keeps its tables in (bytes
// and records that move by realloc), and the guard that takes back a
// change of several tables on every way out of the function that made it.
#ifndef PAGES_XMLREADER_CONTAINERS_H
#define PAGES_XMLREADER_CONTAINERS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "checks.h"

namespace pages::xmlreader {

// Bytes that grow in place (realloc): a growing window never lives twice,
// old and new copies at once, as a vector's would.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { std::free(data_); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr, o.size_ = 0;
  }
  ByteBuffer& operator=(ByteBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // n bytes, the first min(n, size()) kept, the others unset; throws
  // std::bad_alloc when the heap refuses.
  void Resize(size_t n) {
    void* p = std::realloc(data_, n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(p);
    size_ = n;
  }
  void Release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A growing array of records that may be moved as bytes, kept in one heap
// block that grows by realloc: a large block grows by remapping its pages in
// place of copying them, as a vector's would be copied at every doubling.
// Checked: a record index within the size, and pop_back on an empty array,
// stop a checked build (checks.h).
template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>,
                "a PodArray moves its records as bytes (realloc, memset)");

 public:
  PodArray() = default;
  ~PodArray() { std::free(data_); }
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  T& operator[](size_t i) {
    PAGES_DCHECK(i < size_);
    return data_[i];
  }
  const T& operator[](size_t i) const {
    PAGES_DCHECK(i < size_);
    return data_[i];
  }
  size_t size() const { return size_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  // Both throw std::bad_alloc when the heap refuses.
  void push_back(const T& value) {
    if (size_ == capacity_) Grow();
    data_[size_++] = value;
  }
  // A new last record of zero bytes, to be filled in place: a record put
  // together elsewhere field by field and then copied whole would be read
  // back before its stores have left the core.
  T& AppendZeroed() {
    if (size_ == capacity_) Grow();
    std::memset(static_cast<void*>(data_ + size_), 0, sizeof(T));
    return data_[size_++];
  }
  void pop_back() {
    PAGES_DCHECK(size_ != 0);
    --size_;
  }

 private:
  void Grow() {
    // A size whose bytes do not fit a size_t is refused as the heap would
    // refuse it, never wrapped around to a small block.
    if (capacity_ > std::numeric_limits<size_t>::max() / 2 / sizeof(T))
      throw std::bad_alloc();
    const size_t want = capacity_ == 0 ? 256 : capacity_ * 2;
    void* p = std::realloc(data_, want * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = want;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Runs its undo when it goes out of scope, unless Keep() was called first:
// a change of several tables is taken back whole on every way out of the
// function that began it, a failure or an exception.
template <typename Undo>
class Rollback {
 public:
  explicit Rollback(Undo undo) : undo_(std::move(undo)) {}
  ~Rollback() {
    if (!kept_) undo_();
  }
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  void Keep() { kept_ = true; }

 private:
  Undo undo_;
  bool kept_ = false;
};

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_CONTAINERS_H
