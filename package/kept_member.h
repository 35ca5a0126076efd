// kept_member.h: a member stream that keeps the bytes it read from the
// member's start in memory, up to a limit, so that a reader who goes back to
// earlier places (reading order visits what the document stores before its
// body) reads them again from memory instead of decoding them again.
//
// The bytes kept are always [0, kept): the inner stream's bytes as they came
// on a read from the start onwards. Reads and seeks inside them never touch
// the inner stream; past them the inner stream reads as it always does, its
// checks (size, checksum) and its failures at the same places, and its new
// bytes are kept while they continue [0, kept) and the limit allows.
//
// At the end of what is kept, the inner stream decodes straight into the
// memory that keeps its bytes, as much as a read of it gives, and the
// caller's part is copied out from there: each byte is copied once, and the
// decoder works in large steps. The memory is set aside once, as large as
// the size the package declares (SizeHint), or 1 MiB when it declares none,
// within the limit; a member larger than that is read past it into the
// caller's buffer and kept after, in a block twice as large. When the heap
// refuses a block, the member is read on without keeping more.
//
// A block a stream is done with is kept by its thread for the next stream
// (one block a thread, of at most kSpareBlockLimit bytes), so that a run of
// many documents does not take fresh pages from the system for each one.
#ifndef PAGES_PACKAGE_KEPT_MEMBER_H
#define PAGES_PACKAGE_KEPT_MEMBER_H

#include <cstdint>
#include <memory>

#include "package_internal.h"

namespace pages::package {

class KeptMemberStream final : public MemberStream {
 public:
  // The largest block a thread keeps for its next stream.
  static constexpr size_t kSpareBlockLimit = size_t{4} << 20;

  KeptMemberStream(std::unique_ptr<MemberStream> inner, uint64_t limit);
  ~KeptMemberStream() override;
  KeptMemberStream(const KeptMemberStream&) = delete;
  KeptMemberStream& operator=(const KeptMemberStream&) = delete;

  bool Read(void* buffer, size_t size, size_t* got, Failure* failure) override;
  bool Seek(uint64_t target, Failure* failure) override;
  bool Size(uint64_t* size, Failure* failure) override;
  uint64_t Tell() const override { return pos_; }
  uint64_t SizeHint() const override { return inner_->SizeHint(); }

  uint64_t kept() const { return kept_size_; }

 private:
  // Moves what is kept into a block of capacity bytes (at most the limit);
  // false, and keeping over, when the heap refuses it.
  bool Reserve(uint64_t capacity);

  std::unique_ptr<MemberStream> inner_;
  const uint64_t limit_;
  std::unique_ptr<uint8_t[]> kept_;  // the member's bytes [0, kept_size_)
  size_t kept_size_ = 0;
  size_t capacity_ = 0;
  bool keeping_ = true;     // false once the limit is reached or memory refused
  uint64_t pos_ = 0;        // ours
  uint64_t inner_pos_ = 0;  // the inner stream's
};

}  // namespace pages::package

#endif  // PAGES_PACKAGE_KEPT_MEMBER_H
