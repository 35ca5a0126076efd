// tokenizer.h: bytes in the window to tokens: the dispatch on what follows
// a '<' and the scanner of each kind of markup. A scanner works on the
// window as it is: it answers kPartial when the bytes end inside its token
// (the caller fills and calls again from the same '<'), never reads past
// len_ but for the zero sentinel at window_[len_], and moves nothing but
// the bytes it passes over (PassOver). A start tag's attributes are
// recorded in attrs_, as offsets from its '<', for the tag read last.
//
// Invariants (CheckTokens):
//   - attrs_ holds at most max_attributes_ records, and while the tag is
//     live every name and value lies inside its bytes;
//   - fail_at_ is kNoHold or a window index, fail_cause_ a kXmlCause.
#ifndef PAGES_XMLREADER_TOKENIZER_H
#define PAGES_XMLREADER_TOKENIZER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan_result.h"
#include "source_window.h"
#include "xml_reader_service.h"

namespace pages::xmlreader {

// What the markup that starts at a '<' is (Tokenizer::MarkupAt).
enum class Markup : uint8_t {
  kMore,      // the window ends before the kind is known; more data may come
  kStartTag,  // '<' and anything else: a start tag (or a broken one)
  kEndTag,    // "</"
  kPi,        // "<?": a processing instruction or the XML declaration
  kComment,   // "<!--"
  kCdata,     // "<![CDATA["
  kDoctype,   // "<!DOCTYPE"
  kBadDecl,   // "<!" and anything else
  kCutShort,  // "<!" and the data ends before the kind is known
};

class Tokenizer : public SourceWindow {
 public:
  Tokenizer(HostObject* member, const Limits& limits)
      : SourceWindow(member, limits.max_window, limits.max_held_run),
        max_doctype_(limits.max_doctype),
        max_attributes_(limits.max_attributes) {}

 protected:
  void CheckTokens() const;

  struct Attr {
    uint32_t name_off;  // relative to the start of the tag
    uint32_t name_len;
    uint32_t colon;      // offset of ':' in the name, or 0 for none
    uint32_t value_off;  // raw value, relative to the start of the tag
    uint32_t value_len;
    uint32_t uri_id;    // resolved namespace of a prefixed attribute
    bool is_decl;       // xmlns or xmlns:prefix
    bool second_colon;  // another ':' follows the first in the name
  };

  // What the markup at the '<' at is (defined below).
  Markup MarkupAt(size_t at) const;
  // Each scanner starts at the '<' of its token and answers 0 with *end
  // past it, kPartial, or a failure.
  // *name_len: the length of the element name, when the tag is whole.
  ScanResult ParseStartTag(size_t at, size_t* end, bool* empty,
                           size_t* name_len);
  // open, open_len: the qualified name of the open element (null: none).
  ScanResult ParseEndTag(size_t at, const uint8_t* open, size_t open_len,
                         size_t* end);
  ScanResult SkipComment(size_t at, size_t* end);
  ScanResult SkipPi(size_t at, size_t* end);
  // The resumable halves: from inside the body of a comment or processing
  // instruction, 0 with *end past its close, kPartial with *resume (all
  // before it is passed over), or a failure. PiTarget checks the target and
  // gives the start of the body.
  ScanResult ScanComment(size_t from, size_t* end, size_t* resume);
  ScanResult PiTarget(size_t at, size_t* body);
  ScanResult ScanPi(size_t from, size_t* end, size_t* resume);
  // Passes over the comment or processing instruction at pos_, reading on as
  // needed and letting its bytes go as they are scanned; leaves pos_ past it.
  [[nodiscard]] int16_t PassOver(Markup markup);
  ScanResult SkipDoctype(size_t at, size_t* end);
  ScanResult ParseXmlDecl(size_t at, size_t* end);

  size_t max_doctype_;
  uint32_t max_attributes_;
  std::vector<Attr> attrs_;  // of the tag read last: see TagBytes
  // How many of the attributes of the start tag parsed last (when it was
  // whole) are namespace declarations.
  uint32_t start_decls_ = 0;
  // Where a scanner found its failure, when that is not pos_ (kNoHold: at
  // pos_), and what it found there (kXmlCause...); cleared at each step.
  size_t fail_at_ = kNoHold;
  uint16_t fail_cause_ = kXmlCauseNone;
  // The largest figures met, for the reader's budget usage.
  size_t peak_doctype_ = 0;
  size_t peak_attributes_ = 0;
};

// The one dispatch on what follows a '<': Step, LookAheadText, ContentLoop
// and SkipDoctype all ask it. Precondition: w[at] == '<', at < len_.
// Reads at most the nine bytes from at; kMore only while more may come.
inline Markup Tokenizer::MarkupAt(size_t at) const {
  const uint8_t* w = window_.data();
  const size_t avail = len_ - at;
  // A cut tag: its scanner says so.
  if (avail < 2) return eof_ ? Markup::kStartTag : Markup::kMore;
  const uint8_t c = w[at + 1];
  if (c == '/') return Markup::kEndTag;
  if (c == '?') return Markup::kPi;
  if (c != '!') return Markup::kStartTag;
  if (avail >= 4 && w[at + 2] == '-' && w[at + 3] == '-')
    return Markup::kComment;
  if (avail < 9) return eof_ ? Markup::kCutShort : Markup::kMore;
  if (std::memcmp(w + at, "<![CDATA[", 9) == 0) return Markup::kCdata;
  if (std::memcmp(w + at, "<!DOCTYPE", 9) == 0) return Markup::kDoctype;
  return Markup::kBadDecl;
}

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_TOKENIZER_H
