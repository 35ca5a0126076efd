// source_window.cc: the member stream and the working window: start (the
// encoding and the first byte of the data), fill, decode transcoded input
// into UTF-8, map window indexes to member offsets, and reposition.
#include "source_window.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "char_class.h"
#include "text_codec.h"
#include "window_scan.h"

namespace pages::xmlreader {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of the encoding pseudo-attribute of an XML declaration at the
// start of p, or empty.
std::string DeclaredEncoding(const uint8_t* p, size_t n) {
  std::string_view s(reinterpret_cast<const char*>(p), n);
  if (s.substr(0, 5) != "<?xml" || s.size() < 6 ||
      !HasClass(static_cast<uint8_t>(s[5]), kCharSpace))
    return {};
  const size_t close = s.find("?>");
  if (close == std::string_view::npos) return {};
  s = s.substr(0, close);
  const size_t at = s.find("encoding");
  if (at == std::string_view::npos) return {};
  size_t i = at + 8;
  while (i < s.size() && HasClass(static_cast<uint8_t>(s[i]), kCharSpace)) ++i;
  if (i >= s.size() || s[i] != '=') return {};
  ++i;
  while (i < s.size() && HasClass(static_cast<uint8_t>(s[i]), kCharSpace)) ++i;
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return {};
  const char q = s[i++];
  const size_t e = s.find(q, i);
  if (e == std::string_view::npos) return {};
  return Lower(s.substr(i, e - i));
}

}  // namespace

int16_t SourceWindow::ReadRaw(uint8_t* into, size_t size, size_t* got) {
  size_t total = 0;
  while (total < size) {
    uint32_t n = 0;
    const uint32_t ask =
        static_cast<uint32_t>(std::min<size_t>(size - total, kBlockSize));
    if (member_->routines.read == nullptr) return kXmlStreamFailed;
    // A read that fails after others gave bytes keeps them: they are read
    // first, and the failure comes again on the next read, which reaches it.
    if (member_->routines.read(member_, into + total, ask, &n) != 0) {
      if (total > 0) break;
      return kXmlStreamFailed;
    }
    if (n == 0) break;
    total += std::min<uint32_t>(
        n, ask);  // a host that claims more than asked is not believed
  }
  *got = total;
  return 0;
}

int16_t SourceWindow::OpenSource() {
  window_.Resize(std::min(kInitialWindow, max_window_) + 1);
  started_ = true;
  window_.data()[0] = 0;
  if (member_ == nullptr) return kXmlBadArgument;
  if (member_->routines.seek == nullptr ||
      member_->routines.seek(member_, kHostSeekStart, 0) != 0)
    return kXmlStreamFailed;
  uint8_t head[4096];
  size_t n = 0;
  if (ReadRaw(head, sizeof head, &n) != 0) return kXmlStreamFailed;
  identity_ = Fnv1a(head, n) ^ n;
  encoding_ = Encoding::kUtf8;
  data_start_ = 0;
  // The byte order mark first, then the declaration: a declaration that
  // names another encoding than a mark's is ignored, as is one that names
  // another than the UTF-16 that the first bytes show (the bytes can be read
  // in no other way). UCS-4 (UTF-32) and EBCDIC, told by their first bytes,
  // are not read.
  auto starts = [&](const char* bytes, size_t k) {
    return n >= k && std::memcmp(head, bytes, k) == 0;
  };
  if (starts("\x00\x00\xFE\xFF", 4) || starts("\xFF\xFE\x00\x00", 4) ||
      starts("\x00\x00\x00<", 4) || starts("<\x00\x00\x00", 4) ||
      starts("\x00\x00<\x00", 4) || starts("\x00<\x00\x00", 4) ||
      starts("\x4C\x6F\xA7\x94", 4)) {
    return kXmlUnsupportedEncoding;
  }
  bool marked = false;
  if (starts("\xEF\xBB\xBF", 3)) {
    data_start_ = 3, marked = true;
  } else if (starts("\xFF\xFE", 2)) {
    encoding_ = Encoding::kUtf16Le, data_start_ = 2;
  } else if (starts("\xFE\xFF", 2)) {
    encoding_ = Encoding::kUtf16Be, data_start_ = 2;
  } else if (starts("<\x00?\x00", 4)) {
    encoding_ = Encoding::kUtf16Le;
  } else if (starts("\x00<\x00?", 4)) {
    encoding_ = Encoding::kUtf16Be;
  }
  if (encoding_ == Encoding::kUtf8 && !marked) {
    const std::string declared = DeclaredEncoding(head, n);
    if (declared.empty() || declared == "utf-8" || declared == "utf8" ||
        declared == "us-ascii" || declared == "ascii") {
      // read as UTF-8
    } else if (declared == "iso-8859-1" || declared == "latin1" ||
               declared == "iso_8859-1" || declared == "l1") {
      encoding_ = Encoding::kLatin1;
    } else {
      return kXmlUnsupportedEncoding;
    }
  }
  if (encoding_ != Encoding::kUtf8) raw_.assign(kBlockSize, 0);
  return Reposition(data_start_);
}

int16_t SourceWindow::Reposition(uint64_t file_offset) {
  DropBefore(len_);
  hold_ = kNoHold;
  if (file_offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return kXmlForeignPosition;
  if (member_->routines.seek == nullptr ||
      member_->routines.seek(member_, kHostSeekStart,
                             static_cast<int64_t>(file_offset)) != 0)
    return kXmlStreamFailed;
  len_ = pos_ = 0;
  eof_ = false;
  next_block_ = kFirstBlockAfterMove;
  base_file_ = file_offset;
  mark_index_ = 0;
  mark_file_ = file_offset;
  raw_pos_ = raw_len_ = 0;
  raw_eof_ = false;
  window_.data()[0] = 0;
  return 0;
}

uint64_t SourceWindow::FileOffsetAt(size_t index) {
  if (encoding_ == Encoding::kUtf8) return base_file_ + index;
  if (index < mark_index_) {
    mark_index_ = 0;
    mark_file_ = base_file_;
  }
  size_t i = mark_index_;
  uint64_t f = mark_file_;
  const uint8_t* w = window_.data();
  while (i < index && i < len_) {
    const uint8_t c = w[i];
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    f += encoding_ == Encoding::kLatin1 ? 1 : (n == 4 ? 4 : 2);
    i += n;
  }
  mark_index_ = i;
  mark_file_ = f;
  return f;
}

// Moves the window's bytes from keep on to its start. The tag read last,
// whose attributes may still be asked for, is kept apart first: a small one
// is copied, a large one keeps the window it lies in, and a new window takes
// the bytes from keep on, so that a large tag is never held twice.
void SourceWindow::DropBefore(size_t keep) {
  const size_t live = len_ - keep;
  if (attrs_live_ && !tag_preserved_) {
    tag_preserved_ = true;
    if (tag_len_ > 4 * kBlockSize) {
      ByteBuffer fresh;
      fresh.Resize(
          std::min(max_window_, std::max(kInitialWindow, live + kBlockSize)) +
          1);
      std::memcpy(fresh.data(), window_.data() + keep, live);
      fresh.data()[live] = 0;
      tag_store_ = std::move(window_);
      tag_store_off_ = tag_start_;
      window_ = std::move(fresh);
      return;
    }
    if (tag_store_.size() > 4 * kBlockSize)
      tag_store_.Release();  // a large tag's window
    if (tag_store_.size() < tag_len_) tag_store_.Resize(tag_len_);
    std::memcpy(tag_store_.data(), window_.data() + tag_start_, tag_len_);
    tag_store_off_ = 0;
  }
  std::memmove(window_.data(), window_.data() + keep, live);
}

size_t SourceWindow::DecodeInto(uint8_t* out, size_t room) {
  size_t n = 0;
  auto put = [&](uint32_t cp) { n += PutUtf8(out + n, cp); };
  const uint8_t* r = raw_.data();
  while (room - n >= 4) {
    const size_t avail = raw_len_ - raw_pos_;
    if (encoding_ == Encoding::kLatin1) {
      if (avail == 0) break;
      put(r[raw_pos_++]);
      continue;
    }
    if (avail < 2) {
      if (avail == 1 && raw_eof_) {
        ++raw_pos_;
        put(kReplacement);
      }
      break;
    }
    const bool le = encoding_ == Encoding::kUtf16Le;
    auto unit = [&](size_t at) {
      return le ? static_cast<uint32_t>(r[at] | (r[at + 1] << 8))
                : static_cast<uint32_t>((r[at] << 8) | r[at + 1]);
    };
    const uint32_t u = unit(raw_pos_);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (avail < 4) {
        if (!raw_eof_) break;
        raw_pos_ += 2;
        put(kReplacement);
        continue;
      }
      const uint32_t v = unit(raw_pos_ + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        raw_pos_ += 4;
        put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
      } else {
        raw_pos_ += 2;
        put(kReplacement);
      }
    } else {
      raw_pos_ += 2;
      put((u >= 0xDC00 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF
              ? kReplacement
              : u);
    }
  }
  return n;
}

// Adds data to the window, keeping everything from pos_ on: the bytes before
// pos_ are dropped, the window grows only when the kept bytes fill it.
// 0: data added; kNoMore: the data has ended; negative: a failure.
ScanResult SourceWindow::Fill() {
  if (eof_) return Scan::kNoMore;
  size_t keep = pos_;
  if (hold_ != kNoHold) {
    if (pos_ - hold_ <= std::min(max_held_run_, max_window_ / 4)) {
      keep = hold_;
    } else {
      // Let go: LookAheadText seeks back to it if it is content.
      hold_ = kNoHold;
    }
  }
  if (keep > 0) {
    const uint64_t new_base = FileOffsetAt(keep);
    DropBefore(keep);
    len_ -= keep;
    pos_ -= keep;
    if (hold_ != kNoHold) hold_ -= keep;
    base_file_ = new_base;
    mark_index_ = 0;
    mark_file_ = new_base;
  }
  size_t capacity = window_.size() - 1;
  if (capacity - len_ < kBlockSize) {
    if (capacity >= max_window_) {
      if (capacity == len_) return kXmlTokenTooLarge;
    } else {
      capacity = std::min(max_window_,
                          std::max(capacity + kBlockSize, len_ + len_ / 2));
      window_.Resize(capacity + 1);
    }
  }
  // Read at least one block (less just after a move: next_block_), and half
  // as much again as the window holds, so
  // that a token that makes the window grow is rescanned a bounded number of
  // times (about three times its size in all).
  const size_t want =
      std::min(capacity - len_, std::max(next_block_, len_ / 2));
  next_block_ = std::min(kBlockSize, next_block_ * 2);
  size_t got = 0;
  if (encoding_ == Encoding::kUtf8) {
    if (ReadRaw(window_.data() + len_, want, &got) != 0)
      return kXmlStreamFailed;
  } else {
    while (got + 4 <= want) {
      if (raw_len_ - raw_pos_ < 4 && !raw_eof_) {
        const size_t left = raw_len_ - raw_pos_;
        std::memmove(raw_.data(), raw_.data() + raw_pos_, left);
        raw_pos_ = 0;
        raw_len_ = left;
        size_t n = 0;
        if (ReadRaw(raw_.data() + left, raw_.size() - left, &n) != 0)
          return kXmlStreamFailed;
        raw_len_ += n;
        if (n == 0) raw_eof_ = true;
      }
      const size_t n = DecodeInto(window_.data() + len_ + got, want - got);
      got += n;
      if (n == 0 && raw_eof_) break;
    }
  }
  len_ += got;
  window_.data()[len_] = 0;
  if (got == 0) {
    eof_ = true;
    return Scan::kNoMore;
  }
  return 0;
}

void SourceWindow::CheckWindow() const {
  if (started_) {
    PAGES_DCHECK(window_.size() >= 1 && len_ < window_.size());
    PAGES_DCHECK(window_.size() <= max_window_ + 1);
  }
  PAGES_DCHECK(pos_ <= len_);
  PAGES_DCHECK(hold_ == kNoHold || hold_ <= pos_);
  PAGES_DCHECK(raw_pos_ <= raw_len_ && raw_len_ <= raw_.size());
  if (attrs_live_) {
    PAGES_DCHECK(tag_preserved_ ? tag_store_off_ + tag_len_ <= tag_store_.size()
                                : tag_start_ + tag_len_ <= len_);
  }
}

}  // namespace pages::xmlreader
