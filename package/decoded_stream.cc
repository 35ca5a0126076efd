// decoded_stream.cc: sequential decoding with checkpoints for seeking.
#include "decoded_stream.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <utility>

namespace pages::package {
namespace {

constexpr size_t kInputSize = size_t{64} << 10;
constexpr size_t kScratchSize = size_t{16} << 10;
constexpr size_t kCheckpointMemory = size_t{15} << 20;

std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

}  // namespace

const size_t DecodedStream::kMaxCheckpoints =
    kCheckpointMemory / Inflater::SavedBytes();

DecodedStream::DecodedStream(std::unique_ptr<RawSource> source,
                             const DecodedStreamOptions& options)
    : source_(std::move(source)), options_(options) {
  interval_ = std::max<uint64_t>(options_.checkpoint_interval, 1);
  next_checkpoint_ = interval_;
}

DecodedStream::~DecodedStream() = default;

bool DecodedStream::OpenGzip(std::unique_ptr<RawSource> source,
                             uint64_t max_size,
                             std::unique_ptr<MemberStream>* stream,
                             Failure* failure, uint64_t size_hint) {
  DecodedStreamOptions gzip;
  gzip.coding = Coding::kGzip;
  gzip.max_size = max_size;
  gzip.size_hint = size_hint;
  std::unique_ptr<DecodedStream> decoded;
  if (!Create(std::move(source), gzip, &decoded, failure)) return false;
  *stream = std::move(decoded);
  return true;
}

bool DecodedStream::Create(std::unique_ptr<RawSource> source,
                           const DecodedStreamOptions& options,
                           std::unique_ptr<DecodedStream>* stream,
                           Failure* failure) {
  stream->reset();
  std::unique_ptr<DecodedStream> made(
      new (std::nothrow) DecodedStream(std::move(source), options));
  if (!made) return Fail(failure, PackageError::kIoError, "out of memory");
  if (!made->Start(failure)) return false;
  *stream = std::move(made);
  return true;
}

bool DecodedStream::Start(Failure* failure) {
  // A small member takes a small buffer: all of it, and a byte more, which
  // the end of the source leaves unused.
  input_size_ =
      options_.raw_size < kInputSize
          ? std::max<size_t>(static_cast<size_t>(options_.raw_size), 15) + 1
          : kInputSize;
  input_.reset(new (std::nothrow) uint8_t[input_size_]);
  if (!input_) return Fail(failure, PackageError::kIoError, "out of memory");
  checkpoints_.reserve(kMaxCheckpoints);
  return Restart(failure);
}

// Back to the start of the member with a fresh decoder.
bool DecodedStream::Restart(Failure* failure) {
  if (inflating()) {
    inflater_live_ =
        inflater_live_ ? inflater_.Rewind() : inflater_.Init(options_.coding);
    if (!inflater_live_)
      return Fail(failure, PackageError::kIoError, "out of memory");
  }
  in_next_ = input_.get();
  in_avail_ = 0;
  raw_next_ = 0;
  raw_end_ = false;
  pos_ = 0;
  crc_ = 0;
  at_end_ = false;
  failed_ = false;
  return true;
}

// Puts the decoder at the latest checkpoint at or before target (or at the
// start), ready to decode forward.
bool DecodedStream::ReturnTo(uint64_t target, Failure* failure) {
  const Checkpoint* best = nullptr;
  for (const Checkpoint& checkpoint : checkpoints_) {
    if (checkpoint.out_pos <= target) best = &checkpoint;
  }
  // Decoding on from where we are beats any checkpoint behind us.
  if (!failed_ && pos_ <= target && (best == nullptr || best->out_pos <= pos_))
    return true;
  if (best == nullptr) return Restart(failure);
  if (inflating()) {
    inflater_live_ = inflater_.Restore(*best->state);
    if (!inflater_live_) {
      Fail(failure, PackageError::kIoError, "out of memory");
      return Stick(failure);
    }
  }
  in_next_ = input_.get();
  in_avail_ = 0;
  raw_next_ = best->raw_pos;
  raw_end_ = false;
  pos_ = best->out_pos;
  crc_ = best->crc;
  at_end_ = false;
  failed_ = false;
  return true;
}

uint8_t* DecodedStream::Scratch() {
  if (!scratch_) scratch_.reset(new (std::nothrow) uint8_t[kScratchSize]);
  return scratch_.get();
}

bool DecodedStream::Stick(Failure* failure) {
  failed_ = true;
  if (failure != &failure_) failure_ = *failure;
  return false;
}

bool DecodedStream::Refill(Failure* failure) {
  size_t got = 0;
  if (!source_->ReadAt(raw_next_, input_.get(), input_size_, &got, failure))
    return false;
  in_next_ = input_.get();
  in_avail_ = got;
  raw_next_ += got;
  if (got == 0) raw_end_ = true;
  return true;
}

// Makes at least n bytes available in the input buffer unless the raw
// source ends first; the bytes not yet consumed move to its start.
bool DecodedStream::Peek(size_t n, Failure* failure) {
  while (in_avail_ < n && !raw_end_) {
    const size_t kept = in_avail_;
    std::memmove(input_.get(), in_next_, kept);
    size_t got = 0;
    if (!source_->ReadAt(raw_next_, input_.get() + kept, input_size_ - kept,
                         &got, failure))
      return false;
    in_next_ = input_.get();
    in_avail_ = kept + got;
    raw_next_ += got;
    if (got == 0) raw_end_ = true;
  }
  return true;
}

bool DecodedStream::Step(uint8_t* out, size_t cap, size_t* produced,
                         bool* ended, Failure* failure) {
  *produced = 0;
  *ended = false;
  if (in_avail_ == 0 && !raw_end_ && !Refill(failure)) return false;
  return inflating() ? StepInflate(out, cap, produced, ended, failure)
                     : StepStored(out, cap, produced, ended, failure);
}

bool DecodedStream::StepStored(uint8_t* out, size_t cap, size_t* produced,
                               bool* ended, Failure*) {
  if (in_avail_ == 0) {
    *ended = raw_end_;
    return true;
  }
  size_t n = std::min<size_t>(cap, in_avail_);
  std::memcpy(out, in_next_, n);
  in_next_ += n;
  in_avail_ -= n;
  *produced = n;
  return true;
}

bool DecodedStream::StepInflate(uint8_t* out, size_t cap, size_t* produced,
                                bool* ended, Failure* failure) {
  std::string message;
  switch (inflater_.Run(&in_next_, &in_avail_, raw_end_, out, cap, produced,
                        &message)) {
    case Inflater::Status::kOk:
      return true;
    case Inflater::Status::kEnd:
      if (options_.coding == Coding::kGzip) {
        // A complete member, its CRC and length checked. Concatenated
        // members decode as one, as gunzip does: what follows is another
        // member when it starts with a gzip header's three fixed bytes
        // (a damaged one is damage). Any other bytes after the last member,
        // a stray byte or padding, are ignored.
        if (!Peek(3, failure)) return false;
        static constexpr uint8_t kGzipStart[3] = {0x1f, 0x8b, 8};
        if (in_avail_ >= 3 &&
            std::memcmp(in_next_, kGzipStart, sizeof kGzipStart) == 0) {
          if (!inflater_.Reset())
            return Fail(failure, PackageError::kIoError, "out of memory");
          return true;
        }
      }
      *ended = true;
      return true;
    case Inflater::Status::kTruncated:
      if (inflater_.ReplaysDamage()) return ReplayExactly(produced, failure);
      return Fail(
          failure, PackageError::kDamaged,
          "the compressed member ends early: the package is truncated or damaged");
    case Inflater::Status::kNoMemory:
      return Fail(failure, PackageError::kIoError, "out of memory");
    case Inflater::Status::kDamaged:
      if (inflater_.ReplaysDamage()) return ReplayExactly(produced, failure);
      break;
  }
  return Fail(failure, PackageError::kDamaged,
              "the compressed member is damaged (" + message + ")");
}

// The fast engine found damage, or the end of the input too early, in the
// step that would have decoded *produced bytes: they are dropped, and the
// exact engine decodes the member again from its start up to pos_ (the bytes
// that came out already), to go on from there: it then gives the bytes and
// the failure at the place that zlib gives them.
bool DecodedStream::ReplayExactly(size_t* produced, Failure* failure) {
  *produced = 0;
  if (!inflater_.InitExact(options_.coding)) {
    inflater_live_ = false;
    return Fail(failure, PackageError::kIoError, "out of memory");
  }
  in_next_ = input_.get();
  in_avail_ = 0;
  raw_next_ = 0;
  raw_end_ = false;
  uint64_t done = 0;
  while (done < pos_) {
    const size_t cap =
        static_cast<size_t>(std::min<uint64_t>(kScratchSize, pos_ - done));
    size_t got = 0;
    bool ended = false;
    // A failure before pos_ (the fast engine let damage through that zlib
    // refuses) stays the failure, at pos_.
    uint8_t* const scratch = Scratch();
    if (scratch == nullptr)
      return Fail(failure, PackageError::kIoError, "out of memory");
    if (!Step(scratch, cap, &got, &ended, failure)) return false;
    done += got;
    if (ended && done < pos_) {
      return Fail(failure, PackageError::kDamaged,
                  "the compressed member is damaged (it ends at " +
                      Bytes(done) + " when decoded again)");
    }
  }
  return true;
}

bool DecodedStream::VerifyEnd(Failure* failure) const {
  if (!options_.has_expected) return true;
  if (pos_ != options_.expected_size) {
    return Fail(failure, PackageError::kDamaged,
                "the member's size does not match what the archive declares: "
                "it holds " +
                    Bytes(pos_) + ", the archive declares " +
                    Bytes(options_.expected_size));
  }
  if (crc_ != options_.expected_crc) {
    return Fail(failure, PackageError::kDamaged,
                "the member's checksum does not match: its data is damaged");
  }
  return true;
}

bool DecodedStream::CheckpointHere(Checkpoint* checkpoint) {
  *checkpoint = Checkpoint{pos_, RawConsumed(), crc_, nullptr};
  if (inflating()) {
    checkpoint->state = inflater_.Save();
    // A missing checkpoint costs time, not correctness.
    if (!checkpoint->state) return false;
  }
  return true;
}

void DecodedStream::MaybeCheckpoint() {
  if (pos_ < next_checkpoint_) return;
  Checkpoint checkpoint;
  if (!CheckpointHere(&checkpoint)) return;
  if (checkpoints_.size() == kMaxCheckpoints) {
    // Keep every other checkpoint and double the spacing.
    size_t kept = 0;
    for (size_t i = 1; i < checkpoints_.size(); i += 2) {
      checkpoints_[kept++] = std::move(checkpoints_[i]);
    }
    checkpoints_.resize(kept);
    interval_ *= 2;
  }
  checkpoints_.push_back(std::move(checkpoint));
  next_checkpoint_ = pos_ + interval_;
}

void DecodedStream::CheckpointAtSeek() {
  // Nearer than this, decoding on from the checkpoint before costs less
  // than a copy of the inflate state.
  constexpr uint64_t kNear = 64 * 1024;
  if (checkpoints_.size() >= kMaxCheckpoints || at_end_ || failed_) return;
  size_t at = 0;  // where it goes, to keep the table in order
  while (at < checkpoints_.size() && checkpoints_[at].out_pos <= pos_) ++at;
  if (at > 0 && pos_ - checkpoints_[at - 1].out_pos < kNear) return;
  if (pos_ < kNear) return;  // the start is near enough
  Checkpoint checkpoint;
  if (!CheckpointHere(&checkpoint)) return;
  checkpoints_.insert(checkpoints_.begin() + static_cast<std::ptrdiff_t>(at),
                      std::move(checkpoint));
}

bool DecodedStream::Read(void* buffer, size_t size, size_t* got,
                         Failure* failure) {
  *got = 0;
  if (failed_) {
    *failure = failure_;
    return false;
  }
  if (size == 0 || at_end_) return true;
  uint8_t* const caller = static_cast<uint8_t*>(buffer);
  uint64_t limit = options_.max_size;
  if (options_.has_expected) limit = std::min(limit, options_.expected_size);
  for (;;) {
    // At the limit, one more byte is decoded into a probe: the member either
    // ends there or is too long.
    const LimitedRead read(caller, size, pos_, limit);
    const bool probing = read.probing();
    uint8_t* const out = read.out();
    size_t produced = 0;
    bool ended = false;
    const bool stepped = Step(out, read.cap(), &produced, &ended, failure);
    if (!stepped && (probing || produced == 0)) return Stick(failure);
    if (probing && produced > 0) {
      if (options_.has_expected && pos_ >= options_.expected_size) {
        Fail(failure, PackageError::kDamaged,
             "the member holds more than the " + Bytes(options_.expected_size) +
                 " that the archive declares");
      } else {
        FailPastLimit(failure, options_.max_size);
      }
      return Stick(failure);
    }
    if (options_.has_expected && produced > 0) {
      crc_ = Inflater::Crc32(crc_, out, produced);
    }
    pos_ += produced;
    if (!stepped || (ended && !VerifyEnd(failure))) {
      // The bytes decoded before the failure arrive now, unverified (see
      // package.h); the failure stays at pos_, past them, for the next read.
      Stick(failure);
      if (produced == 0) return false;
      *got = produced;
      return true;
    }
    if (ended) {
      at_end_ = true;
      size_known_ = true;
      size_ = pos_;
      *got = produced;
      return true;
    }
    if (produced > 0) {
      MaybeCheckpoint();
      *got = produced;
      return true;
    }
  }
}

bool DecodedStream::SkipTo(uint64_t target, Failure* failure) {
  while (pos_ < target) {
    size_t got = 0;
    size_t want =
        static_cast<size_t>(std::min<uint64_t>(kScratchSize, target - pos_));
    uint8_t* const scratch = Scratch();
    if (scratch == nullptr)
      return Fail(failure, PackageError::kIoError, "out of memory");
    if (!Read(scratch, want, &got, failure)) return false;
    if (got == 0) {
      return Fail(failure, PackageError::kInvalidRequest,
                  "seek to " + std::to_string(target) +
                      " beyond the member's end at " + std::to_string(pos_));
    }
  }
  return true;
}

bool DecodedStream::Seek(uint64_t target, Failure* failure) {
  if (!failed_ && target == pos_) return true;
  if (size_known_ && target > size_) {
    return Fail(failure, PackageError::kInvalidRequest,
                "seek to " + std::to_string(target) +
                    " beyond the member's end at " + std::to_string(size_));
  }
  const uint64_t origin = pos_;
  if (!ReturnTo(target, failure)) return false;
  if (SkipTo(target, failure)) {
    if (target < origin) CheckpointAtSeek();
    return true;
  }
  if (failure->error != PackageError::kInvalidRequest)
    return false;  // a read failure
  // Beyond the end: go back to where we were, keeping the reason.
  Failure beyond = *failure;
  Failure back;
  if (ReturnTo(origin, &back) && SkipTo(origin, &back)) {
    *failure = std::move(beyond);
  } else {
    *failure = std::move(back);
  }
  return false;
}

bool DecodedStream::Size(uint64_t* size, Failure* failure) {
  if (!size_known_) {
    const uint64_t origin = pos_;
    if (!SkipTo(std::numeric_limits<uint64_t>::max(), failure) &&
        failure->error != PackageError::kInvalidRequest) {
      return false;
    }
    if (!Seek(origin, failure)) return false;
  }
  *size = size_;
  return true;
}

}  // namespace pages::package
