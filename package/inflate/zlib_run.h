// zlib_run.h: one zlib inflate call in the inflater's terms, for the zlib
// engine and for the exact replay of damage on the isal engine.
#ifndef PAGES_PACKAGE_INFLATE_ZLIB_RUN_H
#define PAGES_PACKAGE_INFLATE_ZLIB_RUN_H

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "../decoded_stream.h"
#include "inflater.h"

namespace pages::package {

constexpr int kZlibRawDeflateBits = -15;  // raw deflate, 32 KiB window
constexpr int kZlibGzipBits = 16 + 15;    // gzip wrapper only

inline int ZlibWindowBits(Coding coding) {
  return coding == Coding::kGzip ? kZlibGzipBits : kZlibRawDeflateBits;
}

inline Inflater::Status ZlibRun(z_stream& z, const uint8_t** in,
                                size_t* in_size, bool input_ended, uint8_t* out,
                                size_t cap, size_t* produced,
                                std::string* message) {
  z.next_in = const_cast<Bytef*>(*in);
  z.avail_in = static_cast<uInt>(
      std::min<size_t>(*in_size, std::numeric_limits<uInt>::max()));
  const uInt offered_in = z.avail_in;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(
      std::min<size_t>(cap, std::numeric_limits<uInt>::max()));
  const uInt offered = z.avail_out;
  const int status = inflate(&z, Z_NO_FLUSH);
  *produced = offered - z.avail_out;
  *in += offered_in - z.avail_in;
  *in_size -= offered_in - z.avail_in;
  switch (status) {
    case Z_OK:
      return Inflater::Status::kOk;
    case Z_STREAM_END:
      return Inflater::Status::kEnd;
    case Z_BUF_ERROR:
      // No progress possible with this much room; try again with more.
      return *in_size == 0 && input_ended ? Inflater::Status::kTruncated
                                          : Inflater::Status::kOk;
    case Z_MEM_ERROR:
      return Inflater::Status::kNoMemory;
    default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
      *message = z.msg != nullptr ? z.msg : "bad data";
      return Inflater::Status::kDamaged;
  }
}

}  // namespace pages::package

#endif  // PAGES_PACKAGE_INFLATE_ZLIB_RUN_H
