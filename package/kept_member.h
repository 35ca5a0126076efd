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
#ifndef PAGES_PACKAGE_KEPT_MEMBER_H
#define PAGES_PACKAGE_KEPT_MEMBER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "package_internal.h"

namespace pages::package {

class KeptMemberStream final : public MemberStream {
 public:
  KeptMemberStream(std::unique_ptr<MemberStream> inner, uint64_t limit);

  bool Read(void* buffer, size_t size, size_t* got, Failure* failure) override;
  bool Seek(uint64_t target, Failure* failure) override;
  bool Size(uint64_t* size, Failure* failure) override;
  uint64_t Tell() const override { return pos_; }

  uint64_t kept() const { return kept_.size(); }

 private:
  std::unique_ptr<MemberStream> inner_;
  const uint64_t limit_;
  std::vector<uint8_t> kept_;  // the member's bytes [0, kept_.size())
  uint64_t pos_ = 0;           // ours
  uint64_t inner_pos_ = 0;     // the inner stream's
};

}  // namespace pages::package

#endif  // PAGES_PACKAGE_KEPT_MEMBER_H
