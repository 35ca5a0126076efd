// zlib_inflater.cc: the inflater on zlib, for platforms without isal_inflate.
// zlib checks a gzip member's header, CRC and length itself.
#include <libdeflate.h>
#include <zlib.h>

#include <new>

#include "../decoded_stream.h"
#include "inflater.h"
#include "zlib_run.h"

namespace pages::package {
// Decodes raw deflate or gzip data through one z_stream held in state_. Init or Restore has to
// succeed before Run, Reset or Save, which dereference state_. Run passes the stream to ZlibRun,
// which advances the caller's input and translates zlib's status. Save copies the stream in
// mid-decode into a separate Saved, and Restore copies it back, so one saved point can be resumed
// repeatedly.
struct Inflater::State {
  z_stream z{};
  bool live = false;
  Coding coding = Coding::kRawDeflate;
};

struct Inflater::Saved {
  z_stream z{};
};

void Inflater::StateDeleter::operator()(State* state) const {
  // live is false after a failed inflateInit2 or inflateCopy, when z holds nothing for inflateEnd
  // to release.
  if (state->live) inflateEnd(&state->z);
  delete state;
}

void Inflater::SavedDeleter::operator()(Saved* saved) const {
  // No live flag is needed here: Save hands out a Saved only once inflateCopy succeeded, and
  // deletes a failed one directly.
  inflateEnd(&saved->z);
  delete saved;
}

const char* Inflater::Engine() { return "zlib"; }

// The state (about 7 KiB) and its 32 KiB window.
size_t Inflater::SavedBytes() { return size_t{40} << 10; }

// Its CRC-32 runs several times faster than zlib's.
uint32_t Inflater::Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  return libdeflate_crc32(crc, data, size);
}

Inflater::Inflater() = default;
Inflater::~Inflater() = default;

bool Inflater::Init(Coding coding) {
  state_.reset(new (std::nothrow) State);
  if (!state_) return false;
  state_->coding = coding;
  if (inflateInit2(&state_->z, ZlibWindowBits(coding)) != Z_OK) {
    state_.reset();
    return false;
  }
  state_->live = true;
  return true;
}

bool Inflater::Reset() { return inflateReset(&state_->z) == Z_OK; }

bool Inflater::Rewind() { return Reset(); }

// zlib is the exact engine itself.
bool Inflater::ReplaysDamage() const { return false; }

bool Inflater::InitExact(Coding coding) { return Init(coding); }

Inflater::Status Inflater::Run(const uint8_t** in, size_t* in_size,
                               bool input_ended, uint8_t* out, size_t cap,
                               size_t* produced, std::string* message) {
  return ZlibRun(state_->z, in, in_size, input_ended, out, cap, produced,
                 message);
}

Inflater::SavedState Inflater::Save() const {
  SavedState saved;
  Saved* copy = new (std::nothrow) Saved;
  if (copy == nullptr) return saved;
  if (inflateCopy(&copy->z, &state_->z) != Z_OK) {
    delete copy;
    return saved;
  }
  saved.reset(copy);
  return saved;
}

bool Inflater::Restore(const Saved& saved) {
  if (!state_) {
    state_.reset(new (std::nothrow) State);
    if (!state_) return false;
  }
  // inflateCopy overwrites its destination without freeing it, so the old stream ends first.
  // Clearing live keeps a failed copy from being ended again by the deleter.
  if (state_->live) inflateEnd(&state_->z);
  state_->live = false;
  if (inflateCopy(&state_->z, const_cast<z_stream*>(&saved.z)) != Z_OK)
    return false;
  state_->live = true;
  return true;
}

}  // namespace pages::package
