// step.cc: the step from one token to the next that the operations share,
// with the look at character data that tells content from white space
// between tags.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "char_class.h"
#include "reader.h"
#include "text_codec.h"
#include "window_scan.h"

namespace pages::xml {

#define PARTIAL_IF_END(i)                   \
  do {                                      \
    if ((i) >= len_) return Scan::kPartial; \
  } while (0)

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

}  // namespace pages::xml
