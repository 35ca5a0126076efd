// isal_inflater.cc: the inflater on isal_inflate, about twice as fast as
// zlib on our members.
//
// isal_inflate decodes raw deflate here; a gzip member's header and trailer
// are read by this file, so that each check fails with zlib's words. The
// decoding state is a plain structure with its history inside: a checkpoint
// copies its fixed part (about 21 KiB) and the valid part of its output
// buffer (the 32 KiB window, a little more at times).
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "../decoded_stream.h"
#include "inflater.h"
#include "zlib_run.h"

namespace pages::package {
namespace {

// Where a gzip member is: its header, a field of it, the deflate data, the
// trailer.
enum class Phase : uint8_t {
  kFixedHeader,  // the ten bytes every header has
  kExtraLength,
  kExtra,
  kName,
  kComment,
  kHeaderCrc,
  kBody,
  kTrailer,
};

constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagsReserved = 0xe0;

constexpr size_t kFixedPart = offsetof(inflate_state, tmp_out_buffer);

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// A gzip member's framing; plain data, copied whole into a checkpoint.
struct Framing {
  Phase phase = Phase::kFixedHeader;
  uint8_t flags = 0;
  uint8_t field[10] = {};  // the bytes of the current fixed-size field
  uint32_t have = 0;       // of the current field
  uint32_t extra_left = 0;
  uint32_t header_crc = 0;  // of the header bytes read so far
  uint32_t crc = 0;         // of the member's decoded bytes
  uint32_t size = 0;        // of the member's decoded bytes, modulo 2^32
  // Bytes isal_inflate had read past the deflate data (at most 8): the
  // start of the trailer.
  uint8_t pending[8] = {};
  uint32_t pending_size = 0;
  uint32_t pending_used = 0;
};

}  // namespace

struct Inflater::State {
  inflate_state isal;
  Coding coding = Coding::kRawDeflate;
  Framing gzip;
  // The exact mode: zlib decodes, from a member's start.
  bool exact = false;
  z_stream z{};
  bool z_live = false;

  ~State() {
    if (z_live) inflateEnd(&z);
  }

  // The next input byte, from the bytes held back first.
  bool Next(const uint8_t** in, size_t* in_size, uint8_t* byte) {
    if (gzip.pending_used < gzip.pending_size) {
      *byte = gzip.pending[gzip.pending_used++];
      return true;
    }
    if (*in_size == 0) return false;
    *byte = **in;
    ++*in;
    --*in_size;
    return true;
  }
  // The next header byte, counted in the header's CRC.
  bool NextHeader(const uint8_t** in, size_t* in_size, uint8_t* byte) {
    if (!Next(in, in_size, byte)) return false;
    gzip.header_crc = crc32_gzip_refl(gzip.header_crc, byte, 1);
    return true;
  }
  // Reads the header as far as the input goes: false when it needs more,
  // *message set when it is damaged.
  bool Header(const uint8_t** in, size_t* in_size, std::string* message);
};

struct Inflater::Saved {
  Coding coding = Coding::kRawDeflate;
  Framing gzip;
  size_t size = 0;  // of the state's first bytes, in isal
  std::unique_ptr<uint8_t[]> isal;
};

void Inflater::StateDeleter::operator()(State* state) const { delete state; }

void Inflater::SavedDeleter::operator()(Saved* saved) const { delete saved; }

const char* Inflater::Engine() { return "isal"; }

size_t Inflater::SavedBytes() {
  return sizeof(Saved) + kFixedPart + ISAL_DEF_HIST_SIZE + 512;
}

uint32_t Inflater::Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

Inflater::Inflater() = default;
Inflater::~Inflater() = default;

bool Inflater::Init(Coding coding) {
  state_.reset(new (std::nothrow) State);
  if (!state_) return false;
  state_->coding = coding;
  return Reset();
}

bool Inflater::ReplaysDamage() const { return !state_->exact; }

bool Inflater::InitExact(Coding coding) {
  if (!state_) {
    state_.reset(new (std::nothrow) State);
    if (!state_) return false;
  }
  State& s = *state_;
  s.coding = coding;
  s.exact = true;
  if (s.z_live) return inflateReset(&s.z) == Z_OK;
  s.z = z_stream{};
  s.z_live = inflateInit2(&s.z, ZlibWindowBits(coding)) == Z_OK;
  return s.z_live;
}

bool Inflater::Rewind() {
  state_->exact = false;
  return Reset();
}

bool Inflater::Reset() {
  if (state_->exact) return inflateReset(&state_->z) == Z_OK;
  isal_inflate_init(&state_->isal);
  state_->isal.crc_flag = ISAL_DEFLATE;
  state_->isal.hist_bits = 0;  // the full 32 KiB window
  state_->gzip = Framing{};
  return true;
}

bool Inflater::State::Header(const uint8_t** in, size_t* in_size,
                             std::string* message) {
  uint8_t byte = 0;
  for (;;) {
    switch (gzip.phase) {
      case Phase::kFixedHeader:
        while (gzip.have < 10) {
          if (!NextHeader(in, in_size, &byte)) return false;
          gzip.field[gzip.have++] = byte;
          if (gzip.have == 2 &&
              (gzip.field[0] != 0x1f || gzip.field[1] != 0x8b)) {
            *message = "incorrect header check";
            return false;
          }
          if (gzip.have == 3 && gzip.field[2] != 8) {
            *message = "unknown compression method";
            return false;
          }
          if (gzip.have == 4 && (gzip.field[3] & kFlagsReserved) != 0) {
            *message = "unknown header flags set";
            return false;
          }
        }
        gzip.flags = gzip.field[3];
        gzip.have = 0;
        gzip.phase = Phase::kExtraLength;
        break;
      case Phase::kExtraLength:
        if ((gzip.flags & kFlagExtra) != 0) {
          while (gzip.have < 2) {
            if (!NextHeader(in, in_size, &byte)) return false;
            gzip.field[gzip.have++] = byte;
          }
          gzip.extra_left = uint32_t{gzip.field[0]} | uint32_t{gzip.field[1]}
                                                          << 8;
          gzip.have = 0;
        }
        gzip.phase = Phase::kExtra;
        break;
      case Phase::kExtra:
        while (gzip.extra_left > 0) {
          if (!NextHeader(in, in_size, &byte)) return false;
          --gzip.extra_left;
        }
        gzip.phase = Phase::kName;
        break;
      case Phase::kName:
      case Phase::kComment: {
        const uint8_t flag =
            gzip.phase == Phase::kName ? kFlagName : kFlagComment;
        if ((gzip.flags & flag) != 0) {
          do {
            if (!NextHeader(in, in_size, &byte)) return false;
          } while (byte != 0);
        }
        gzip.phase =
            gzip.phase == Phase::kName ? Phase::kComment : Phase::kHeaderCrc;
        break;
      }
      case Phase::kHeaderCrc:
        if ((gzip.flags & kFlagHeaderCrc) != 0) {
          const uint32_t expected = gzip.header_crc & 0xffff;
          while (gzip.have < 2) {
            if (!Next(in, in_size, &byte)) return false;
            gzip.field[gzip.have++] = byte;
          }
          if ((uint32_t{gzip.field[0]} | uint32_t{gzip.field[1]} << 8) !=
              expected) {
            *message = "header crc mismatch";
            return false;
          }
          gzip.have = 0;
        }
        gzip.phase = Phase::kBody;
        return true;
      default:
        return true;
    }
  }
}

Inflater::Status Inflater::Run(const uint8_t** in, size_t* in_size,
                               bool input_ended, uint8_t* out, size_t cap,
                               size_t* produced, std::string* message) {
  State& s = *state_;
  if (s.exact)
    return ZlibRun(s.z, in, in_size, input_ended, out, cap, produced, message);
  *produced = 0;
  const bool gzip = s.coding == Coding::kGzip;
  if (gzip && s.gzip.phase < Phase::kBody) {
    if (!s.Header(in, in_size, message)) {
      if (!message->empty()) return Status::kDamaged;
      return input_ended ? Status::kTruncated : Status::kOk;
    }
  }
  if (!gzip || s.gzip.phase == Phase::kBody) {
    inflate_state& isal = s.isal;
    isal.next_in = const_cast<uint8_t*>(*in);
    isal.avail_in = static_cast<uint32_t>(
        std::min<size_t>(*in_size, std::numeric_limits<uint32_t>::max()));
    const uint32_t offered_in = isal.avail_in;
    isal.next_out = out;
    isal.avail_out = static_cast<uint32_t>(
        std::min<size_t>(cap, std::numeric_limits<uint32_t>::max()));
    const uint32_t offered = isal.avail_out;
    const int status = isal_inflate(&isal);
    *produced = offered - isal.avail_out;
    const uint32_t consumed = offered_in - isal.avail_in;
    *in += consumed;
    *in_size -= consumed;
    if (gzip && *produced > 0) {
      s.gzip.crc = crc32_gzip_refl(s.gzip.crc, out, *produced);
      s.gzip.size += static_cast<uint32_t>(*produced);
    }
    if (status < 0) {
      switch (status) {
        case ISAL_INVALID_BLOCK:
          *message = "invalid block type";
          break;
        case ISAL_INVALID_SYMBOL:
          *message = "invalid code";
          break;
        case ISAL_INVALID_LOOKBACK:
          *message = "invalid distance too far back";
          break;
        default:
          *message = "bad data";
      }
      return Status::kDamaged;
    }
    if (isal.block_state != ISAL_BLOCK_FINISH) {
      if (*produced > 0 || consumed > 0) return Status::kOk;
      if (*in_size == 0) return input_ended ? Status::kTruncated : Status::kOk;
      *message = "bad data";  // input and room, and no progress
      return Status::kDamaged;
    }
    if (!gzip) return Status::kEnd;
    // The whole bytes left in the bit buffer follow the deflate data.
    const int32_t bits = isal.read_in_length;
    s.gzip.pending_size = static_cast<uint32_t>(bits / 8);
    for (uint32_t k = 0; k < s.gzip.pending_size; ++k) {
      s.gzip.pending[k] = static_cast<uint8_t>(
          isal.read_in >> (bits % 8 + 8 * static_cast<int32_t>(k)));
    }
    s.gzip.pending_used = 0;
    s.gzip.have = 0;
    s.gzip.phase = Phase::kTrailer;
  }
  // The trailer: the CRC-32 and the length of the decoded bytes.
  uint8_t byte = 0;
  while (s.gzip.have < 8) {
    if (!s.Next(in, in_size, &byte)) {
      if (*produced > 0 || !input_ended) return Status::kOk;
      return Status::kTruncated;
    }
    s.gzip.field[s.gzip.have++] = byte;
  }
  if (Le32(s.gzip.field) != s.gzip.crc) {
    *message = "incorrect data check";
    return Status::kDamaged;
  }
  if (Le32(s.gzip.field + 4) != s.gzip.size) {
    *message = "incorrect length check";
    return Status::kDamaged;
  }
  return Status::kEnd;
}

Inflater::SavedState Inflater::Save() const {
  SavedState saved;
  const State& s = *state_;
  if (s.exact) return saved;
  const int32_t valid =
      std::clamp<int32_t>(s.isal.tmp_out_valid, 0,
                          static_cast<int32_t>(sizeof s.isal.tmp_out_buffer));
  const size_t size = kFixedPart + static_cast<size_t>(valid);
  saved.reset(new (std::nothrow) Saved);
  if (!saved) return saved;
  saved->isal.reset(new (std::nothrow) uint8_t[size]);
  if (!saved->isal) {
    saved.reset();
    return saved;
  }
  saved->coding = s.coding;
  saved->gzip = s.gzip;
  saved->size = size;
  std::memcpy(saved->isal.get(), &s.isal, size);
  return saved;
}

bool Inflater::Restore(const Saved& saved) {
  if (!state_) {
    state_.reset(new (std::nothrow) State);
    if (!state_) return false;
  }
  state_->exact = false;
  state_->coding = saved.coding;
  state_->gzip = saved.gzip;
  std::memcpy(&state_->isal, saved.isal.get(), saved.size);
  return true;
}

}  // namespace pages::package
