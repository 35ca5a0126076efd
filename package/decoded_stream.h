// decoded_stream.h: a member stream that decodes its raw bytes in order and
// seeks anywhere by returning to a checkpoint and decoding forward.
//
// Stored data, raw deflate (zip members) and gzip (".gz" members of bundles)
// go through the same engine. Decoding always runs from the start of the
// member without gaps, so the checksum of the whole member is always known at
// its end: a zip member's CRC-32 and size are checked against what the
// archive declares; a gzip member's are checked by the inflater (see
// inflate/inflater.h: isal_inflate or zlib, as the build chose).
//
// Memory is bounded: one input buffer, one scratch buffer for skipping, the
// inflate state, and at most kMaxCheckpoints copies of it (about 40 KiB each
// with zlib, 54 KiB with isal_inflate: the state and its 32 KiB window; the
// count is chosen so that they take at most about 15 MiB). Checkpoints are one
// spacing apart, so a seek decodes at most one spacing more than the distance
// to the target, whatever the member's size: a host that returns to saved
// positions pays the same per return on a large document as on a small one.
// Only when the table is full (a member larger than kMaxCheckpoints spacings)
// is every other checkpoint dropped and the spacing doubled. (With
// isal_inflate, a read that meets damage decodes the member again from its
// start with zlib, to fail exactly where zlib fails: see inflate/inflater.h.)
#ifndef PAGES_PACKAGE_DECODED_STREAM_H
#define PAGES_PACKAGE_DECODED_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "inflate/inflater.h"
#include "package_internal.h"

namespace pages::package {

enum class Coding {
  kStored,      // raw bytes are the member
  kRawDeflate,  // a deflate stream without header (zip method 8)
  kGzip,        // one or more gzip members one after the other; bytes
                // after the last that start no member are ignored
};

struct DecodedStreamOptions {
  Coding coding = Coding::kStored;
  uint64_t max_size = uint64_t{1} << 30;  // more decoded bytes: kTooLarge
  bool has_expected = false;              // the archive declares size and CRC
  uint64_t expected_size = 0;
  uint32_t expected_crc = 0;
  uint64_t checkpoint_interval = uint64_t{1} << 20;  // initial spacing
  // How many raw bytes the source holds, when known: the input buffer is
  // then no larger than they need.
  uint64_t raw_size = UINT64_MAX;
  // The decoded size the source declares without a check (a gzip trailer),
  // 0 for none: SizeHint(), when there is no expected_size.
  uint64_t size_hint = 0;
};

class DecodedStream final : public MemberStream {
 public:
  // About 15 MiB of deflate checkpoints: 384 with zlib, which keep the
  // spacing fixed up to 384 MiB of decoded member; about 285 with
  // isal_inflate.
  static const size_t kMaxCheckpoints;

  // Null *stream and false on failure (out of memory).
  static bool Create(std::unique_ptr<RawSource> source,
                     const DecodedStreamOptions& options,
                     std::unique_ptr<DecodedStream>* stream, Failure* failure);
  ~DecodedStream() override;
  DecodedStream(const DecodedStream&) = delete;
  DecodedStream& operator=(const DecodedStream&) = delete;

  bool Read(void* buffer, size_t size, size_t* got, Failure* failure) override;
  bool Seek(uint64_t target, Failure* failure) override;
  bool Size(uint64_t* size, Failure* failure) override;
  uint64_t Tell() const override { return pos_; }
  uint64_t SizeHint() const override {
    return options_.has_expected ? options_.expected_size : options_.size_hint;
  }

  // A gzip member over source (a bundle's ".gz" file or a zip member
  // holding one), decoded up to max_size bytes. False on failure.
  // size_hint: the gzip trailer's size, when the source's end is known to
  // be the member's (see size_hint above).
  static bool OpenGzip(std::unique_ptr<RawSource> source, uint64_t max_size,
                       std::unique_ptr<MemberStream>* stream, Failure* failure,
                       uint64_t size_hint = 0);

  // For tests and benchmarks: how many checkpoints are held now.
  size_t CheckpointCount() const { return checkpoints_.size(); }

 private:
  struct Checkpoint {
    uint64_t out_pos;            // decoded position
    uint64_t raw_pos;            // raw bytes consumed by the decoder at out_pos
    uint32_t crc;                // CRC-32 of the decoded bytes before out_pos
    Inflater::SavedState state;  // null for stored data
  };

  DecodedStream(std::unique_ptr<RawSource> source,
                const DecodedStreamOptions& options);
  bool Start(Failure* failure);
  bool Restart(Failure* failure);
  bool ReturnTo(uint64_t target, Failure* failure);
  bool SkipTo(uint64_t target, Failure* failure);
  bool Refill(Failure* failure);
  bool Peek(size_t n, Failure* failure);
  // One decoding step into out (cap > 0): *produced bytes, *ended at the end.
  bool Step(uint8_t* out, size_t cap, size_t* produced, bool* ended,
            Failure* failure);
  bool StepStored(uint8_t* out, size_t cap, size_t* produced, bool* ended,
                  Failure* failure);
  bool StepInflate(uint8_t* out, size_t cap, size_t* produced, bool* ended,
                   Failure* failure);
  bool ReplayExactly(size_t* produced, Failure* failure);
  bool VerifyEnd(Failure* failure) const;
  // The decoder's state at pos_; false when it cannot be copied.
  bool CheckpointHere(Checkpoint* checkpoint);
  void MaybeCheckpoint();
  // After a seek back: a checkpoint where the seek landed, unless one is
  // near enough before it, so that the next seek to about there decodes
  // little (a reader returning to earlier places of a small member would
  // otherwise decode it from its start each time).
  void CheckpointAtSeek();
  bool Stick(
      Failure* failure);  // records *failure as the failure of this point
  uint64_t RawConsumed() const { return raw_next_ - in_avail_; }
  bool inflating() const { return options_.coding != Coding::kStored; }

  std::unique_ptr<RawSource> source_;
  DecodedStreamOptions options_;
  std::unique_ptr<uint8_t[]> input_;
  size_t input_size_ = 0;
  // For bytes decoded to be dropped (seeks, a replay); taken at first use.
  std::unique_ptr<uint8_t[]> scratch_;
  uint8_t* Scratch();
  Inflater inflater_;
  bool inflater_live_ = false;        // inflater_ holds a usable state
  const uint8_t* in_next_ = nullptr;  // the unused bytes of input_
  size_t in_avail_ = 0;
  uint64_t raw_next_ = 0;  // raw offset just past the bytes in input_
  bool raw_end_ = false;   // the raw source answered its end
  uint64_t pos_ = 0;
  uint32_t crc_ = 0;     // of the decoded bytes before pos_ (zip members)
  bool at_end_ = false;  // decoded to the verified end; pos_ is the size
  bool size_known_ = false;
  uint64_t size_ = 0;
  bool failed_ = false;  // decoding failed at pos_; reads answer failure_
  Failure failure_;
  std::vector<Checkpoint> checkpoints_;
  uint64_t interval_ = 0;
  uint64_t next_checkpoint_ = 0;
};

}  // namespace pages::package

#endif  // PAGES_PACKAGE_DECODED_STREAM_H
