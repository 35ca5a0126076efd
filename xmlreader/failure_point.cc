// failure_point.cc: what a failure of the document was and where: its
// cause from the bytes where the scanner stopped, and its line and column,
// counted by reading the member once more from its start (a failure is met
// once a document, and the reader keeps no count of lines as it goes).
#include <algorithm>
#include <cstring>
#include <vector>

#include "reader.h"

namespace pages::xmlreader {

namespace {

// The failures that lie at a place in the document; the others (the
// stream, memory, arguments, an encoding refused at the start) have none.
bool HasPlace(int16_t status) {
  switch (status) {
    case kXmlTokenTooLarge:
    case kXmlTruncated:
    case kXmlNoRootElement:
    case kXmlMismatchedEndTag:
    case kXmlBadMarkup:
    case kXmlUndeclaredPrefix:
    case kXmlUndefinedEntity:
    case kXmlBadCharRef:
    case kXmlDuplicateAttribute:
    case kXmlTooDeep:
    case kXmlTooManyPaths:
    case kXmlTextOutsideRoot:
    case kXmlTooManyNames:
    case kXmlDoctypeTooLarge:
    case kXmlTooManyAttributes:
    case kXmlAttributeTooLarge:
      return true;
    default:
      return false;
  }
}

// Counts characters and line ends, a piece of the member at a time. A line
// ends at a line feed, a carriage return, or the two together.
class LineCounter {
 public:
  explicit LineCounter(Encoding encoding) : encoding_(encoding) {}
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be) {
        if (!have_low_) {
          first_ = p[i];
          have_low_ = true;
          continue;
        }
        have_low_ = false;
        const uint32_t unit = encoding_ == Encoding::kUtf16Le
                                  ? first_ | (uint32_t{p[i]} << 8)
                                  : (uint32_t{first_} << 8) | p[i];
        Character(unit, unit < 0xDC00 || unit > 0xDFFF);
      } else {
        Character(p[i],
                  encoding_ == Encoding::kLatin1 || (p[i] & 0xC0) != 0x80);
      }
    }
  }
  uint64_t line() const { return line_; }
  uint64_t column() const { return column_; }

 private:
  void Character(uint32_t c, bool starts) {
    if (c == '\r' || (c == '\n' && !after_cr_)) {
      ++line_;
      column_ = 1;
    } else if (c != '\n' && starts) {
      ++column_;
    }
    after_cr_ = c == '\r';
  }
  Encoding encoding_;
  uint64_t line_ = 1;
  uint64_t column_ = 1;  // of the next character
  bool after_cr_ = false;
  bool have_low_ = false;
  uint8_t first_ = 0;
};

}  // namespace

// The member is read from data_start_ up to target and put back where it
// was: the reader's own reads go on from there as before.
bool Reader::CountLines(uint64_t target, uint64_t* line, uint64_t* column) {
  const HostObjectRoutines& r = member_->routines;
  if (r.seek == nullptr || r.tell == nullptr || r.read == nullptr ||
      target < data_start_)
    return false;
  uint64_t here = 0;
  if (r.tell(member_, &here) != 0) return false;
  std::vector<uint8_t> block;
  try {
    block.resize(kBlockSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  LineCounter counter(encoding_);
  bool ok =
      r.seek(member_, kHostSeekStart, static_cast<int64_t>(data_start_)) == 0;
  for (uint64_t at = data_start_; ok && at < target;) {
    const uint32_t ask =
        static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, target - at));
    uint32_t got = 0;
    if (r.read(member_, block.data(), ask, &got) != 0 || got == 0) {
      ok = false;
      break;
    }
    got = std::min(got, ask);
    counter.Add(block.data(), got);
    at += got;
  }
  if (r.seek(member_, kHostSeekStart, static_cast<int64_t>(here)) != 0)
    return false;
  if (!ok) return false;
  *line = counter.line();
  *column = counter.column();
  return true;
}

void Reader::NoteFailure(int16_t status) {
  failure_info_ = XmlFailureInfo{};
  failure_info_.status = status;
  const size_t at_hint = fail_at_;
  failure_info_.cause = fail_cause_;
  fail_at_ = kNoHold;
  fail_cause_ = kXmlCauseNone;
  switch (status) {
    case kXmlTooManyPaths:
      if (nodes_.size() >= limits_.max_nodes) {
        failure_info_.limit = limits_.max_nodes;
      } else {
        failure_info_.limit = limits_.max_arena;
        failure_info_.cause = kXmlCauseLimitInBytes;
      }
      break;
    case kXmlTooManyNames:
      if (prefixes_.size() >= limits_.max_names ||
          uris_.size() >= limits_.max_names) {
        failure_info_.limit = limits_.max_names;
      } else {
        failure_info_.limit = limits_.max_name_bytes;
        failure_info_.cause = kXmlCauseLimitInBytes;
      }
      break;
    case kXmlDoctypeTooLarge:
      failure_info_.limit = limits_.max_doctype;
      failure_info_.cause = kXmlCauseLimitInBytes;
      break;
    case kXmlTokenTooLarge:
      failure_info_.limit = limits_.max_window;
      failure_info_.cause = kXmlCauseLimitInBytes;
      break;
    case kXmlTooManyAttributes:
      failure_info_.limit = limits_.max_attributes;
      break;
    case kXmlAttributeTooLarge:
      failure_info_.limit = limits_.max_attribute_value;
      failure_info_.cause = kXmlCauseLimitInBytes;
      break;
    case kXmlTooDeep:
      failure_info_.limit = limits_.max_depth;
      break;
    default:
      break;
  }
  if (!started_ || !HasPlace(status) || member_ == nullptr) return;
  const size_t at =
      at_hint != kNoHold && at_hint < len_ ? at_hint : std::min(pos_, len_);
  const uint8_t* w = window_.data();
  if (at < len_ && w[at] == '&') {
    const size_t end = std::min(len_, at + 64);
    if (status == kXmlBadCharRef && at + 1 < end && w[at + 1] == '#') {
      size_t j = at + 2;
      const bool hex = j < end && w[j] == 'x';
      if (hex) ++j;
      uint32_t value = 0;
      for (; j < end; ++j) {
        const uint8_t c = w[j];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
          digit = (c | 0x20) - 'a' + 10;
        } else {
          break;
        }
        value = std::min<uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
      }
      failure_info_.code_point = value;
    } else if (status == kXmlUndefinedEntity) {
      size_t j = at + 1;
      size_t n = 0;
      while (j < end && w[j] != ';' && n + 1 < sizeof failure_info_.name)
        failure_info_.name[n++] = static_cast<char>(w[j++]);
    }
  }
  uint64_t line = 0;
  uint64_t column = 0;
  if (CountLines(FileOffsetAt(at), &line, &column)) {
    failure_info_.line = line;
    failure_info_.column = column;
  }
}

}  // namespace pages::xmlreader
