// content.cc: character content, once Step has found it: ContentLoop
// decodes it into the caller's buffer, or passes over it, up to the tag
// that ends it.
#include <algorithm>
#include <cstring>
#include <limits>

#include "char_class.h"
#include "reader.h"
#include "text_codec.h"
#include "window_scan.h"

namespace pages::xmlreader {

// Decodes content from pos_ (kContentNext, kContent or kCdata) into out
// (nothing is stored when out is null) until capacity units are there or
// the content ends at a tag, which leaves the reader in kElement.
int16_t Reader::ContentLoop(uint16_t* out, uint32_t capacity, uint32_t* count) {
  fail_at_ = kNoHold;
  fail_cause_ = kXmlCauseNone;
  size_t n = 0;
  const size_t cap =
      out == nullptr ? std::numeric_limits<size_t>::max() : capacity;
  int16_t status = 0;
  // Fill for an item that the bytes end inside. At the end of the data a
  // guarded look (one made only while more data may come) is retried with
  // eof_ set; a token cut short is a truncated document.
  auto need_more = [&](bool guarded = false) -> int16_t {
    const ScanResult s = Fill();
    if (s == Scan::kNoMore) return guarded ? 0 : kXmlTruncated;
    return s.status();
  };
  while (n < cap) {
    if (pos_ >= len_) {
      status = need_more();
      if (status != 0) break;
      continue;
    }
    const uint8_t* w = window_.data();
    size_t i = pos_;
    const bool cdata = mode_ == Mode::kCdata;
    const uint8_t stop = cdata ? kCharEndsCdata : kCharEndsText;
    if (!HasClass(w[i], stop)) {
      const size_t start = i;
      const size_t limit = i + std::min(cap - n, len_ - i);
      uint16_t* o = out == nullptr
                        ? nullptr
                        : out + n;  // o[i - start] is the unit of w[i]
#if defined(__SSE2__)
      const char a = cdata ? ']' : '<';
      const char b = cdata ? ']' : '&';
      const __m128i zero = _mm_setzero_si128();
      while (i + 16 <= limit) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        // The block is widened whole (its units have room: i + 16 <= limit)
        // and the plain bytes it begins with are taken; the units of the
        // others are written over or left past the count.
        if (o != nullptr) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (i - start)),
                           _mm_unpacklo_epi8(v, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (i - start) + 8),
                           _mm_unpackhi_epi8(v, zero));
        }
        const unsigned stops = StopMask(v, a, b, ']');
        if (stops == 0) {
          i += 16;
          continue;
        }
        i += static_cast<size_t>(__builtin_ctz(stops));
        // The mask stops at every byte below 0x20: a tab or LF is plain.
        if (HasClass(w[i], stop)) break;
        ++i;
      }
#endif
      if (o != nullptr) {
        while (i < limit && !HasClass(w[i], stop)) {
          o[i - start] = w[i];
          ++i;
        }
      } else {
        while (i < limit && !HasClass(w[i], stop)) ++i;
      }
      n += i - start;
      pos_ = i;
      continue;
    }
    const uint8_t c = w[i];
    uint32_t cp = 0;
    size_t used = 1;
    if (c == '\r') {
      if (i + 1 >= len_ && !eof_) {
        status = need_more(true);
        if (status != 0) break;
        continue;
      }
      cp = '\n';
      used = (i + 1 < len_ && w[i + 1] == '\n') ? 2 : 1;
    } else if (c >= 0x80) {
      used = DecodeUtf8(w + i, w + len_, eof_, &cp);
      if (used == 0) {
        status = need_more(true);
        if (status != 0) break;
        continue;
      }
    } else if (c == ']') {
      if (i + 2 >= len_ && !eof_) {
        status = need_more(true);
        if (status != 0) break;
        continue;
      }
      const bool close = i + 2 < len_ && w[i + 1] == ']' && w[i + 2] == '>';
      if (close && cdata) {
        mode_ = Mode::kContent;
        pos_ = i + 3;
        continue;
      }
      if (close) {
        status = kXmlBadMarkup;  // "]]>" may not stand in character data
        break;
      }
      cp = ']';
    } else if (cdata) {
      cp = kReplacement;  // a control character
    } else if (c == '&') {
      const ScanResult r = ParseReference(w + i, w + len_, &used, &cp);
      if (r == Scan::kPartial) {
        status = need_more();
        if (status != 0) break;
        continue;
      }
      status = r.status();
      if (status != 0) break;
    } else if (c == '<') {
      const Markup markup = MarkupAt(i);
      if (markup == Markup::kMore) {
        status = need_more(true);
        if (status != 0) break;
        continue;
      }
      if (markup == Markup::kComment || markup == Markup::kPi) {
        status = PassOver(markup);
        if (status != 0) break;
        continue;
      }
      if (markup == Markup::kCdata) {
        mode_ = Mode::kCdata;
        pos_ = i + 9;
        continue;
      }
      // A tag, or markup Step reports: the content has ended.
      mode_ = Mode::kElement;
      break;
    } else {
      cp = kReplacement;  // a control character
    }
    if (Utf16Length(cp) > cap - n) {
      if (n == 0) status = kXmlBufferTooSmall;
      break;
    }
    if (out != nullptr) PutUtf16(out + n, cp);
    n += Utf16Length(cp);
    pos_ = i + used;
  }
  if (count != nullptr)
    *count = static_cast<uint32_t>(std::min<size_t>(n, capacity));
  if (status == kXmlBufferTooSmall) return status;
  if (status != 0) {
    // The failure sticks now, but units decoded before it are delivered
    // first: the next call answers it.
    static_cast<void>(Fail(status));
    if (n == 0 || out == nullptr) return failure_;
  }
  return 0;
}

}  // namespace pages::xmlreader
