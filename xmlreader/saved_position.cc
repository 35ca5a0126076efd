// saved_position.cc: the 48-byte saved position: its layout, its check
// value, writing one and putting one back.
#include <bit>
#include <cstring>

#include "reader.h"

namespace pages::xmlreader {

namespace {

// Saved position layout, 48 bytes, little-endian words:
//    0  magic           the block's own tag
//    4  check           FNV-1a of bytes 8 to 47: a block changed by hand fails
//    8  nonce           this reader instance's: another's positions fail
//   16  identity        hash of the member's first bytes
//   24  offset          member offset of pos_
//   32  node            innermost open element, or kNoNode
//   36  mode            a Mode from kProlog to kEpilog; byte 37 is zero
//   38  failure         the sticky failure (0: none), from kXmlBadArgument down
//   40  zero            bytes 40 to 47 stay zero
constexpr uint32_t kPositionMagic = 0x31505851;
constexpr size_t kPosCheck = 4;
constexpr size_t kPosNonce = 8;
constexpr size_t kPosIdentity = 16;
constexpr size_t kPosOffset = 24;
constexpr size_t kPosNode = 32;
constexpr size_t kPosMode = 36;
constexpr size_t kPosFailure = 38;
constexpr size_t kPosZero = 40;
static_assert(kPosZero + 8 == PAGES_READER_SAVED_STATE_SIZE,
              "the layout fills the block");

// Little-endian words: one store or load each where the processor is
// little-endian, byte by byte elsewhere.
template <typename T>
void PutLittle(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (size_t i = 0; i < sizeof v; ++i)
      p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
template <typename T>
T GetLittle(const uint8_t* p) {
  T v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (size_t i = sizeof v; i-- > 0;) v = static_cast<T>((v << 8) | p[i]);
  }
  return v;
}
void Put32(uint8_t* p, uint32_t v) { PutLittle(p, v); }
void Put64(uint8_t* p, uint64_t v) { PutLittle(p, v); }
uint32_t Get32(const uint8_t* p) { return GetLittle<uint32_t>(p); }
uint64_t Get64(const uint8_t* p) { return GetLittle<uint64_t>(p); }

// FNV-1a of bytes 8 to 47, a byte at a time as Fnv1a: each byte is one step
// of a chain of multiplies, which is what a save and a restore wait for. The
// first 16 bytes of it (the nonce and the identity) are the reader's own, so
// their steps are taken once (PositionCheckHead); the 8 zero bytes at the end
// are eight multiplies by the prime with nothing between them, one multiply
// by its eighth power. The value is the byte-by-byte FNV-1a's, bit for bit.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kFnvPrime8 = [] {
  uint64_t p = 1;
  for (int i = 0; i < 8; ++i) p *= kFnvPrime;
  return p;
}();

template <size_t kN>
uint64_t FnvSteps(uint64_t h, const uint8_t* p) {
#pragma GCC unroll 16
  for (size_t i = 0; i < kN; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}

// The chain after bytes 8 to 23 (nonce, identity) of a block.
uint64_t PositionCheckHead(const uint8_t* block) {
  return FnvSteps<kPosOffset - kPosNonce>(kFnvOffset, block + kPosNonce);
}

// The check of a block whose bytes 8 to 23 give head and whose bytes 40 to
// 47 are zero.
uint32_t PositionCheck(uint64_t head, const uint8_t* block) {
  uint64_t h = FnvSteps<kPosZero - kPosOffset>(head, block + kPosOffset);
  h *= kFnvPrime8;
  return static_cast<uint32_t>(h ^ 0x5bd1e995u);
}

bool IsFailureStatus(int16_t s) {
  // kXmlAttributeTooLarge: the last failure of the list (the lowest value).
  return s == 0 || (s <= kXmlBadArgument && s >= kXmlAttributeTooLarge);
}

// Whether a mode stands inside the root element, with node_ open.
bool HasOpenElement(Mode mode) {
  return mode >= Mode::kElement && mode <= Mode::kEndDue;
}

}  // namespace

int16_t Reader::GetState(uint8_t block[PAGES_READER_SAVED_STATE_SIZE]) {
  std::memset(block, 0, PAGES_READER_SAVED_STATE_SIZE);
  if (mode_ == Mode::kOutOfMemory) return failure_;  // nothing to come back to
  if (!started_) return 0;  // the all-zero block: the start
  Put32(block, kPositionMagic);
  Put64(block + kPosNonce, nonce_);
  Put64(block + kPosIdentity, identity_);
  Put64(block + kPosOffset, FileOffsetAt(pos_));
  Put32(block + kPosNode, node_);
  block[kPosMode] = static_cast<uint8_t>(mode_);
  const uint16_t f = static_cast<uint16_t>(failure_);
  block[kPosFailure] = static_cast<uint8_t>(f);
  block[kPosFailure + 1] = static_cast<uint8_t>(f >> 8);
  Put32(block + kPosCheck, PositionCheck(CheckHead(block), block));
  return 0;
}

// The chain of the check over this reader's nonce and identity (bytes 8 to
// 23 of its blocks, as in block), taken once for them.
uint64_t Reader::CheckHead(const uint8_t* block) {
  if (!check_head_ready_ || check_head_identity_ != identity_) {
    check_head_ = PositionCheckHead(block);
    check_head_identity_ = identity_;
    check_head_ready_ = true;
  }
  return check_head_;
}

int16_t Reader::RestoreState(
    const uint8_t block[PAGES_READER_SAVED_STATE_SIZE]) {
  if (mode_ == Mode::kOutOfMemory) return failure_;
  // Six words: whether the block is all zero, and whether its last 8 bytes
  // are.
  uint64_t words[PAGES_READER_SAVED_STATE_SIZE / 8];
  std::memcpy(words, block, sizeof words);
  const bool tail_zero = words[kPosZero / 8] == 0;
  const bool zero =
      (words[0] | words[1] | words[2] | words[3] | words[4] | words[5]) == 0;
  static_assert(sizeof words == PAGES_READER_SAVED_STATE_SIZE &&
                    kPosZero % 8 == 0 && kPosZero / 8 == 5,
                "six words, the last of them the zero bytes");
  attrs_live_ = false;
  node_ = kNoNode;
  depth_ = 0;
  mode_ = Mode::kProlog;
  if (!started_) Start();
  failure_ = start_failure_;
  if (failure_ != 0) return failure_;
  if (zero) {
    failure_ = Reposition(data_start_);
    return failure_;
  }
  const uint8_t mode = block[kPosMode];
  const int16_t saved_failure =
      static_cast<int16_t>(block[kPosFailure] | (block[kPosFailure + 1] << 8));
  const uint32_t node = Get32(block + kPosNode);
  const uint64_t offset = Get64(block + kPosOffset);
  // The check value last: it is taken over this reader's nonce and identity
  // (CheckHead), which the block must carry, and zero bytes at its end.
  const bool ok =
      Get32(block) == kPositionMagic && Get64(block + kPosNonce) == nonce_ &&
      Get64(block + kPosIdentity) == identity_ && block[kPosMode + 1] == 0 &&
      tail_zero && IsFailureStatus(saved_failure) && offset >= data_start_ &&
      mode <= static_cast<uint8_t>(kLastRestorableMode) &&
      (node == kNoNode
           ? !HasOpenElement(static_cast<Mode>(mode))
           : node < nodes_.size() && HasOpenElement(static_cast<Mode>(mode))) &&
      Get32(block + kPosCheck) == PositionCheck(CheckHead(block), block);
  if (!ok) {
    failure_ = kXmlForeignPosition;
    return failure_;
  }
  node_ = node;
  depth_ = node == kNoNode ? 0 : nodes_[node].depth;
  mode_ = static_cast<Mode>(mode);
  // A position inside the window is taken up without a seek.
  if (encoding_ == Encoding::kUtf8 && offset >= base_file_ &&
      offset <= base_file_ + len_) {
    pos_ = static_cast<size_t>(offset - base_file_);
  } else {
    const int16_t s = Reposition(offset);
    if (s != 0) {
      failure_ = s;
      return s;
    }
  }
  failure_ = saved_failure;
  return 0;
}

}  // namespace pages::xmlreader
