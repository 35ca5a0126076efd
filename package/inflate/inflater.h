// inflater.h: the deflate decoder under DecodedStream, one engine per build
// (PAGES_INFLATE chooses it): isal_inflate where the platform has it, zlib
// elsewhere. Both give the same statuses for the same input, and damage in
// the words zlib uses for it, so that a member fails at the same position
// with the same message whichever engine the build has.
//
// isal_inflate is not zlib on damaged data: it may find the damage some
// bytes later or earlier, and keep back bytes decoded before it. So when it
// finds damage, DecodedStream decodes the member again from its start in the
// exact mode (zlib; ReplaysDamage, InitExact), up to where it was, and goes
// on from there: what comes out and where it fails is then zlib's.
#ifndef PAGES_PACKAGE_INFLATE_INFLATER_H
#define PAGES_PACKAGE_INFLATE_INFLATER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pages::package {

enum class Coding;

class Inflater final {
 public:
  // What one Run call found.
  enum class Status {
    kOk,         // progress made, or more input is needed
    kEnd,        // the deflate stream, or one gzip member, ended here
    kTruncated,  // the input ended before the stream did
    kDamaged,    // *message says how, in zlib's words
    kNoMemory,
  };

  // A copy of the whole decoding state, for a checkpoint.
  struct Saved;
  struct SavedDeleter {
    void operator()(Saved* saved) const;
  };
  using SavedState = std::unique_ptr<Saved, SavedDeleter>;

  // The engine's name, for benchmarks: "isal" or "zlib".
  static const char* Engine();
  // About how many bytes one SavedState holds.
  static size_t SavedBytes();
  // CRC-32 (the zip and gzip one) with the fastest routine of this build.
  static uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // coding is kRawDeflate or kGzip. False when out of memory.
  bool Init(Coding coding);
  // On to the next gzip member, in the same mode.
  bool Reset();
  // Back to the start of the stream, in the fast mode.
  bool Rewind();
  // True when damage or an early end that Run reports is to be decoded
  // again in the exact mode.
  bool ReplaysDamage() const;
  // As Init, in the exact mode (zlib). Save gives no state in it; Restore
  // returns to the fast one.
  bool InitExact(Coding coding);
  // Decodes from *in (*in_size bytes; both advance past what was used) into
  // out (cap > 0 bytes); *produced bytes were written. input_ended: no
  // input follows what *in holds.
  Status Run(const uint8_t** in, size_t* in_size, bool input_ended,
             uint8_t* out, size_t cap, size_t* produced, std::string* message);
  // Null when out of memory.
  SavedState Save() const;
  // False when out of memory; the inflater is then unusable until Init.
  bool Restore(const Saved& saved);

 private:
  struct State;
  struct StateDeleter {
    void operator()(State* state) const;
  };
  std::unique_ptr<State, StateDeleter> state_;
};

}  // namespace pages::package

#endif  // PAGES_PACKAGE_INFLATE_INFLATER_H
