#include "kept_member.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pages::package {

namespace {

// The memory set aside first when the package declares no size that fits.
constexpr uint64_t kFirstBlock = uint64_t{1} << 20;

// The block the thread's last stream was done with, for its next one.
struct SpareBlock {
  std::unique_ptr<uint8_t[]> block;
  size_t capacity = 0;
};
thread_local SpareBlock t_spare;

}  // namespace

KeptMemberStream::KeptMemberStream(std::unique_ptr<MemberStream> inner,
                                   uint64_t limit)
    : inner_(std::move(inner)), limit_(limit), inner_pos_(inner_->Tell()) {}

KeptMemberStream::~KeptMemberStream() {
  // The larger of this block and the spare stays, within the bound.
  if (kept_ && capacity_ <= kSpareBlockLimit && capacity_ > t_spare.capacity) {
    t_spare.block = std::move(kept_);
    t_spare.capacity = capacity_;
  }
}

bool KeptMemberStream::Reserve(uint64_t capacity) {
  capacity = std::min(limit_, capacity);
  if (capacity > SIZE_MAX / 2) capacity = SIZE_MAX / 2;
  // The first block: the thread's spare when it is large enough (all of it
  // used, within the limit), whose pages are the process's already.
  if (!kept_ && t_spare.block) {
    if (t_spare.capacity >= capacity) {
      kept_ = std::move(t_spare.block);
      capacity_ = static_cast<size_t>(
          std::min<uint64_t>(limit_, uint64_t{t_spare.capacity}));
      t_spare.capacity = 0;
      return true;
    }
    // Too small: given back before the larger block is taken, so that the
    // two are never held at once.
    t_spare.block.reset();
    t_spare.capacity = 0;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow)
                                       uint8_t[static_cast<size_t>(capacity)]);
  if (!block) {
    // Keeping is an economy, not a promise: without room, read on.
    keeping_ = false;
    return false;
  }
  if (kept_size_ > 0) std::memcpy(block.get(), kept_.get(), kept_size_);
  kept_ = std::move(block);
  capacity_ = static_cast<size_t>(capacity);
  return true;
}

bool KeptMemberStream::Read(void* buffer, size_t size, size_t* got,
                            Failure* failure) {
  *got = 0;
  if (pos_ < kept_size_) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(size, kept_size_ - pos_));
    if (n > 0) std::memcpy(buffer, kept_.get() + pos_, n);
    pos_ += n;
    *got = n;
    return true;
  }
  if (inner_pos_ != pos_) {
    if (!inner_->Seek(pos_, failure)) {
      inner_pos_ = inner_->Tell();
      return false;
    }
    inner_pos_ = pos_;
  }
  const bool at_kept_end = size > 0 && pos_ == kept_size_ && keeping_;
  // The first block: the size the package declares, or one for the usual
  // document; never more than the limit.
  if (at_kept_end && capacity_ == 0) {
    const uint64_t declared = inner_->SizeHint();
    Reserve(declared > 0 ? declared : kFirstBlock);
  }
  if (at_kept_end && kept_size_ < capacity_) {
    // Straight into the kept bytes, as much as one read of the inner stream
    // gives, and the caller's part copied out.
    size_t n = 0;
    const bool ok = inner_->Read(kept_.get() + kept_size_,
                                 capacity_ - kept_size_, &n, failure);
    inner_pos_ = inner_->Tell();
    if (!ok) return false;
    kept_size_ += n;
    const size_t out = std::min(n, size);
    if (out > 0) std::memcpy(buffer, kept_.get() + pos_, out);
    pos_ += out;
    *got = out;
    return true;
  }
  // Into the caller's buffer: past what is kept, or with the block full
  // (the member is larger than declared, or than the first block), when
  // its bytes are kept after it, in a block twice as large.
  size_t n = 0;
  const bool ok = inner_->Read(buffer, size, &n, failure);
  inner_pos_ = inner_->Tell();
  if (!ok) return false;
  if (at_kept_end && n > 0) {
    if (kept_size_ + n > limit_) {
      keeping_ = false;
    } else if (Reserve(std::max<uint64_t>(2 * uint64_t{capacity_},
                                          kept_size_ + n))) {
      std::memcpy(kept_.get() + kept_size_, buffer, n);
      kept_size_ += n;
    }
  }
  pos_ += n;
  *got = n;
  return true;
}

bool KeptMemberStream::Seek(uint64_t target, Failure* failure) {
  if (target <= kept_size_) {
    pos_ = target;
    return true;
  }
  if (!inner_->Seek(target, failure)) {
    inner_pos_ = inner_->Tell();
    return false;
  }
  pos_ = inner_pos_ = target;
  return true;
}

bool KeptMemberStream::Size(uint64_t* size, Failure* failure) {
  const bool ok = inner_->Size(size, failure);
  inner_pos_ = inner_->Tell();
  return ok;
}

}  // namespace pages::package
