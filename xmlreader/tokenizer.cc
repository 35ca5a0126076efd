// tokenizer.cc: the scanner of each kind of markup (tokenizer.h), and the
// reader's step from one token to the next, with the look at character data
// that tells content from white space between tags: one unit, so that the
// step's calls of the scanners are inlined.
#include "tokenizer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "byte_scan.h"
#include "char_class.h"
#include "reader.h"
#include "tag_rules.h"
#include "text_codec.h"
#include "window_scan.h"

namespace pages::xmlreader {

#define PARTIAL_IF_END(i)                   \
  do {                                      \
    if ((i) >= len_) return Scan::kPartial; \
  } while (0)

// The markup dispatch, MarkupAt, is defined in tokenizer.h: the step, the
// scanners here and the content loop ask it at every '<', so it is inlined.

// From inside a comment's body, finds its close; "--" inside it is bad.
ScanResult Tokenizer::ScanComment(size_t from, size_t* end, size_t* resume) {
  const uint8_t* w = window_.data();
  size_t j = from;
  while (j < len_) {
    const void* dash = std::memchr(w + j, '-', len_ - j);
    if (dash == nullptr) {
      j = len_;
      break;
    }
    const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(dash) - w);
    j = k;
    if (k + 1 >= len_) break;
    if (w[k + 1] != '-') {
      j = k + 1;
      continue;
    }
    if (k + 2 >= len_) break;
    if (w[k + 2] != '>') return kXmlBadMarkup;  // "--" inside a comment
    *end = k + 3;
    return 0;
  }
  *resume = j;  // the first byte not yet known to be plain
  return Scan::kPartial;
}

// Precondition: "<!--" at at. Passes over the comment, held whole.
ScanResult Tokenizer::SkipComment(size_t at, size_t* end) {
  size_t resume = 0;
  return ScanComment(at + 4, end, &resume);
}

// Precondition: "<?" at at, not the XML declaration. Checks the target of
// the processing instruction: a target "xml" in any case is bad here.
ScanResult Tokenizer::PiTarget(size_t at, size_t* body) {
  const uint8_t* w = window_.data();
  size_t j = at + 2;
  PARTIAL_IF_END(j);
  if (!HasClass(w[j], kCharNameStart)) return kXmlBadMarkup;
  const size_t target = j;
  while (HasClass(w[j], kCharName)) ++j;
  PARTIAL_IF_END(j);
  if (j - target == 3 && (w[target] | 0x20) == 'x' &&
      (w[target + 1] | 0x20) == 'm' && (w[target + 2] | 0x20) == 'l') {
    // The declaration is allowed only at the very start.
    fail_at_ = at;
    fail_cause_ = kXmlCauseMisplacedXmlDecl;
    return kXmlBadMarkup;
  }
  if (!HasClass(w[j], kCharSpace) && w[j] != '?') return kXmlBadMarkup;
  *body = j;
  return 0;
}

// From inside a processing instruction, finds its "?>".
ScanResult Tokenizer::ScanPi(size_t from, size_t* end, size_t* resume) {
  const uint8_t* w = window_.data();
  size_t j = from;
  while (j < len_) {
    const void* q = std::memchr(w + j, '?', len_ - j);
    if (q == nullptr) {
      j = len_;
      break;
    }
    const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(q) - w);
    j = k;
    if (k + 1 >= len_) break;
    if (w[k + 1] == '>') {
      *end = k + 2;
      return 0;
    }
    j = k + 1;
  }
  *resume = j;
  return Scan::kPartial;
}

// Precondition: "<?" at at, not the XML declaration. Passes over the
// processing instruction, held whole.
ScanResult Tokenizer::SkipPi(size_t at, size_t* end) {
  size_t body = 0, resume = 0;
  const ScanResult s = PiTarget(at, &body);
  if (!s.done()) return s;
  return ScanPi(body, end, &resume);
}

int16_t Tokenizer::PassOver(Markup markup) {
  size_t body = pos_ + 4;  // after "<!--"
  if (markup == Markup::kPi) {
    ScanResult s = PiTarget(pos_, &body);
    while (s == Scan::kPartial) {
      const ScanResult f = Fill();
      if (f == Scan::kNoMore) return kXmlTruncated;
      if (f.failed()) return f.status();
      s = PiTarget(pos_, &body);
    }
    if (!s.done()) return s.status();
  }
  for (;;) {
    size_t end = 0, resume = 0;
    const ScanResult s = markup == Markup::kPi
                             ? ScanPi(body, &end, &resume)
                             : ScanComment(body, &end, &resume);
    if (s.done()) {
      pos_ = end;
      return 0;
    }
    if (s != Scan::kPartial) return s.status();
    pos_ = resume;  // nothing before it is looked at again
    const ScanResult f = Fill();
    if (f == Scan::kNoMore) return kXmlTruncated;
    if (f.failed()) return f.status();
    body = pos_;
  }
}

// Precondition: "<?xml" and a space at at, the first byte of the data.
// Passes over the declaration, which must name a version.
ScanResult Tokenizer::ParseXmlDecl(size_t at, size_t* end) {
  const uint8_t* w = window_.data();
  for (size_t j = at + 5;; ++j) {
    PARTIAL_IF_END(j + 1);
    if (w[j] == '?' && w[j + 1] == '>') {
      std::string_view body(reinterpret_cast<const char*>(w + at + 5),
                            j - at - 5);
      if (body.find("version") == std::string_view::npos) return kXmlBadMarkup;
      *end = j + 2;
      return 0;
    }
    if (w[j] == '<') return kXmlBadMarkup;
  }
}

// Precondition: "<!DOCTYPE" at at, in the prolog. Passes over the document
// type declaration and its internal subset (quotes, comments and PIs in it
// may hold '>'); nothing of it is used.
ScanResult Tokenizer::SkipDoctype(size_t at, size_t* end) {
  const uint8_t* w = window_.data();
  size_t j = at + 9;
  uint8_t quote = 0;
  bool subset = false;
  for (;;) {
    // Held whole in the window until its end: a bounded size.
    if (j - at > max_doctype_) return kXmlDoctypeTooLarge;
    PARTIAL_IF_END(j);
    const uint8_t c = w[j];
    if (quote != 0) {
      if (c == quote) quote = 0;
      ++j;
    } else if (c == '"' || c == '\'') {
      quote = c;
      ++j;
    } else if (subset && c == '<') {
      const Markup markup = MarkupAt(j);
      if (markup == Markup::kMore) return Scan::kPartial;
      size_t e = 0;
      ScanResult s = Scan::kDone;
      if (markup == Markup::kComment) {
        s = SkipComment(j, &e);
      } else if (markup == Markup::kPi) {
        s = SkipPi(j, &e);
      } else {  // a markup declaration: its quotes and brackets are followed
        ++j;
        continue;
      }
      if (!s.done()) return s;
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
      peak_doctype_ = std::max(peak_doctype_, *end - at);
      return 0;
    } else {
      ++j;
    }
  }
}

// Precondition: '<' at at, then neither '/', '?' nor '!'. Checks the start
// tag's syntax and records its attributes in attrs_ (offsets from at);
// names and namespaces are EnterElement's. Inline in the step, its one
// caller, which is on the path of every start tag read.
__attribute__((always_inline)) inline ScanResult Tokenizer::ParseStartTag(
    size_t at, size_t* end, bool* empty, size_t* name_len) {
  const uint8_t* w = window_.data();
  size_t j = at + 1;
  PARTIAL_IF_END(j);
  if (!HasClass(w[j], kCharNameStart)) return kXmlBadMarkup;
  j = NameEnd(w, j, len_);
  *name_len = j - at - 1;
  uint32_t decls = 0;
  attrs_.clear();
  ScanResult reference = Scan::kDone;
  const TagScan scan = ScanAttributes<ScalarScan>(
      w, len_, &j,
      [&]() __attribute__((always_inline)) {
        return attrs_.size() < max_attributes_;
      },
      [&](size_t name, size_t name_end, size_t colon,
          bool second) __attribute__((always_inline)) {
        // Filled in place: a record put together on the stack and copied
        // whole would be read back before its stores have left the core.
        // (A tag that fails or is cut short leaves it behind; the next parse
        // clears it.)
        Attr& a = attrs_.emplace_back();
        a.name_off = static_cast<uint32_t>(name - at);
        if (colon != 0) a.colon = static_cast<uint32_t>(colon - at);
        a.second_colon = second;
        a.name_len = static_cast<uint32_t>(name_end - name);
        return true;
      },
      [&](size_t value, size_t value_end) __attribute__((always_inline)) {
        Attr& a = attrs_.back();
        a.value_off = static_cast<uint32_t>(value - at);
        a.value_len = static_cast<uint32_t>(value_end - 1 - value);
        a.is_decl = IsDeclarationName(w + at + a.name_off, a.name_len);
        decls += a.is_decl;
        return true;
      },
      end, empty, &reference);
  switch (scan) {
    case TagScan::kClosed:
      start_decls_ = decls;
      return 0;
    case TagScan::kPartial:
      return Scan::kPartial;
    case TagScan::kBad:
      return kXmlBadMarkup;
    case TagScan::kBadReference:
      if (reference != Scan::kPartial) fail_at_ = j;
      return reference;
    case TagScan::kRefused:  // only room() refuses
      break;
  }
  return kXmlTooManyAttributes;
}

// Precondition: "</" at at. Checks the end tag against the open element's
// qualified name, the open_len bytes at open (null: no element is open).
ScanResult Tokenizer::ParseEndTag(size_t at, const uint8_t* open,
                                  size_t open_len, size_t* end) {
  const uint8_t* w = window_.data();
  // Nearly always the open element's name and '>' follow at once: matched
  // whole, they are the tag (a name ends at the '>').
  if (open != nullptr && at + 2 + open_len < len_ &&
      w[at + 2 + open_len] == '>' && SameBytes(w + at + 2, open, open_len)) {
    *end = at + 3 + open_len;
    return 0;
  }
  size_t j = at + 2;
  PARTIAL_IF_END(j);
  if (!HasClass(w[j], kCharNameStart)) return kXmlBadMarkup;
  j = NameEnd(w, j, len_);
  const size_t name_end = j;
  while (HasClass(w[j], kCharSpace)) ++j;
  PARTIAL_IF_END(j);
  if (w[j] != '>') return kXmlBadMarkup;
  if (open == nullptr || name_end - at - 2 != open_len ||
      !SameBytes(w + at + 2, open, open_len))
    return kXmlMismatchedEndTag;
  *end = j + 1;
  return 0;
}

void Tokenizer::CheckTokens() const {
  PAGES_DCHECK(attrs_.size() <= max_attributes_);
  if (attrs_live_) {
    for (const Attr& a : attrs_) {
      PAGES_DCHECK(a.name_off + a.name_len <= tag_len_);
      PAGES_DCHECK(a.value_off + a.value_len <= tag_len_);
    }
  }
  PAGES_DCHECK(fail_at_ == kNoHold || fail_at_ <= len_);
}

// --- the step from token to token (the Reader's) ---------------------

// Looks at the character data at pos_ inside an element (kElement). Leaves
// pos_ at the data and sets *is_content when it is content: anything but
// white space, or white space without a line break; otherwise moves pos_
// past it (and past comments and processing instructions among it) to the
// next tag. The run is passed over as it is scanned; its start is held in
// the window while the run is short, and sought back to when a long run
// turns out to be content.
int16_t Reader::LookAheadText(bool* is_content) {
  const uint64_t run_file = FileOffsetAt(pos_);
  hold_ = pos_;
  bool line_break = false;
  bool any = false;
  bool content = false;
  int16_t status = 0;
  for (;;) {
    const uint8_t* w = window_.data();
    size_t i = pos_;
    while (HasClass(w[i], kCharSpace)) {
      line_break |= HasClass(w[i], kCharLineBreak);
      any = true;
      ++i;
    }
    pos_ = i;
    if (i >= len_) {
      const ScanResult s = Fill();
      if (s == Scan::kNoMore) break;
      if (!s.done()) {
        status = s.status();
        break;
      }
      continue;
    }
    if (w[i] != '<') {
      content = true;
      break;
    }
    const Markup markup = MarkupAt(i);
    if (markup == Markup::kMore) {
      const ScanResult s = Fill();
      if (s.failed()) {
        status = s.status();
        break;
      }
      continue;
    }
    if (markup == Markup::kComment || markup == Markup::kPi) {
      status = PassOver(markup);
      if (status != 0) break;
      continue;
    }
    if (markup == Markup::kCdata ||
        ((markup == Markup::kBadDecl || markup == Markup::kCutShort) &&
         w[i + 2] == '[')) {
      // A CDATA section; any other "<![" too: the content ends at it and
      // the next step reports the markup.
      content = true;
    }
    break;  // a tag ends the run
  }
  const size_t start = hold_;
  hold_ = kNoHold;
  if (status != 0) return status;
  *is_content = content || (any && !line_break);
  if (*is_content) {
    if (start != kNoHold) {
      pos_ = start;
    } else {
      const int16_t s = Reposition(run_file);
      if (s != 0) return s;
    }
  }
  return 0;
}

// --- stepping through the document ---------------------------------------

// Reads the next start tag, end tag or beginning of content, from pos_ in
// kProlog or kElement. Skipping, all character data counts as content (the
// caller discards it).
int16_t Reader::Step(Event* event, bool skipping) {
  fail_at_ = kNoHold;
  fail_cause_ = kXmlCauseNone;
  for (;;) {
    if (pos_ >= len_) {
      const ScanResult s = Fill();
      if (s == Scan::kNoMore) {
        if (depth_ > 0) return kXmlTruncated;
        return mode_ == Mode::kProlog ? int16_t{kXmlNoRootElement}
                                      : int16_t{kXmlEndOfData};
      }
      if (!s.done()) return s.status();
      continue;
    }
    const uint8_t* w = window_.data();
    if (w[pos_] != '<') {
      if (depth_ == 0) {
        size_t i = pos_;
        while (HasClass(w[i], kCharSpace)) ++i;
        if (i < len_ && w[i] != '<') return kXmlTextOutsideRoot;
        pos_ = i;
        continue;
      }
      bool is_content = true;
      // Data that starts with anything but white space is content: only a
      // run of white space needs the look ahead.
      if (!skipping && HasClass(w[pos_], kCharSpace)) {
        const int16_t s = LookAheadText(&is_content);
        if (s != 0) return s;
      }
      if (is_content) {
        mode_ = Mode::kContentNext;
        *event = Event::kContent;
        return 0;
      }
      continue;
    }
    const size_t at = pos_;
    const Markup markup = MarkupAt(at);
    // Any tag ends the life of the attributes of the tag read before.
    if (markup == Markup::kStartTag || markup == Markup::kEndTag) {
      attrs_live_ = false;
      if (tag_store_.size() > 4 * kBlockSize)
        tag_store_.Release();  // a large tag's old window
    }
    size_t end = 0;
    // The scan of the token at at; kPartial fills and scans again.
    ScanResult s = Scan::kDone;
    switch (markup) {
      case Markup::kMore:
        // At the end of the data, MarkupAt decides with what there is.
        s = Fill();
        if (s.failed()) return s.status();
        continue;
      case Markup::kEndTag: {
        size_t open_len = 0;
        const uint8_t* open = OpenName(&open_len);
        s = ParseEndTag(at, open, open_len, &end);
      }
        if (!s.done()) break;
        pos_ = end;
        event_node_ = node_;
        if (skipping) {
          LeaveElement();
        } else {
          PopElement();
        }
        *event = Event::kEndTag;
        return 0;
      case Markup::kPi:
        if (mode_ == Mode::kProlog && FileOffsetAt(at) == data_start_) {
          // Only here can it be the XML declaration: "<?xml" and a space.
          if (len_ - at < 6 && !eof_) {
            s = Fill();
            if (s.failed()) return s.status();
            continue;
          }
          const bool decl = len_ - at >= 6 &&
                            std::memcmp(w + at, "<?xml", 5) == 0 &&
                            HasClass(w[at + 5], kCharSpace);
          if (!decl) {
            const int16_t p = PassOver(markup);
            if (p != 0) return p;
            continue;
          }
          s = ParseXmlDecl(at, &end);
        } else {
          const int16_t p = PassOver(markup);
          if (p != 0) return p;
          continue;
        }
        if (s.done()) {
          pos_ = end;
          continue;
        }
        break;
      case Markup::kComment: {
        const int16_t p = PassOver(markup);
        if (p != 0) return p;
        continue;
      }
      case Markup::kCdata:
        if (depth_ == 0) return kXmlTextOutsideRoot;
        mode_ = Mode::kContentNext;
        *event = Event::kContent;
        return 0;
      case Markup::kDoctype:
        if (mode_ != Mode::kProlog) return kXmlBadMarkup;
        s = SkipDoctype(at, &end);
        if (s.done()) {
          pos_ = end;
          continue;
        }
        break;
      case Markup::kBadDecl:
        return kXmlBadMarkup;
      case Markup::kCutShort:
        return kXmlTruncated;
      case Markup::kStartTag: {
        if (mode_ == Mode::kEpilog) return kXmlTextOutsideRoot;
        bool empty = false;
        size_t name_len = 0;
        s = ParseStartTag(at, &end, &empty, &name_len);
        if (!s.done()) break;
        if (attrs_.size() > peak_attributes_) peak_attributes_ = attrs_.size();
        tag_start_ = at;
        tag_len_ = end - at;
        tag_preserved_ = false;
        const int16_t e =
            skipping ? EnterSkipped(at, name_len) : EnterElement(at, name_len);
        if (e != 0) return e;
        mode_ = Mode::kElement;
        attrs_live_ = true;
        pos_ = end;
        event_node_ = node_;
        event_empty_ = empty;
        *event = Event::kStartTag;
        return 0;
      }
    }
    if (s != Scan::kPartial) return s.status();
    s = Fill();
    if (s == Scan::kNoMore) return kXmlTruncated;  // the data ends inside it
    if (!s.done()) return s.status();
  }
}

}  // namespace pages::xmlreader
