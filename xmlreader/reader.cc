// reader.cc: the streaming pull reader. See reader.h for the design.
#include "reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "char_class.h"
#include "text_codec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pages::xml {

namespace {

constexpr int16_t kNoMore = 1;  // internal: Fill found the end of the data
constexpr char kXmlNamespaceUri[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlnsNamespaceUri[] = "http://www.w3.org/2000/xmlns/";

// Saved position layout, 48 bytes, little-endian words.
constexpr uint32_t kPositionMagic = 0x31505851;  // the block's own tag
constexpr size_t kPosCheck = 4;
constexpr size_t kPosNonce = 8;
constexpr size_t kPosIdentity = 16;
constexpr size_t kPosOffset = 24;
constexpr size_t kPosNode = 32;
constexpr size_t kPosFlags = 36;
constexpr size_t kPosFailure = 38;
constexpr size_t kPosEnd = 40;  // bytes 40 to 47 stay zero
enum : uint16_t {
  kFlagInContent = 1,
  kFlagInCdata = 2,
  kFlagPendingEnd = 4,
  kFlagRootSeen = 8,
  kFlagRootDone = 16,
  kFlagContentUnread = 32,
  kKnownFlags = 63
};

uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// The hash of an interning key: eight bytes at a time.
uint64_t HashKey(const char* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 29);
}

#if defined(__SSE2__)
// The 16 bytes at p hold no byte below 0x20 or from 0x80 on and none of the
// given three: a block that a plain scan may take whole.
inline bool PlainBlock(__m128i v, char a, char b, char c) {
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));  // signed: also 0x80 and up
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(a)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(b)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
  return _mm_movemask_epi8(m) == 0;
}
#endif

uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t PositionCheck(const uint8_t* block) {
  return static_cast<uint32_t>(Fnv1a(block + kPosNonce, PAGES_READER_SAVED_STATE_SIZE - kPosNonce) ^
                               0x5bd1e995u);
}

bool IsFailureStatus(int16_t s) { return s == 0 || (s <= kXmlBadArgument && s >= kXmlBufferTooSmall); }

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
  if (s.substr(0, 5) != "<?xml" || s.size() < 6 || !HasClass(static_cast<uint8_t>(s[5]), kCharSpace))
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

Reader::Reader(HostObject* member, const Limits& limits) : member_(member), limits_(limits) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  nonce_ = SplitMix(reinterpret_cast<uintptr_t>(this) ^ SplitMix(static_cast<uint64_t>(now)));
  if (nonce_ == 0) nonce_ = 1;
  uris_.emplace_back();                  // 0: no namespace
  uris_.emplace_back(kXmlNamespaceUri);  // 1: the prefix xml
  slots_.assign(1024, 0);
  if (member_ == nullptr) failure_ = kXmlBadArgument;
}

int16_t Reader::OutOfMemory() {
  out_of_memory_ = true;
  failure_ = kXmlOutOfMemory;
  attrs_live_ = false;
  return failure_;
}

int16_t Reader::Fail(int16_t status) {
  if (status < 0 && failure_ == 0) failure_ = status;
  return status < 0 ? failure_ : status;
}

// --- the member ------------------------------------------------------------

int16_t Reader::ReadRaw(uint8_t* into, size_t size, size_t* got) {
  size_t total = 0;
  while (total < size) {
    uint32_t n = 0;
    const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(size - total, kBlockSize));
    if (member_->routines.read == nullptr) return kXmlStreamFailed;
    if (member_->routines.read(member_, into + total, ask, &n) != 0) return kXmlStreamFailed;
    if (n == 0) break;
    total += std::min<uint32_t>(n, ask);  // a host that claims more than asked is not believed
  }
  *got = total;
  return 0;
}

// Starts reading: allocates the window, finds the encoding and goes to the
// first byte of the data. An allocation that throws leaves the reader not
// started (and the service marks it out of memory for good).
int16_t Reader::Start() {
  const int16_t s = OpenSource();
  started_ = true;
  return start_failure_ = s;
}

int16_t Reader::OpenSource() {
  window_.assign(std::min(kInitialWindow, limits_.max_window) + 1, 0);
  if (member_ == nullptr) return kXmlBadArgument;
  if (member_->routines.seek == nullptr || member_->routines.seek(member_, kHostSeekStart, 0) != 0)
    return kXmlStreamFailed;
  uint8_t head[4096];
  size_t n = 0;
  if (ReadRaw(head, sizeof head, &n) != 0) return kXmlStreamFailed;
  identity_ = Fnv1a(head, n) ^ n;
  encoding_ = Encoding::kUtf8;
  data_start_ = 0;
  if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    data_start_ = 3;
  } else if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    encoding_ = Encoding::kUtf16Le, data_start_ = 2;
  } else if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    encoding_ = Encoding::kUtf16Be, data_start_ = 2;
  } else if (n >= 4 && head[0] == '<' && head[1] == 0 && head[2] == '?' && head[3] == 0) {
    encoding_ = Encoding::kUtf16Le;
  } else if (n >= 4 && head[0] == 0 && head[1] == '<' && head[2] == 0 && head[3] == '?') {
    encoding_ = Encoding::kUtf16Be;
  }
  if (encoding_ == Encoding::kUtf8) {
    const std::string declared = DeclaredEncoding(head + data_start_, n - data_start_);
    if (declared.empty() || declared == "utf-8" || declared == "utf8" || declared == "us-ascii" ||
        declared == "ascii") {
      // read as UTF-8
    } else if (declared == "iso-8859-1" || declared == "latin1" || declared == "iso_8859-1" ||
               declared == "l1") {
      encoding_ = Encoding::kLatin1;
    } else {
      return kXmlUnsupportedEncoding;
    }
  }
  if (encoding_ != Encoding::kUtf8) raw_.assign(kBlockSize, 0);
  return Reposition(data_start_);
}

int16_t Reader::Reposition(uint64_t file_offset) {
  PreserveTag();
  if (file_offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return kXmlForeignPosition;
  if (member_->routines.seek == nullptr ||
      member_->routines.seek(member_, kHostSeekStart, static_cast<int64_t>(file_offset)) != 0)
    return kXmlStreamFailed;
  len_ = pos_ = 0;
  eof_ = false;
  base_file_ = file_offset;
  mark_index_ = 0;
  mark_file_ = file_offset;
  raw_pos_ = raw_len_ = 0;
  raw_eof_ = false;
  window_[0] = 0;
  return 0;
}

uint64_t Reader::FileOffsetAt(size_t index) {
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

// Copies the bytes of the tag read last out of the window before the window
// moves, so that its attributes stay readable.
void Reader::PreserveTag() {
  if (!attrs_live_ || tag_preserved_) return;
  tag_copy_.assign(window_.data() + tag_start_, window_.data() + tag_start_ + tag_len_);
  tag_preserved_ = true;
}

const uint8_t* Reader::TagBytes() const {
  return tag_preserved_ ? tag_copy_.data() : window_.data() + tag_start_;
}

size_t Reader::DecodeInto(uint8_t* out, size_t room) {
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
      put((u >= 0xDC00 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF ? kReplacement : u);
    }
  }
  return n;
}

// Adds data to the window, keeping everything from pos_ on: the bytes before
// pos_ are dropped, the window grows only when the kept bytes fill it.
// 0: data added; kNoMore: the data has ended; negative: a failure.
int16_t Reader::Fill() {
  if (eof_) return kNoMore;
  if (pos_ > 0) {
    PreserveTag();
    const uint64_t new_base = FileOffsetAt(pos_);
    std::memmove(window_.data(), window_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    base_file_ = new_base;
    mark_index_ = 0;
    mark_file_ = new_base;
  }
  size_t capacity = window_.size() - 1;
  if (capacity - len_ < kBlockSize) {
    if (capacity >= limits_.max_window) {
      if (capacity == len_) return kXmlTokenTooLarge;
    } else {
      PreserveTag();
      capacity = std::min(capacity * 2, limits_.max_window);
      window_.resize(capacity + 1);
    }
  }
  // Read at least one block, and as much again as the window holds, so that
  // a token that makes the window grow is rescanned a bounded number of times.
  const size_t want = std::min(capacity - len_, std::max(kBlockSize, len_));
  size_t got = 0;
  if (encoding_ == Encoding::kUtf8) {
    if (ReadRaw(window_.data() + len_, want, &got) != 0) return kXmlStreamFailed;
  } else {
    while (got + 4 <= want) {
      if (raw_len_ - raw_pos_ < 4 && !raw_eof_) {
        const size_t left = raw_len_ - raw_pos_;
        std::memmove(raw_.data(), raw_.data() + raw_pos_, left);
        raw_pos_ = 0;
        raw_len_ = left;
        size_t n = 0;
        if (ReadRaw(raw_.data() + left, raw_.size() - left, &n) != 0) return kXmlStreamFailed;
        raw_len_ += n;
        if (n == 0) raw_eof_ = true;
      }
      const size_t n = DecodeInto(window_.data() + len_ + got, want - got);
      got += n;
      if (n == 0 && raw_eof_) break;
    }
  }
  len_ += got;
  window_[len_] = 0;
  if (got == 0) {
    eof_ = true;
    return kNoMore;
  }
  return 0;
}

// --- tokens ------------------------------------------------------------------

#define PARTIAL_IF_END(i) \
  do {                    \
    if ((i) >= len_) return kPartial; \
  } while (0)

int16_t Reader::SkipComment(size_t at, size_t* end) {
  const uint8_t* w = window_.data();
  size_t j = at + 4;
  for (;;) {
    PARTIAL_IF_END(j);
    const void* dash = std::memchr(w + j, '-', len_ - j);
    if (dash == nullptr) return kPartial;
    const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(dash) - w);
    PARTIAL_IF_END(k + 1);
    if (w[k + 1] != '-') {
      j = k + 1;
      continue;
    }
    PARTIAL_IF_END(k + 2);
    if (w[k + 2] != '>') return kXmlBadMarkup;  // "--" inside a comment
    *end = k + 3;
    return 0;
  }
}

int16_t Reader::SkipPi(size_t at, size_t* end) {
  const uint8_t* w = window_.data();
  size_t j = at + 2;
  PARTIAL_IF_END(j);
  if (!HasClass(w[j], kCharNameStart)) return kXmlBadMarkup;
  const size_t target = j;
  while (HasClass(w[j], kCharName)) ++j;
  PARTIAL_IF_END(j);
  if (j - target == 3 && (w[target] | 0x20) == 'x' && (w[target + 1] | 0x20) == 'm' &&
      (w[target + 2] | 0x20) == 'l')
    return kXmlBadMarkup;  // the declaration is allowed only at the very start
  if (!HasClass(w[j], kCharSpace) && w[j] != '?') return kXmlBadMarkup;
  for (;;) {
    PARTIAL_IF_END(j);
    const void* q = std::memchr(w + j, '?', len_ - j);
    if (q == nullptr) return kPartial;
    const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(q) - w);
    PARTIAL_IF_END(k + 1);
    if (w[k + 1] == '>') {
      *end = k + 2;
      return 0;
    }
    j = k + 1;
  }
}

int16_t Reader::ParseXmlDecl(size_t at, size_t* end) {
  const uint8_t* w = window_.data();
  for (size_t j = at + 5;; ++j) {
    PARTIAL_IF_END(j + 1);
    if (w[j] == '?' && w[j + 1] == '>') {
      std::string_view body(reinterpret_cast<const char*>(w + at + 5), j - at - 5);
      if (body.find("version") == std::string_view::npos) return kXmlBadMarkup;
      *end = j + 2;
      return 0;
    }
    if (w[j] == '<') return kXmlBadMarkup;
  }
}

int16_t Reader::SkipDoctype(size_t at, size_t* end) {
  const uint8_t* w = window_.data();
  size_t j = at + 9;
  uint8_t quote = 0;
  bool subset = false;
  for (;;) {
    PARTIAL_IF_END(j);
    const uint8_t c = w[j];
    if (quote != 0) {
      if (c == quote) quote = 0;
      ++j;
    } else if (c == '"' || c == '\'') {
      quote = c;
      ++j;
    } else if (subset && c == '<') {
      PARTIAL_IF_END(j + 3);
      size_t e = 0;
      int16_t s = 0;
      if (w[j + 1] == '!' && w[j + 2] == '-' && w[j + 3] == '-') {
        s = SkipComment(j, &e);
      } else if (w[j + 1] == '?') {
        s = SkipPi(j, &e);
      } else {
        ++j;
        continue;
      }
      if (s != 0) return s;
      j = e;
    } else if (c == '[') {
      if (subset) return kXmlBadMarkup;
      subset = true;
      ++j;
    } else if (c == ']') {
      if (!subset) return kXmlBadMarkup;
      subset = false;
      ++j;
    } else if (c == '>' && !subset) {
      *end = j + 1;
      return 0;
    } else {
      ++j;
    }
  }
}

int16_t Reader::ParseStartTag(size_t at, size_t* end, bool* empty) {
  const uint8_t* w = window_.data();
  size_t j = at + 1;
  PARTIAL_IF_END(j);
  if (!HasClass(w[j], kCharNameStart)) return kXmlBadMarkup;
  while (HasClass(w[j], kCharName)) ++j;
  attrs_.clear();
  for (;;) {
    const size_t space = j;
    while (HasClass(w[j], kCharSpace)) ++j;
    PARTIAL_IF_END(j);
    const uint8_t c = w[j];
    if (c == '>') {
      *end = j + 1;
      *empty = false;
      return 0;
    }
    if (c == '/') {
      PARTIAL_IF_END(j + 1);
      if (w[j + 1] != '>') return kXmlBadMarkup;
      *end = j + 2;
      *empty = true;
      return 0;
    }
    if (j == space || !HasClass(c, kCharNameStart)) return kXmlBadMarkup;
    Attr a{};
    a.name_off = static_cast<uint32_t>(j - at);
    while (HasClass(w[j], kCharName)) {
      if (w[j] == ':' && a.colon == 0) a.colon = static_cast<uint32_t>(j - at);
      ++j;
    }
    PARTIAL_IF_END(j);
    a.name_len = static_cast<uint32_t>(j - at) - a.name_off;
    while (HasClass(w[j], kCharSpace)) ++j;
    PARTIAL_IF_END(j);
    if (w[j] != '=') return kXmlBadMarkup;
    ++j;
    while (HasClass(w[j], kCharSpace)) ++j;
    PARTIAL_IF_END(j);
    const uint8_t quote = w[j];
    if (quote != '"' && quote != '\'') return kXmlBadMarkup;
    ++j;
    a.value_off = static_cast<uint32_t>(j - at);
    for (;;) {
#if defined(__SSE2__)
      while (j + 16 <= len_) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j));
        if (!PlainBlock(v, static_cast<char>(quote), '<', '&')) break;
        j += 16;
      }
#endif
      while (!HasClass(w[j], kCharEndsValue)) ++j;
      PARTIAL_IF_END(j);
      const uint8_t v = w[j];
      if (v == quote) break;
      if (v == '<') return kXmlBadMarkup;
      if (v == '&') {
        size_t used = 0;
        uint32_t cp = 0;
        const int16_t s = ParseReference(w + j, w + len_, &used, &cp);
        if (s != 0) return s;
        j += used;
      } else {
        ++j;
      }
    }
    a.value_len = static_cast<uint32_t>(j - at) - a.value_off;
    ++j;
    const std::string_view name(reinterpret_cast<const char*>(w + at + a.name_off), a.name_len);
    a.is_decl = name == "xmlns" || name.substr(0, 6) == "xmlns:";
    attrs_.push_back(a);
  }
}

int16_t Reader::ParseEndTag(size_t at, size_t* end) {
  const uint8_t* w = window_.data();
  size_t j = at + 2;
  PARTIAL_IF_END(j);
  if (!HasClass(w[j], kCharNameStart)) return kXmlBadMarkup;
  while (HasClass(w[j], kCharName)) ++j;
  const size_t name_end = j;
  while (HasClass(w[j], kCharSpace)) ++j;
  PARTIAL_IF_END(j);
  if (w[j] != '>') return kXmlBadMarkup;
  if (node_ == kNoNode) return kXmlMismatchedEndTag;
  const Node& n = nodes_[node_];
  if (name_end - at - 2 != n.qname_len ||
      std::memcmp(w + at + 2, arena_.data() + n.qname_off, n.qname_len) != 0)
    return kXmlMismatchedEndTag;
  *end = j + 1;
  return 0;
}

// --- paths and names -------------------------------------------------------

uint32_t Reader::InternUri(std::string_view uri) {
  for (size_t i = 0; i < uris_.size(); ++i) {
    if (uris_[i] == uri) return static_cast<uint32_t>(i);
  }
  uris_.emplace_back(uri);
  return static_cast<uint32_t>(uris_.size() - 1);
}

uint32_t Reader::LookUpTagId(uint32_t uri_id, std::string_view local) const {
  if (uri_id == 0) return 0;
  for (const TagMap& m : maps_) {
    if (m.uri_id != uri_id) continue;
    auto it = std::lower_bound(m.names.begin(), m.names.end(), local,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    if (it != m.names.end() && it->first == local) return it->second;
  }
  return 0;
}

int16_t Reader::ResolvePrefix(uint32_t node, std::string_view prefix, uint32_t* uri_id) const {
  if (prefix == "xml") {
    *uri_id = 1;
    return 0;
  }
  uint32_t m = node == kNoNode ? kNoNode : nodes_[node].scope;
  while (m != kNoNode) {
    const Node& n = nodes_[m];
    for (uint32_t k = 0; k < n.decl_count; ++k) {
      const Decl& d = decls_[n.decl_begin + k];
      if (Arena(d.prefix_off, d.prefix_len) == prefix) {
        *uri_id = d.uri_id;
        return 0;
      }
    }
    m = n.parent == kNoNode ? kNoNode : nodes_[n.parent].scope;
  }
  if (prefix.empty()) {
    *uri_id = 0;
    return 0;
  }
  return kXmlUndeclaredPrefix;
}

// Enters the element of the start tag just parsed at tag_start_: finds or
// makes the node of its path, checks its names and attributes.
int16_t Reader::EnterElement(size_t tag_start, size_t name_len) {
  if (depth_ >= limits_.max_depth) return kXmlTooDeep;
  const uint8_t* tag = window_.data() + tag_start;
  const std::string_view qname(reinterpret_cast<const char*>(tag + 1), name_len);
  // Siblings mostly repeat the path entered before: try it without hashing.
  if (node_ != kNoNode && nodes_[node_].last_child != kNoNode &&
      std::none_of(attrs_.begin(), attrs_.end(), [](const Attr& a) { return a.is_decl; })) {
    const Node& c = nodes_[nodes_[node_].last_child];
    if (c.key_len == 4 + name_len && std::memcmp(arena_.data() + c.qname_off, qname.data(), name_len) == 0) {
      const uint32_t id = nodes_[node_].last_child;
      const int16_t s = CheckAttributes(id);
      if (s != 0) return s;
      node_ = id;
      ++depth_;
      return 0;
    }
  }
  key_.clear();
  const uint32_t parent = node_;
  key_.append(reinterpret_cast<const char*>(&parent), sizeof parent);
  key_.append(qname);
  bool has_decls = false;
  for (const Attr& a : attrs_) {
    if (!a.is_decl) continue;
    has_decls = true;
    key_.push_back('\0');
    key_.append(reinterpret_cast<const char*>(tag + a.name_off), a.name_len);
    key_.push_back('\0');
    key_.append(reinterpret_cast<const char*>(tag + a.value_off), a.value_len);
  }
  const uint64_t h = HashKey(key_.data(), key_.size());
  const size_t mask = slots_.size() - 1;
  size_t slot = h & mask;
  uint32_t found = kNoNode;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const Node& n = nodes_[slots_[slot] - 1];
    if (n.key_len == key_.size() && std::memcmp(arena_.data() + n.key_off, key_.data(), key_.size()) == 0) {
      found = slots_[slot] - 1;
      break;
    }
  }
  if (found == kNoNode) {
    // A new path: check its names once, here.
    const size_t colon = qname.find(':');
    if (colon != std::string_view::npos &&
        (colon == 0 || colon + 1 == qname.size() || qname.find(':', colon + 1) != std::string_view::npos))
      return kXmlBadMarkup;
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    if (prefix == "xmlns") return kXmlBadMarkup;
    if (nodes_.size() >= limits_.max_nodes || arena_.size() + key_.size() + 256 > kMaxArena) return kXmlTooManyPaths;
    Node n{};
    n.last_child = kNoNode;
    n.parent = parent;
    n.depth = depth_ + 1;
    n.key_off = static_cast<uint32_t>(arena_.size());
    n.key_len = static_cast<uint32_t>(key_.size());
    n.qname_off = n.key_off + 4;
    n.qname_len = static_cast<uint32_t>(name_len);
    n.local_off = n.qname_off + static_cast<uint32_t>(colon == std::string_view::npos ? 0 : colon + 1);
    n.local_len = n.qname_len - (n.local_off - n.qname_off);
    const size_t arena_before = arena_.size();
    const size_t decls_before = decls_.size();
    arena_.append(key_);
    n.decl_begin = static_cast<uint32_t>(decls_.size());
    std::string uri;
    for (const Attr& a : attrs_) {
      if (!a.is_decl) continue;
      const std::string_view name(reinterpret_cast<const char*>(tag + a.name_off), a.name_len);
      const std::string_view decl_prefix = name.size() > 5 ? name.substr(6) : std::string_view();
      uri.clear();
      DecodeAttributeValue(tag + a.value_off, a.value_len, [&](uint32_t cp) { AppendUtf8(&uri, cp); });
      const bool bad =
          (name.size() > 5 && (decl_prefix.empty() || decl_prefix.find(':') != std::string_view::npos)) ||
          decl_prefix == "xmlns" || (decl_prefix == "xml") != (uri == kXmlNamespaceUri) ||
          uri == kXmlnsNamespaceUri || (!decl_prefix.empty() && uri.empty());
      if (bad) {
        arena_.resize(arena_before);
        decls_.resize(decls_before);
        return kXmlBadMarkup;
      }
      Decl d{};
      d.prefix_off = static_cast<uint32_t>(arena_.size());
      d.prefix_len = static_cast<uint32_t>(decl_prefix.size());
      arena_.append(decl_prefix);
      d.uri_id = InternUri(uri);
      decls_.push_back(d);
    }
    n.decl_count = static_cast<uint32_t>(decls_.size() - n.decl_begin);
    const uint32_t id = static_cast<uint32_t>(nodes_.size());
    n.scope = has_decls ? id : (parent == kNoNode ? kNoNode : nodes_[parent].scope);
    nodes_.push_back(n);
    uint32_t uri_id = 0;
    const int16_t s = ResolvePrefix(id, prefix, &uri_id);
    if (s != 0) {
      nodes_.pop_back();
      arena_.resize(arena_before);
      decls_.resize(decls_before);
      return s;
    }
    nodes_[id].uri_id = uri_id;
    nodes_[id].tag_id = LookUpTagId(uri_id, Arena(nodes_[id].local_off, nodes_[id].local_len));
    slots_[slot] = id + 1;
    found = id;
    if (nodes_.size() * 2 > slots_.size()) {
      std::vector<uint32_t> bigger(slots_.size() * 2, 0);
      const size_t m2 = bigger.size() - 1;
      for (uint32_t k = 0; k < nodes_.size(); ++k) {
        const Node& e = nodes_[k];
        size_t s2 = HashKey(arena_.data() + e.key_off, e.key_len) & m2;
        while (bigger[s2] != 0) s2 = (s2 + 1) & m2;
        bigger[s2] = k + 1;
      }
      slots_.swap(bigger);
    }
  }
  const int16_t s = CheckAttributes(found);
  if (s != 0) return s;
  if (node_ != kNoNode) nodes_[node_].last_child = found;
  node_ = found;
  ++depth_;
  root_seen_ = true;
  return 0;
}

// Resolves the prefix of every attribute of the tag just parsed and rejects
// an attribute that appears twice (also under two prefixes of one URI).
int16_t Reader::CheckAttributes(uint32_t node) {
  const uint8_t* tag = window_.data() + tag_start_;
  for (Attr& a : attrs_) {
    a.uri_id = 0;
    if (a.is_decl || a.colon == 0) continue;
    const size_t plen = a.colon - a.name_off;
    const size_t llen = a.name_len - plen - 1;
    if (plen == 0 || llen == 0 ||
        std::memchr(tag + a.colon + 1, ':', llen) != nullptr)
      return kXmlBadMarkup;
    const std::string_view prefix(reinterpret_cast<const char*>(tag + a.name_off), plen);
    const int16_t s = ResolvePrefix(node, prefix, &a.uri_id);
    if (s != 0) return s;
  }
  const size_t n = attrs_.size();
  if (n < 2) return 0;
  auto key = [&](const Attr& a) {
    const uint32_t group = a.is_decl ? 0xFFFFFFFFu : a.uri_id;
    const uint32_t skip = (!a.is_decl && a.colon != 0) ? a.colon + 1 - a.name_off : 0;
    return std::make_pair(group, std::string_view(reinterpret_cast<const char*>(tag + a.name_off + skip),
                                                  a.name_len - skip));
  };
  if (n <= 8) {
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = i + 1; k < n; ++k) {
        if (key(attrs_[i]) == key(attrs_[k])) return kXmlDuplicateAttribute;
      }
    }
    return 0;
  }
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
  std::sort(order_.begin(), order_.end(),
            [&](uint32_t x, uint32_t y) { return key(attrs_[x]) < key(attrs_[y]); });
  for (size_t i = 1; i < n; ++i) {
    if (key(attrs_[order_[i - 1]]) == key(attrs_[order_[i]])) return kXmlDuplicateAttribute;
  }
  return 0;
}

int16_t Reader::AddTagMap(const char* uri, uint32_t ns, const TagMapEntry* map, uint32_t count) {
  if (out_of_memory_) return failure_;
  if (uri == nullptr || (map == nullptr && count != 0) || ns == 0) return kXmlBadArgument;
  TagMap m;
  m.uri_id = InternUri(uri);
  m.ns = ns;
  m.names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (map[i].local_name == nullptr) return kXmlBadArgument;
    m.names.emplace_back(map[i].local_name, map[i].tag_id);
  }
  std::stable_sort(m.names.begin(), m.names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  maps_.push_back(std::move(m));
  // Paths met before this map was added learn their TagIds now.
  for (Node& n : nodes_) n.tag_id = LookUpTagId(n.uri_id, Arena(n.local_off, n.local_len));
  return 0;
}

// --- stepping through the document ---------------------------------------

// Looks at the character data at pos_ inside an element. Leaves pos_ at the
// data and sets *is_content when it is content; otherwise moves pos_ past it
// (and past comments and processing instructions among it) to the next tag.
int16_t Reader::LookAheadText(bool* is_content) {
  size_t rel = 0;  // offset from pos_, which stays at the start of the run
  bool line_break = false;
  bool any = false;
  for (;;) {
    const uint8_t* w = window_.data();
    size_t i = pos_ + rel;
    while (HasClass(w[i], kCharSpace)) {
      line_break |= HasClass(w[i], kCharLineBreak);
      any = true;
      ++i;
    }
    rel = i - pos_;
    if (i >= len_) {
      const int16_t s = Fill();
      if (s == kNoMore) break;
      if (s != 0) return s;
      continue;
    }
    if (w[i] != '<') {
      *is_content = true;
      return 0;
    }
    if (i + 3 >= len_ && !eof_) {
      const int16_t s = Fill();
      if (s < 0) return s;
      continue;
    }
    size_t end = 0;
    int16_t s;
    if (w[i + 1] == '!' && w[i + 2] == '-' && w[i + 3] == '-') {
      s = SkipComment(i, &end);
    } else if (w[i + 1] == '?') {
      s = SkipPi(i, &end);
    } else if (w[i + 1] == '!' && w[i + 2] == '[') {
      *is_content = true;  // a CDATA section
      return 0;
    } else {
      break;  // a tag ends the run
    }
    if (s == kPartial) {
      s = Fill();
      if (s == kNoMore) return kXmlTruncated;
      if (s < 0) return s;
      continue;
    }
    if (s != 0) return s;
    rel = end - pos_;
  }
  if (any && !line_break) {
    *is_content = true;
    return 0;
  }
  *is_content = false;
  pos_ += rel;
  return 0;
}

// Reads the next start tag, end tag or beginning of content. Skipping, all
// character data counts as content (the caller discards it).
int16_t Reader::Step(Event* event, bool skipping) {
  for (;;) {
    if (pos_ >= len_) {
      const int16_t s = Fill();
      if (s == kNoMore) {
        if (depth_ > 0) return kXmlTruncated;
        return root_seen_ ? int16_t{kXmlEndOfData} : int16_t{kXmlNoRootElement};
      }
      if (s != 0) return s;
      continue;
    }
    const uint8_t* w = window_.data();
    const uint8_t c = w[pos_];
    if (c != '<') {
      if (depth_ == 0) {
        size_t i = pos_;
        while (HasClass(w[i], kCharSpace)) ++i;
        if (i < len_ && w[i] != '<') return kXmlTextOutsideRoot;
        pos_ = i;
        continue;
      }
      bool is_content = true;
      if (!skipping) {
        const int16_t s = LookAheadText(&is_content);
        if (s != 0) return s;
      }
      if (is_content) {
        in_content_ = true;
        *event = Event::kContent;
        return 0;
      }
      continue;
    }
    size_t end = 0;
    int16_t s;
    bool empty = false;
    bool guarded = false;  // partial only because the look ahead was short
    const size_t at = pos_;
    // Any tag ends the life of the attributes of the tag read before.
    if (at + 1 < len_ && w[at + 1] != '!' && w[at + 1] != '?') attrs_live_ = false;
    if (at + 1 >= len_) {
      s = kPartial;
    } else if (w[at + 1] == '/') {
      s = ParseEndTag(at, &end);
      if (s == 0) {
        pos_ = end;
        event_node_ = node_;
        node_ = nodes_[node_].parent;
        if (--depth_ == 0) root_done_ = true;
        *event = Event::kEndTag;
        return 0;
      }
    } else if (w[at + 1] == '?') {
      if (at + 5 >= len_ && !eof_) {
        s = kPartial;
        guarded = true;
      } else if (!root_seen_ && depth_ == 0 && FileOffsetAt(at) == data_start_ && len_ - at >= 6 &&
                 std::memcmp(w + at, "<?xml", 5) == 0 && HasClass(w[at + 5], kCharSpace)) {
        s = ParseXmlDecl(at, &end);
      } else {
        s = SkipPi(at, &end);
      }
      if (s == 0) {
        pos_ = end;
        continue;
      }
    } else if (w[at + 1] == '!') {
      if (at + 9 >= len_ && !eof_) {
        s = kPartial;
        guarded = true;
      } else if (len_ - at >= 4 && w[at + 2] == '-' && w[at + 3] == '-') {
        s = SkipComment(at, &end);
      } else if (len_ - at >= 9 && std::memcmp(w + at, "<![CDATA[", 9) == 0) {
        if (depth_ == 0) return kXmlTextOutsideRoot;
        in_content_ = true;
        *event = Event::kContent;
        return 0;
      } else if (len_ - at >= 9 && std::memcmp(w + at, "<!DOCTYPE", 9) == 0 && depth_ == 0 && !root_seen_) {
        s = SkipDoctype(at, &end);
      } else {
        s = (eof_ && len_ - at < 9) ? int16_t{kXmlTruncated} : int16_t{kXmlBadMarkup};
      }
      if (s == 0) {
        pos_ = end;
        continue;
      }
    } else {
      if (depth_ == 0 && root_seen_) return kXmlTextOutsideRoot;
      s = ParseStartTag(at, &end, &empty);
      if (s == 0) {
        tag_start_ = at;
        tag_len_ = end - at;
        tag_preserved_ = false;
        size_t name_len = 0;
        while (HasClass(w[at + 1 + name_len], kCharName)) ++name_len;
        s = EnterElement(at, name_len);
        if (s != 0) return s;
        attrs_live_ = true;
        pos_ = end;
        event_node_ = node_;
        event_empty_ = empty;
        *event = Event::kStartTag;
        return 0;
      }
    }
    if (s == kPartial) {
      s = Fill();
      if (s == kNoMore) {
        if (guarded) continue;
        return kXmlTruncated;
      }
      if (s != 0) return s;
      continue;
    }
    return s;
  }
}

// Decodes content from pos_ into out (nothing is stored when out is null)
// until capacity units are there or the content ends at a tag.
int16_t Reader::ContentLoop(uint16_t* out, uint32_t capacity, uint32_t* count) {
  size_t n = 0;
  const size_t cap = out == nullptr ? std::numeric_limits<size_t>::max() : capacity;
  int16_t status = 0;
  // Fill for an item that the bytes end inside. At the end of the data a
  // guarded look (one made only while more data may come) is retried with
  // eof_ set; a token cut short is a truncated document.
  auto need_more = [&](bool guarded = false) -> int16_t {
    const int16_t s = Fill();
    if (s == kNoMore) return guarded ? 0 : kXmlTruncated;
    return s;
  };
  while (n < cap) {
    if (pos_ >= len_) {
      status = need_more();
      if (status != 0) break;
      continue;
    }
    const uint8_t* w = window_.data();
    size_t i = pos_;
    const uint8_t stop = in_cdata_ ? kCharEndsCdata : kCharEndsText;
    if (!HasClass(w[i], stop)) {
      const size_t start = i;
      const size_t limit = i + std::min(cap - n, len_ - i);
      uint16_t* o = out == nullptr ? nullptr : out + n;  // o[i - start] is the unit of w[i]
#if defined(__SSE2__)
      const char a = in_cdata_ ? ']' : '<';
      const char b = in_cdata_ ? ']' : '&';
      while (i + 16 <= limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        if (!PlainBlock(v, a, b, ']')) break;
        if (o != nullptr) {
          const __m128i zero = _mm_setzero_si128();
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (i - start)), _mm_unpacklo_epi8(v, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (i - start) + 8), _mm_unpackhi_epi8(v, zero));
        }
        i += 16;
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
      if (close && in_cdata_) {
        in_cdata_ = false;
        pos_ = i + 3;
        continue;
      }
      if (close) {
        status = kXmlBadMarkup;  // "]]>" may not stand in character data
        break;
      }
      cp = ']';
    } else if (in_cdata_) {
      cp = kReplacement;  // a control character
    } else if (c == '&') {
      status = ParseReference(w + i, w + len_, &used, &cp);
      if (status == kPartial) {
        status = need_more();
        if (status != 0) break;
        continue;
      }
      if (status != 0) break;
    } else if (c == '<') {
      if (i + 8 >= len_ && !eof_) {
        status = need_more(true);
        if (status != 0) break;
        continue;
      }
      size_t end = 0;
      if (len_ - i >= 4 && w[i + 1] == '!' && w[i + 2] == '-' && w[i + 3] == '-') {
        status = SkipComment(i, &end);
      } else if (len_ - i >= 2 && w[i + 1] == '?') {
        status = SkipPi(i, &end);
      } else if (len_ - i >= 9 && std::memcmp(w + i, "<![CDATA[", 9) == 0) {
        in_cdata_ = true;
        pos_ = i + 9;
        continue;
      } else {
        in_content_ = false;  // a tag: the content has ended
        break;
      }
      if (status == kPartial) {
        status = need_more();
        if (status != 0) break;
        continue;
      }
      if (status != 0) break;
      pos_ = end;
      continue;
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
  if (count != nullptr) *count = static_cast<uint32_t>(std::min<size_t>(n, capacity));
  if (status == kXmlBufferTooSmall) return status;
  if (status != 0) {
    // The failure sticks now, but units decoded before it are delivered
    // first: the next call answers it.
    Fail(status);
    if (n == 0 || out == nullptr) return failure_;
  }
  return 0;
}

// --- the service operations ----------------------------------------------

namespace {
void ClearTag(TagInfo* tag) { *tag = TagInfo{}; }
}  // namespace

// Starts the reader on its first use; a failure of the start becomes the
// sticky failure unless an earlier one is already there.
void Reader::StartOnce() {
  if (out_of_memory_) return;
  if (!started_) Start();
  if (start_failure_ != 0 && failure_ == 0) failure_ = start_failure_;
}

int16_t Reader::ReadNextTag(TagInfo* tag) {
  if (tag == nullptr) return kXmlBadArgument;
  StartOnce();
  if (failure_ != 0) {
    ClearTag(tag);
    return failure_;
  }
  if (root_done_) {
    attrs_live_ = false;
    ClearTag(tag);
    return kXmlEndOfData;
  }
  // Content answered with 101 and not read at all is still what comes next.
  if (in_content_ && content_unread_) return kXmlContentNext;
  while (in_content_) {
    const int16_t s = ContentLoop(nullptr, 0, nullptr);
    if (s != 0) {
      ClearTag(tag);
      return Fail(s);
    }
  }
  if (pending_end_) {
    pending_end_ = false;
    attrs_live_ = false;
    const Node& n = nodes_[node_];
    *tag = TagInfo{node_, n.tag_id, PAGES_TAG_FLAG_END, n.depth};
    node_ = n.parent;
    if (--depth_ == 0) root_done_ = true;
    return 0;
  }
  Event ev;
  const int16_t s = Step(&ev, false);
  if (s != 0) {
    ClearTag(tag);
    return Fail(s);
  }
  if (ev == Event::kContent) {
    content_unread_ = true;
    return kXmlContentNext;
  }
  const Node& n = nodes_[event_node_];
  *tag = TagInfo{event_node_, n.tag_id, ev == Event::kEndTag ? PAGES_TAG_FLAG_END : 0u, n.depth};
  if (ev == Event::kStartTag && event_empty_) pending_end_ = true;
  return 0;
}

int16_t Reader::SkipTag(const TagInfo& tag) {
  StartOnce();
  if (failure_ != 0) return failure_;
  if ((tag.flags & PAGES_TAG_FLAG_END) != 0) return 0;
  const uint32_t target = tag.reader3;
  if (target == 0 || target > depth_) return 0;  // that element is not open
  uint32_t m = node_;
  for (uint32_t d = depth_; d > target; --d) m = nodes_[m].parent;
  if (m != tag.reader0) return 0;
  attrs_live_ = false;
  auto pop = [&] {
    node_ = nodes_[node_].parent;
    if (--depth_ == 0) root_done_ = true;
  };
  if (pending_end_) {
    pending_end_ = false;
    pop();
  }
  while (depth_ >= target) {
    if (in_content_) {
      const int16_t s = ContentLoop(nullptr, 0, nullptr);
      if (s != 0) return Fail(s);
      continue;
    }
    Event ev;
    const int16_t s = Step(&ev, true);
    if (s != 0) return Fail(s);
    if (ev == Event::kStartTag && event_empty_) pop();
  }
  attrs_live_ = false;
  return 0;
}

int16_t Reader::ReadContent(uint16_t* buffer, uint32_t capacity, uint32_t* count) {
  if (count == nullptr || buffer == nullptr || capacity == 0) {
    if (count != nullptr) *count = 0;
    return kXmlBadArgument;
  }
  *count = 0;
  StartOnce();
  if (failure_ != 0) return failure_;
  if (!in_content_) return 0;
  const int16_t s = ContentLoop(buffer, capacity, count);
  // Units delivered, the content's end or a failure: it has been read.
  if (*count != 0 || !in_content_ || failure_ != 0) content_unread_ = false;
  return s;
}

int16_t Reader::GetAttribute(uint32_t ns, const char* local_name, const uint16_t** value,
                             uint32_t* length) {
  if (value == nullptr || length == nullptr || local_name == nullptr) return kXmlBadArgument;
  *value = nullptr;
  *length = 0;
  if (failure_ != 0) return failure_;
  if (!attrs_live_) return 0;
  uint32_t uri_id = 0;
  if (ns != 0) {
    auto it = std::find_if(maps_.begin(), maps_.end(), [&](const TagMap& m) { return m.ns == ns; });
    if (it == maps_.end()) return 0;
    uri_id = it->uri_id;
  }
  const std::string_view want(local_name);
  const uint8_t* tag = TagBytes();
  for (const Attr& a : attrs_) {
    if (a.is_decl) continue;
    if (uri_id == 0 ? a.colon != 0 : a.uri_id != uri_id) continue;
    const uint32_t skip = a.colon != 0 ? a.colon + 1 - a.name_off : 0;
    const std::string_view local(reinterpret_cast<const char*>(tag + a.name_off + skip), a.name_len - skip);
    if (local != want) continue;
    value_.clear();
    DecodeAttributeValue(tag + a.value_off, a.value_len, [&](uint32_t cp) {
      uint16_t u[2];
      PutUtf16(u, cp);
      value_.insert(value_.end(), u, u + Utf16Length(cp));
    });
    value_.push_back(0);
    *value = value_.data();
    *length = static_cast<uint32_t>(value_.size());
    return 0;
  }
  return 0;
}

int16_t Reader::GetState(uint8_t block[PAGES_READER_SAVED_STATE_SIZE]) {
  std::memset(block, 0, PAGES_READER_SAVED_STATE_SIZE);
  if (!started_) return out_of_memory_ ? failure_ : int16_t{0};  // the all-zero block: the start
  uint16_t flags = 0;
  if (in_content_) flags |= kFlagInContent;
  if (in_content_ && content_unread_) flags |= kFlagContentUnread;
  if (in_cdata_) flags |= kFlagInCdata;
  if (pending_end_) flags |= kFlagPendingEnd;
  if (root_seen_) flags |= kFlagRootSeen;
  if (root_done_) flags |= kFlagRootDone;
  Put32(block, kPositionMagic);
  Put64(block + kPosNonce, nonce_);
  Put64(block + kPosIdentity, identity_);
  Put64(block + kPosOffset, FileOffsetAt(pos_));
  Put32(block + kPosNode, node_);
  block[kPosFlags] = static_cast<uint8_t>(flags);
  block[kPosFlags + 1] = static_cast<uint8_t>(flags >> 8);
  const uint16_t f = static_cast<uint16_t>(failure_);
  block[kPosFailure] = static_cast<uint8_t>(f);
  block[kPosFailure + 1] = static_cast<uint8_t>(f >> 8);
  Put32(block + kPosCheck, PositionCheck(block));
  // The block carries any failure; a reader out of memory also answers it.
  return out_of_memory_ ? failure_ : int16_t{0};
}

int16_t Reader::RestoreState(const uint8_t block[PAGES_READER_SAVED_STATE_SIZE]) {
  if (out_of_memory_) return failure_;
  const bool zero = std::all_of(block, block + PAGES_READER_SAVED_STATE_SIZE, [](uint8_t b) { return b == 0; });
  attrs_live_ = false;
  node_ = kNoNode;
  depth_ = 0;
  in_content_ = in_cdata_ = pending_end_ = root_seen_ = root_done_ = content_unread_ = false;
  if (!started_) Start();
  failure_ = start_failure_;
  if (failure_ != 0) return failure_;
  if (zero) {
    failure_ = Reposition(data_start_);
    return failure_;
  }
  const uint16_t flags = static_cast<uint16_t>(block[kPosFlags] | (block[kPosFlags + 1] << 8));
  const int16_t saved_failure = static_cast<int16_t>(block[kPosFailure] | (block[kPosFailure + 1] << 8));
  const uint32_t node = Get32(block + kPosNode);
  const uint64_t offset = Get64(block + kPosOffset);
  bool ok = Get32(block) == kPositionMagic && Get32(block + kPosCheck) == PositionCheck(block) &&
            Get64(block + kPosNonce) == nonce_ && Get64(block + kPosIdentity) == identity_ &&
            std::all_of(block + kPosEnd, block + PAGES_READER_SAVED_STATE_SIZE, [](uint8_t b) { return b == 0; }) &&
            (flags & ~kKnownFlags) == 0 && IsFailureStatus(saved_failure) &&
            (node == kNoNode || node < nodes_.size()) && offset >= data_start_;
  if (ok) {
    const bool in_content = flags & kFlagInContent, in_cdata = flags & kFlagInCdata;
    const bool pending = flags & kFlagPendingEnd, seen = flags & kFlagRootSeen, done = flags & kFlagRootDone;
    const bool unread = flags & kFlagContentUnread;
    ok = (!in_cdata || in_content) && (!unread || (in_content && !in_cdata)) && (node == kNoNode) == (!seen || done) && (!done || seen) &&
         (!pending || node != kNoNode) && (!in_content || node != kNoNode);
    if (ok) {
      node_ = node;
      depth_ = node == kNoNode ? 0 : nodes_[node].depth;
      in_content_ = in_content;
      in_cdata_ = in_cdata;
      content_unread_ = unread;
      pending_end_ = pending;
      root_seen_ = seen;
      root_done_ = done;
    }
  }
  if (!ok) {
    failure_ = kXmlForeignPosition;
    return failure_;
  }
  // A position inside the window is taken up without a seek.
  if (encoding_ == Encoding::kUtf8 && offset >= base_file_ && offset <= base_file_ + len_) {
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

}  // namespace pages::xml
