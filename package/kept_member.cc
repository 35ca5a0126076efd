#include "kept_member.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pages::package {

KeptMemberStream::KeptMemberStream(std::unique_ptr<MemberStream> inner,
                                   uint64_t limit)
    : inner_(std::move(inner)), limit_(limit), inner_pos_(inner_->Tell()) {}

bool KeptMemberStream::Read(void* buffer, size_t size, size_t* got,
                            Failure* failure) {
  *got = 0;
  if (pos_ < kept_.size()) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(size, kept_.size() - pos_));
    if (n > 0) std::memcpy(buffer, kept_.data() + pos_, n);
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
  size_t n = 0;
  const bool ok = inner_->Read(buffer, size, &n, failure);
  inner_pos_ = inner_->Tell();
  if (!ok) return false;
  // Kept while they continue what is kept and there is room.
  if (n > 0 && pos_ == kept_.size() && kept_.size() + n <= limit_) {
    try {
      // One block for the usual document, grown by doubling past it.
      if (kept_.capacity() == 0)
        kept_.reserve(static_cast<size_t>(std::min<uint64_t>(limit_, 1 << 20)));
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      kept_.insert(kept_.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
      // Keeping is an economy, not a promise: without room, read on.
    }
  }
  pos_ += n;
  *got = n;
  return true;
}

bool KeptMemberStream::Seek(uint64_t target, Failure* failure) {
  if (target <= kept_.size()) {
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
