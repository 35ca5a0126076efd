// The walk in reading order. It reads the XML in stored order as the body
// text reader does, but passes over each place that stands apart from the
// body (recording it in the index) and visits it where a person meets it:
// an anchored object at its reference, the objects floating on a page when
// the next page starts, and after the body the rest: floating objects of
// no known page, anchored objects that nothing refers to, the footnotes,
// the headers, the footers and the comments.
//
// Besides the reader's 48 bytes, the position block keeps the walk's own
// state in its seven spare bytes:
//   49      flags: the phase (bits 0-1) and kParaOpen .. kBreakOwed
//   50..52  the context: the table or visited place the walk is in (index
//           + 1, 21 bits) and the part last announced (3 bits)
//   53..55  the counter: the cell of the table; in the body, the last
//           page start met (16 bits) and its anchor (8 bits)
#include "stream/reading_order.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/process_heap.h"
#include "host/host_routines.h"
#include "host/xml_reader.h"
#include "stream/attributes.h"
#include "stream/cell_values.h"
#include "stream/reading_index.h"
#include "stream/text_runs.h"
#include "tag_maps.h"

namespace pages {
namespace {

inline constexpr uint16_t kNewlineUnit = 0x000A;

enum Phase : uint8_t { kFresh = 0, kMain = 1, kClosing = 2, kDone = 3 };
inline constexpr uint8_t kPhaseMask = 0x03;
inline constexpr uint8_t kParaOpen = 0x04;     // text since the paragraph end
inline constexpr uint8_t kInCell = 0x08;       // inside a table cell
inline constexpr uint8_t kRowOpen = 0x10;      // a row has begun
inline constexpr uint8_t kPageWaits = 0x20;    // a page start waits for text
inline constexpr uint8_t kBreakOwed = 0x40;    // a paragraph end before output
inline constexpr uint8_t kInPageGroup = 0x80;  // among one page's floats
inline constexpr uint8_t kTableFlags = kInCell | kRowOpen;

inline constexpr uint32_t kContextMask = (1u << 21) - 1;
inline constexpr uint32_t kCounterMax = (1u << 24) - 1;
// In the body the counter holds the slot of the last page start and, above
// it, the character where that page's text begins (kAnchorUnknown once text
// has come since, or when it is too far to count); while a page start
// waits, the characters still to come before it.
inline constexpr uint32_t kSlotMask = 0xFFFF;
inline constexpr uint32_t kAnchorUnknown = 0xFF;
// Visits nest no deeper than this when the part is looked up.
inline constexpr int kMaxNesting = 64;
// An object whose top edge is this near the top of the page (in points)
// is read before the page's text, any other after it.
inline constexpr int32_t kPageTop = 90;

inline constexpr uint64_t kAttachmentSalt = 0x6174746163686d74ull;
inline constexpr uint64_t kPositionSalt = 0x706f736974696f6eull;
inline constexpr uint64_t kFormatSalt = 0x666f726d61747331ull;
inline constexpr uint64_t kNumberSalt = 0x6e756d6265726564ull;
inline constexpr uint64_t kNoListSalt = 0x6e6f6c6973747331ull;
inline constexpr uint64_t kDrawnTextSalt = 0x647261776e747831ull;

bool IsBlank(uint16_t unit) {
  return unit == 0x20 || unit == 0x09 || unit == 0x0A || unit == 0x0D ||
         unit == 0xA0 || unit == 0x2028 || unit == 0x2029 || unit == 0xFFFC;
}

// The element that ends a visit of a place of kind.
uint32_t RootTag(PlaceKind kind) {
  switch (kind) {
    case PlaceKind::kAttachment:
      return kTagSfAttachment;
    case PlaceKind::kHeader:
      return kTagSfHeader;
    case PlaceKind::kFooter:
      return kTagSfFooter;
    case PlaceKind::kFootnotes:
      return kTagSfFootnotes;
    case PlaceKind::kComment:
      return kTagSfAnnotation;
    case PlaceKind::kFloat:
    case PlaceKind::kTable:
      break;
  }
  return 0;
}

// The ASCII of units into buffer (zero-terminated), or false when a unit is
// not ASCII or the buffer is too small.
bool Ascii(Units units, char* buffer, std::size_t size) {
  if (units.count + 1 > size) return false;
  for (std::size_t i = 0; i < units.count; ++i) {
    if (units.data[i] >= 0x80) return false;
    buffer[i] = static_cast<char>(units.data[i]);
  }
  buffer[units.count] = '\0';
  return true;
}

bool ParseUnsigned(Units units, uint32_t* out) {
  char text[16];
  if (units.count == 0 || !Ascii(units, text, sizeof text)) return false;
  const char* end = text + units.count;
  auto [ptr, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && ptr == end;
}

// The key under which a place recorded at a position is found again.
uint64_t PositionKey(const VwSaveData& here) {
  return KeyOfBytes(here.reader_state, sizeof here.reader_state, kPositionSalt);
}

class Walk {
 public:
  Walk(VwProc& proc, ReadingIndex& index) : p_(proc), ix_(index) {
    const uint8_t* s = proc.save.spare;
    flags_ = s[0];
    const uint32_t context = s[1] | (s[2] << 8) | (s[3] << 16);
    context_ = context & kContextMask;
    last_part_ = context >> 21;
    counter_ = s[4] | (s[5] << 8) | (s[6] << 16);
  }

  void Keep() {
    uint8_t* s = p_.save.spare;
    s[0] = flags_;
    const uint32_t context = context_ | (last_part_ << 21);
    s[1] = static_cast<uint8_t>(context);
    s[2] = static_cast<uint8_t>(context >> 8);
    s[3] = static_cast<uint8_t>(context >> 16);
    s[4] = static_cast<uint8_t>(counter_);
    s[5] = static_cast<uint8_t>(counter_ >> 8);
    s[6] = static_cast<uint8_t>(counter_ >> 16);
  }

  int16_t Run();

 private:
  uint8_t phase() const { return flags_ & kPhaseMask; }
  void SetPhase(uint8_t phase) {
    flags_ = static_cast<uint8_t>((flags_ & ~kPhaseMask) | phase);
  }
  Place& At(uint32_t context) { return ix_.places[context - 1]; }
  bool InTable() const {
    return context_ != 0 && ix_.places[context_ - 1].kind == PlaceKind::kTable;
  }

  // Output, each after what is owed: the paragraph end of text that a visit
  // interrupted, and the announcement of the part the output belongs to.
  void Pay();
  void Structure(uint32_t event, uint32_t value) {
    Pay();
    p_.structure(event, value, p_.user1, p_.user2);
  }
  void Text(const uint16_t* units, std::size_t count);
  void ParagraphEnd() {
    Pay();
    CallControl(p_, kControlParagraphEnd);
    flags_ &= static_cast<uint8_t>(~kParaOpen);
  }
  // The paragraph end a visit owes the text it interrupted, if any.
  void PayBreak() {
    if ((flags_ & kBreakOwed) == 0) return;
    flags_ &= static_cast<uint8_t>(~(kBreakOwed | kParaOpen));
    CallControl(p_, kControlParagraphEnd);
  }
  // Ends the paragraph when text is open, so that what follows begins one.
  void Boundary() {
    PayBreak();
    if ((flags_ & kParaOpen) != 0) ParagraphEnd();
  }
  uint32_t PartOf(uint32_t context);
  void ForcePart() { last_part_ = 0; }
  // The reader's position now.
  int16_t Here(VwSaveData* here) {
    std::memset(here, 0, sizeof *here);
    return UTXMLGetStateInfo(p_.reader_state, here);
  }

  int16_t SendContent(const TagInfo& tag);
  void SendUnitsOf(Units units) { Text(units.data, units.count); }
  int16_t HandleStart(const TagInfo& tag);
  int16_t HandleEnd(const TagInfo& tag);

  // Places.
  uint32_t CurrentVisit();
  int16_t RecordAndPass(const TagInfo& tag, PlaceKind kind);
  int16_t RecordFloat(const TagInfo& tag);
  int16_t LeadHeader();
  int16_t ReadQuietly(uint32_t place, uint32_t root, uint64_t* text_key,
                      bool marks);
  int16_t LaunchFromText(uint32_t place);
  int16_t Enter(uint32_t place);
  int16_t EndVisit();
  int16_t NextClosing(int rank, uint32_t after);
  int ClosingRank(uint32_t place);
  int16_t PageStarts(uint32_t page_index);
  int16_t PageHint(uint32_t page_index, uint32_t anchor);
  uint32_t Anchor() const { return counter_ >> 16; }
  void SetAnchor(uint32_t anchor) {
    counter_ = (counter_ & kSlotMask) | (anchor << 16);
  }
  void BodyText(std::size_t count);
  int16_t PageWaited();

  // Tables.
  int16_t OpenTable();
  int16_t ReadGridShape(uint32_t table, uint32_t columns, uint32_t rows);
  bool LeftOut(uint32_t position);
  void SkipLeftOut();
  void CloseTable();
  void RowFor(bool content);
  void OpenCell();
  void CloseCell();

  void SendFootnoteReference();
  int16_t SendListLabel();
  bool ParagraphShowsText();
  void SendMark(Units mark, bool lead);
  std::size_t DateCell(uint16_t* out, std::size_t size);
  int16_t NumberCell(uint16_t* out, std::size_t size);
  bool KeepFormat(uint64_t key, const NumberFormat& format);
  bool FormatAt(uint64_t key, const VwSaveData& here, NumberFormat* out);

  VwProc& p_;
  ReadingIndex& ix_;
  uint8_t flags_ = 0;
  uint32_t context_ = 0;
  uint32_t last_part_ = 0;
  uint32_t counter_ = 0;
};

void Walk::Pay() {
  PayBreak();
  const uint32_t part = PartOf(context_);
  if (part != last_part_) {
    last_part_ = part;
    p_.structure(PAGES_STRUCTURE_PART, part, p_.user1, p_.user2);
  }
}

void Walk::Text(const uint16_t* units, std::size_t count) {
  if (count == 0) return;
  Pay();
  SendUnits(p_, units, count);
  flags_ |= kParaOpen;
}

uint32_t Walk::PartOf(uint32_t context) {
  for (int depth = 0; context != 0 && depth < kMaxNesting; ++depth) {
    const Place& place = At(context);
    switch (place.kind) {
      case PlaceKind::kTable:
        context = place.parent;
        continue;
      case PlaceKind::kAttachment:
        if (place.launch != Launch::kFromText) return PAGES_PART_BODY;
        context = place.parent;
        continue;
      case PlaceKind::kFloat:
        return PAGES_PART_FLOATING;
      case PlaceKind::kHeader:
        return PAGES_PART_HEADER;
      case PlaceKind::kFooter:
        return PAGES_PART_FOOTER;
      case PlaceKind::kFootnotes:
        return PAGES_PART_FOOTNOTE;
      case PlaceKind::kComment:
        return PAGES_PART_COMMENT;
    }
  }
  return PAGES_PART_BODY;
}

// The innermost visited place the walk is in (index + 1), 0 in the body.
uint32_t Walk::CurrentVisit() {
  uint32_t context = context_;
  for (int depth = 0; context != 0 && depth < kMaxNesting; ++depth) {
    const Place& place = At(context);
    if (place.kind != PlaceKind::kTable) return context;
    context = place.parent;
  }
  return 0;
}

int16_t Walk::SendContent(const TagInfo& tag) {
  bool text_sent = false;
  const int16_t status =
      ReadContentInto(p_, [&](const uint16_t* units, uint32_t count) {
        Text(units, count);
        BodyText(count);
        text_sent = true;
      });
  if (text_sent && IsGhostText(tag.tag_id))
    CallControl(p_, kControlGhostTextDone);
  return status;
}

// A place met where it is stored: recorded (once) and passed over. Headers
// and footers are read quietly for their text, which decides whether they
// are sent at all; the body's footnotes for their marks. A place the index
// cannot take, or a second object under one ID, is read where it stands.
int16_t Walk::RecordAndPass(const TagInfo& tag, PlaceKind kind) {
  VwSaveData here;
  int16_t status = Here(&here);
  if (status != 0) return status;
  uint64_t key = 0;
  uint32_t page = 0;
  if (kind == PlaceKind::kAttachment) {
    const Units id = Attribute(p_, kNamespaceSfa, "ID");
    if (id.count == 0) return 0;
    key = Fnv1a64(id.data, id.count * sizeof(uint16_t), kAttachmentSalt);
  } else {
    key = PositionKey(here);
    if (tag.tag_id == kTagSlPageGroup) {
      uint32_t n = 0;
      if (ParseUnsigned(Attribute(p_, kNamespaceSl, "page"), &n)) page = n;
    }
  }
  if (Place* found = FindPlace(ix_, key)) {
    if (std::memcmp(found->start.reader_state, here.reader_state,
                    sizeof here.reader_state) != 0)
      return 0;  // another object under the same ID: read where it is
    return UTXMLSkipTag(p_.reader_state, tag);
  }
  const uint32_t owner = CurrentVisit();
  Place* place = AddPlace(ix_, key, kind);
  if (place == nullptr) return 0;  // the index is full: read where it is
  const uint32_t index = ix_.count - 1;
  place->start = here;
  place->owner = owner;
  place->page = page;
  place->root = tag.tag_id;
  if (kind == PlaceKind::kHeader || kind == PlaceKind::kFooter) {
    const Units name = Attribute(p_, kNamespaceSf, "name");
    place->name_key = MasterNameKey(name);
    if (kind == PlaceKind::kHeader && owner == 0) {
      // Headers of even pages never stand on the first page.
      bool even = false;
      for (std::size_t i = 0; i + 4 <= name.count; ++i) {
        if ((name.data[i] | 0x20) == 'e' && (name.data[i + 1] | 0x20) == 'v' &&
            (name.data[i + 2] | 0x20) == 'e' &&
            (name.data[i + 3] | 0x20) == 'n')
          even = true;
      }
      if (!even) place->marks |= kPlaceMayLead;
    }
    uint64_t text_key = 0;
    status = ReadQuietly(index, tag.tag_id, &text_key, false);
    if (status != 0) return status;
    // Salted with the kind: a footer is never the same text as a header.
    // The first place of a text claims it; the others are not sent.
    if (text_key != 0) {
      text_key ^= static_cast<uint64_t>(kind) << 56;
      ClaimTextKey(ix_, text_key, index);
    }
    ix_.places[index].text_key = text_key;
    return 0;
  }
  if (kind == PlaceKind::kFootnotes && owner == 0 && !ix_.marks_read) {
    ix_.marks_read = true;
    uint64_t ignored = 0;
    return ReadQuietly(index, tag.tag_id, &ignored, true);
  }
  return UTXMLSkipTag(p_.reader_state, tag);
}

// One object floating on a page: recorded with its page and where on it
// it stands (the first position in it), and passed over.
int16_t Walk::RecordFloat(const TagInfo& tag) {
  // An element of no known name could not be told from what it holds.
  if (tag.tag_id == 0) return 0;
  VwSaveData here;
  int16_t status = Here(&here);
  if (status != 0) return status;
  const uint64_t key = PositionKey(here);
  if (FindPlace(ix_, key) != nullptr) return UTXMLSkipTag(p_.reader_state, tag);
  Place* place = AddPlace(ix_, key, PlaceKind::kFloat);
  if (place == nullptr) return 0;  // the index is full: read where it is
  const uint32_t index = ix_.count - 1;
  place->start = here;
  place->root = tag.tag_id;
  bool found = false;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t depth = 1;
  TagInfo inner{};
  uint32_t second = 0;
  while (depth > 0) {
    status = UTXMLReadNextTag(p_.reader_state, &inner, &second);
    if (status == kXmlContentNext) {
      status = ReadContentInto(p_, [](const uint16_t*, uint32_t) {});
      if (status != 0) return status;
      continue;
    }
    if (status != 0) return status;
    if (IsEndTag(inner)) {
      --depth;
      continue;
    }
    ++depth;
    if (!found && inner.tag_id == kTagSfPosition) {
      char text[32];
      double vx = 0;
      double vy = 0;
      // An attribute's units last until the next one is asked for.
      const Units ux = Attribute(p_, kNamespaceSfa, "x");
      if (Ascii(ux, text, sizeof text))
        std::from_chars(text, text + ux.count, vx);
      const Units uy = Attribute(p_, kNamespaceSfa, "y");
      if (Ascii(uy, text, sizeof text))
        std::from_chars(text, text + uy.count, vy);
      if (std::isfinite(vx) && std::fabs(vx) < 1e6)
        x = static_cast<int32_t>(vx);
      if (std::isfinite(vy) && std::fabs(vy) < 1e6)
        y = static_cast<int32_t>(vy);
      found = true;
    }
  }
  Place& recorded = ix_.places[index];
  recorded.x = x;
  recorded.y = y;
  if (counter_ != 0) recorded.page = counter_ + (y >= kPageTop ? 1 : 0);
  return 0;
}

// The body begins: the header of its first page comes first, as the page
// shows it. The first header that may stand there and has text is sent.
int16_t Walk::LeadHeader() {
  for (uint32_t i = 0; i < ix_.count; ++i) {
    const Place& place = ix_.places[i];
    if (place.kind != PlaceKind::kHeader || place.owner != 0 ||
        (place.marks & kPlaceMayLead) == 0 || place.text_key == 0 ||
        !IsFirstOfText(ix_, place.text_key, i))
      continue;
    // Its text is sent: no header on a page sends it again.
    (void)ClaimTextKey(ix_, place.text_key ^ kDrawnTextSalt, i);
    return LaunchFromText(i);
  }
  return 0;
}

// Reads up to the end tag of root, sending nothing: the hash of the text a
// visit would send (0 when there is none but white space), and with marks
// the footnote marks in order. Places within are recorded as the walk
// would record them, with the quiet place as their owner.
int16_t Walk::ReadQuietly(uint32_t place, uint32_t root, uint64_t* text_key,
                          bool marks) {
  uint64_t hash = kFnvBasis;
  bool text = false;
  const auto add = [&](const uint16_t* units, std::size_t count) {
    hash = Fnv1a64(units, count * sizeof(uint16_t), hash);
    for (std::size_t i = 0; i < count; ++i)
      if (!IsBlank(units[i])) text = true;
  };
  const uint32_t saved_context = context_;
  context_ = place + 1;  // the owner of what is recorded within
  TagInfo tag{};
  uint32_t second = 0;
  int16_t status = 0;
  for (;;) {
    status = UTXMLReadNextTag(p_.reader_state, &tag, &second);
    if (status == kXmlContentNext) {
      status = ReadContentInto(p_, add);
      if (status != 0) break;
      continue;
    }
    if (status != 0) break;
    if (IsEndTag(tag)) {
      if (tag.tag_id == root) break;
      if (tag.tag_id == kTagSfP) add(&kNewlineUnit, 1);
      continue;
    }
    Units value;
    switch (tag.tag_id) {
      case kTagSfTab:
        add(&kTabUnit, 1);
        break;
      case kTagSfCt:
        value = Attribute(p_, kNamespaceSfa, "s");
        break;
      case kTagSfCellText:
        value = Attribute(p_, kNamespaceSfa, "string");
        break;
      case kTagSfN:
      case kTagSfRn:
        value = Attribute(p_, kNamespaceSf, "v");
        break;
      case kTagSfPageNumber:
      case kTagSfPageCount:
      case kTagSfTocPagenum:
        value = Attribute(p_, kNamespaceSf, "value");
        break;
      case kTagSfFootnoteMark:
        if (marks) {
          const Units mark = Attribute(p_, kNamespaceSf, "mark");
          if (!AddMark(ix_, mark.data, static_cast<uint32_t>(mark.count)))
            marks = false;
        }
        break;
      case kTagSfAttachment:
        status = RecordAndPass(tag, PlaceKind::kAttachment);
        break;
      case kTagSlSectionPrototypes:
      case kTagSlStylesheet:
      case kTagSlSlprintInfo:
      case kTagSlWindowConfigs:
      case kTagSlCitationCollection:
      case kTagSfHeader:
      case kTagSfFooter:
      case kTagSfFootnotes:
      case kTagSfAnnotation:
      case kTagSlPageGroup:
      case kTagSlMastersGroup:
        status = UTXMLSkipTag(p_.reader_state, tag);
        break;
      default:
        break;
    }
    if (status != 0) break;
    if (value.count != 0) add(value.data, value.count);
  }
  context_ = saved_context;
  *text_key = text ? (hash == 0 ? 1 : hash) : 0;
  return status;
}

// A reference or a page start asks for a place. A place goes where it was
// first asked for; a later request from elsewhere is not honoured, which
// also keeps a place from being asked for from within itself.
int16_t Walk::LaunchFromText(uint32_t place) {
  VwSaveData here;
  const int16_t status = Here(&here);
  if (status != 0) return status;
  Place& target = ix_.places[place];
  if (target.launch == Launch::kFromClosing) return 0;
  if (target.launch == Launch::kFromText &&
      std::memcmp(target.ret.reader_state, here.reader_state,
                  sizeof here.reader_state) != 0)
    return 0;
  target.launch = Launch::kFromText;
  target.ret = here;
  target.parent = context_;
  target.counter = counter_;
  target.flags = flags_ & (kTableFlags | kParaOpen | kBreakOwed);
  return Enter(place);
}

int16_t Walk::Enter(uint32_t place) {
  Place& target = ix_.places[place];
  const int16_t status = UTXMLRestoreStateInfo(p_.reader_state, &target.start);
  if (status != 0) return status;
  if ((flags_ & kParaOpen) != 0) flags_ |= kBreakOwed;
  flags_ &= static_cast<uint8_t>(~kTableFlags);
  context_ = place + 1;
  counter_ = 0;
  switch (target.kind) {
    case PlaceKind::kHeader:
    case PlaceKind::kFooter:
    case PlaceKind::kComment:
    case PlaceKind::kFootnotes:
      ForcePart();  // each one announced as a part of its own
      break;
    default:
      break;
  }
  return 0;
}

// The end tag of a visited place: back to where it was asked for, or on to
// the next place the page order or the closing sequence gives.
int16_t Walk::EndVisit() {
  const uint32_t index = context_ - 1;
  // Text the visit left open ends with it.
  if ((flags_ & kParaOpen) != 0 && (flags_ & kBreakOwed) == 0) ParagraphEnd();
  const bool sent_nothing = (flags_ & kBreakOwed) != 0;
  Place& place = ix_.places[index];
  if (place.launch == Launch::kFromClosing) {
    flags_ &= static_cast<uint8_t>(~(kBreakOwed | kParaOpen));
    return NextClosing(ClosingRank(index), index);
  }
  if (place.kind == PlaceKind::kFloat && ix_.float_order_fixed) {
    const uint32_t next_pos = place.order_pos + 1;
    if (next_pos < ix_.float_order_count) {
      const uint32_t next = ix_.float_order[next_pos];
      Place& other = ix_.places[next];
      if (other.page <= place.bound &&
          (other.launch == Launch::kNever ||
           (other.launch == Launch::kFromText &&
            std::memcmp(other.ret.reader_state, place.ret.reader_state,
                        sizeof place.ret.reader_state) == 0))) {
        other.launch = Launch::kFromText;
        other.ret = place.ret;
        other.parent = place.parent;
        other.counter = place.counter;
        other.flags = place.flags;
        other.bound = place.bound;
        return Enter(next);
      }
    }
  }
  const int16_t status = UTXMLRestoreStateInfo(p_.reader_state, &place.ret);
  if (status != 0) return status;
  context_ = place.parent;
  counter_ = place.counter;
  // A page start that waits for the body's text waits on through visits.
  uint8_t flags = static_cast<uint8_t>((flags_ & (kPhaseMask | kPageWaits)) |
                                       (place.flags & kTableFlags));
  // Text of the paragraph the visit interrupted goes on in it when the
  // visit sent nothing, else in a paragraph of its own.
  if (sent_nothing) flags |= place.flags & (kParaOpen | kBreakOwed);
  flags_ = flags;
  return 0;
}

// Where a place stands in the closing sequence, or -1 when it is not in
// it: floating objects not yet sent (in page order, then those of no known
// page), anchored objects that nothing asked for, footnotes, headers,
// footers and comments, each distinct header or footer text once.
int Walk::ClosingRank(uint32_t index) {
  const Place& place = ix_.places[index];
  if (place.owner != 0 || place.launch == Launch::kFromText) return -1;
  switch (place.kind) {
    case PlaceKind::kFloat:
      return (place.marks & kPlaceOrdered) != 0 ? 0 : 1;
    case PlaceKind::kAttachment:
      return 2;
    case PlaceKind::kFootnotes:
      return 3;
    case PlaceKind::kHeader:
    case PlaceKind::kFooter:
      if (place.text_key == 0 || !IsDrawn(p_, ix_, place.name_key)) return -1;
      // Each text once: where every header and footer counts as drawn, at
      // its first place; else at the first that stands on a page.
      if (ix_.masters.drawn == Drawn::kAll
              ? !IsFirstOfText(ix_, place.text_key, index)
              : !ClaimTextKey(ix_, place.text_key ^ kDrawnTextSalt, index))
        return -1;
      return place.kind == PlaceKind::kHeader ? 4 : 5;
    case PlaceKind::kComment:
      return 6;
    case PlaceKind::kTable:
      break;
  }
  return -1;
}

int16_t Walk::NextClosing(int rank, uint32_t after) {
  if (!FixFloatOrder(ix_)) return kXmlOutOfMemory;
  for (int r = rank < 0 ? 0 : rank; r <= 6; ++r) {
    // Rank 0 goes in page order, the others in the order of the document.
    const uint32_t end = r == 0 ? ix_.float_order_count : ix_.count;
    uint32_t from = 0;
    if (r == rank) from = (r == 0 ? ix_.places[after].order_pos : after) + 1;
    for (uint32_t k = from; k < end; ++k) {
      const uint32_t i = r == 0 ? ix_.float_order[k] : k;
      if (ClosingRank(i) != r) continue;
      Place& place = ix_.places[i];
      place.launch = Launch::kFromClosing;
      place.parent = 0;
      place.counter = 0;
      place.flags = 0;
      SetPhase(kClosing);
      return Enter(i);
    }
  }
  context_ = 0;
  counter_ = 0;
  flags_ &= static_cast<uint8_t>(~kBreakOwed);
  if ((flags_ & kParaOpen) != 0) ParagraphEnd();
  SetPhase(kDone);
  return kXmlEndOfData;
}

// A page starts in the body: the objects floating on the pages before it
// that no earlier page start has sent go here, in page order.
// A page's container hint names the character where its text begins. The
// hints of two pages can stand together before the text of the first: then
// the second page starts where its text does, after as many characters of
// the body, so that what is anchored on the first page comes before the
// objects floating lower on it.
int16_t Walk::PageHint(uint32_t page_index, uint32_t anchor) {
  const bool waited = (flags_ & kPageWaits) != 0;
  flags_ &= static_cast<uint8_t>(~kPageWaits);
  const uint32_t last = counter_ & kSlotMask;
  const uint32_t before = Anchor();
  if (!waited && last != 0 && before != kAnchorUnknown &&
      anchor != UINT32_MAX && anchor > before &&
      anchor - before < kAnchorUnknown && page_index < kSlotMask / 2 &&
      2 * (page_index + 1) == last + 2) {
    flags_ |= kPageWaits;
    SetAnchor(anchor - before);
    return 0;
  }
  SetAnchor(anchor < kAnchorUnknown ? anchor : kAnchorUnknown);
  return PageStarts(page_index);
}

// Characters of the body's own text: what a waiting page start waits for.
void Walk::BodyText(std::size_t count) {
  if (context_ != 0 || phase() != kMain) return;
  if ((flags_ & kPageWaits) == 0) {
    SetAnchor(kAnchorUnknown);
    return;
  }
  const uint32_t left = Anchor();
  SetAnchor(count >= left ? 0 : left - static_cast<uint32_t>(count));
}

// The waiting page start once its text has come, back in the body.
int16_t Walk::PageWaited() {
  if ((flags_ & kPageWaits) == 0 || context_ != 0 || phase() != kMain ||
      Anchor() != 0)
    return 0;
  flags_ &= static_cast<uint8_t>(~kPageWaits);
  SetAnchor(kAnchorUnknown);
  return PageStarts((counter_ & kSlotMask) / 2);
}

int16_t Walk::PageStarts(uint32_t page_index) {
  if (!FixFloatOrder(ix_)) return kXmlOutOfMemory;
  const uint32_t last = counter_ & kSlotMask;
  // Pages count from 1, page starts from 0: the objects of the pages
  // before and those at the top of the page that starts here.
  const uint32_t page =
      page_index >= kSlotMask / 2 ? kSlotMask : 2 * (page_index + 1);
  if (page <= last) return 0;
  counter_ = (counter_ & ~kSlotMask) | page;
  // The first float of a page after the last page start.
  uint32_t lo = 0;
  uint32_t hi = ix_.float_order_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (ix_.places[ix_.float_order[mid]].page <= last)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= ix_.float_order_count) return 0;
  const uint32_t first = ix_.float_order[lo];
  if (ix_.places[first].page > page) return 0;
  ix_.places[first].bound = page;
  return LaunchFromText(first);
}

int16_t Walk::OpenTable() {
  VwSaveData here;
  if (Here(&here) != 0) return 0;
  const uint64_t key = PositionKey(here);
  Place* place = FindPlace(ix_, key);
  if (place == nullptr) place = AddPlace(ix_, key, PlaceKind::kTable);
  if (place == nullptr || place->kind != PlaceKind::kTable) return 0;
  uint32_t columns = 0;
  if (!ParseUnsigned(Attribute(p_, kNamespaceSf, "numcols"), &columns))
    columns = 0;
  uint32_t rows = 0;
  if (!ParseUnsigned(Attribute(p_, kNamespaceSf, "numrows"), &rows)) rows = 0;
  uint32_t stored = 0;
  if (!ParseUnsigned(Attribute(p_, kNamespaceSf, "ocnt"), &stored))
    stored = UINT32_MAX;
  Boundary();
  place->start = here;
  place->page = columns;
  place->parent = context_;
  place->counter = counter_;
  place->flags = flags_ & kTableFlags;
  Structure(PAGES_STRUCTURE_TABLE_BEGIN, columns);
  const uint32_t table = static_cast<uint32_t>(place - ix_.places);
  context_ = table + 1;
  counter_ = 0;
  flags_ &= static_cast<uint8_t>(~kTableFlags);
  // A grid that stores fewer cells than it has: which it leaves out.
  if (columns == 0 || rows == 0 || stored == UINT32_MAX ||
      static_cast<uint64_t>(rows) * columns > kMaxGridCells ||
      stored >= rows * columns)
    return 0;
  const int16_t status = ReadGridShape(table, columns, rows);
  SkipLeftOut();
  return status;
}

// Reads the grid up to its cells: the count of cells each column and each
// row stores. A row short of cells leaves out those of the columns short of
// cells, from the left, the rows taken from the top (the counts alone
// cannot tell more). Read at every visit, so that the walk is the same
// from any position; the cells left out are kept at the first.
int16_t Walk::ReadGridShape(uint32_t table, uint32_t columns, uint32_t rows) {
  const bool known = ix_.places[table].order_pos != 0;
  uint32_t* column_short = nullptr;
  uint32_t* row_stored = nullptr;
  if (!known) {
    column_short = static_cast<uint32_t*>(
        ProcessHeapAlloc(sizeof(uint32_t) * (columns + rows)));
    if (column_short != nullptr) {
      row_stored = column_short + columns;
      for (uint32_t c = 0; c < columns; ++c) column_short[c] = 0;
      for (uint32_t r = 0; r < rows; ++r) row_stored[r] = columns;
    }
  }
  uint32_t column = 0;
  uint32_t row = 0;
  TagInfo tag{};
  uint32_t second = 0;
  int16_t status = 0;
  uint32_t depth = 0;  // within sf:columns or sf:rows
  for (;;) {
    status = UTXMLReadNextTag(p_.reader_state, &tag, &second);
    if (status == kXmlContentNext) {
      status = ReadContentInto(p_, [](const uint16_t*, uint32_t) {});
      if (status != 0) break;
      continue;
    }
    if (status != 0) break;
    if (IsEndTag(tag)) {
      if (depth > 0) {
        --depth;
        continue;
      }
      if (tag.tag_id == kTagSfGrid) CloseTable();  // a grid of no cells
      break;
    }
    if (depth == 0 && tag.tag_id == kTagSfDatasource) break;
    if (depth == 0 &&
        (tag.tag_id == kTagSfColumns || tag.tag_id == kTagSfRows)) {
      ++depth;
      continue;
    }
    uint32_t count = 0;
    if (depth == 1 && column_short != nullptr &&
        ParseUnsigned(Attribute(p_, kNamespaceSf, "nc"), &count)) {
      if (tag.tag_id == kTagSfGridColumn && column < columns)
        column_short[column] = count < rows ? rows - count : 0;
      if (tag.tag_id == kTagSfGridRow && row < rows)
        row_stored[row] = count < columns ? count : columns;
    }
    if (tag.tag_id == kTagSfGridColumn) ++column;
    if (tag.tag_id == kTagSfGridRow) ++row;
    status = UTXMLSkipTag(p_.reader_state, tag);
    if (status != 0) break;
  }
  if (column_short != nullptr) {
    const uint32_t first = ix_.grid_bit_count;
    if (AddGridBits(ix_, rows * columns)) {
      for (uint32_t r = 0; r < rows; ++r) {
        uint32_t left = columns - row_stored[r];
        for (uint32_t c = 0; c < columns && left > 0; ++c) {
          if (column_short[c] == 0) continue;
          --column_short[c];
          --left;
          const uint32_t bit = first + r * columns + c;
          ix_.grid_bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
      }
      ix_.places[table].order_pos = first + 1;
    }
    ProcessHeapFree(column_short);
  }
  return status;
}

bool Walk::LeftOut(uint32_t position) {
  // A grid of no cells has closed its table already: the walk is outside.
  if (!InTable()) return false;
  const Place& table = At(context_);
  if (table.order_pos == 0) return false;
  const uint32_t columns = table.page;
  if (columns == 0 || position / columns >= kMaxGridCells / columns)
    return false;
  const uint32_t bit = table.order_pos - 1 + position;
  if (bit >= ix_.grid_bit_count) return false;
  return (ix_.grid_bits[bit / 8] & (1u << (bit % 8))) != 0;
}

void Walk::SkipLeftOut() {
  while (counter_ < kCounterMax && LeftOut(counter_)) ++counter_;
}

void Walk::CloseTable() {
  if ((flags_ & kInCell) != 0) CloseCell();
  if ((flags_ & kRowOpen) != 0) Structure(PAGES_STRUCTURE_ROW_END, 0);
  Structure(PAGES_STRUCTURE_TABLE_END, 0);
  const Place& place = At(context_);
  context_ = place.parent;
  counter_ = place.counter;
  flags_ = static_cast<uint8_t>((flags_ & ~kTableFlags) |
                                (place.flags & kTableFlags));
}

// Rows follow the cell counter: a cell in the first column ends the row
// before it, and the first cell of a row with content begins it.
void Walk::RowFor(bool content) {
  const uint32_t columns = At(context_).page;
  const uint32_t column = columns != 0 ? counter_ % columns : counter_;
  // The first cell the row stores begins it, after any it leaves out.
  bool first = true;
  for (uint32_t c = 1; c <= column && first; ++c) first = LeftOut(counter_ - c);
  if (first && counter_ != 0 && (flags_ & kRowOpen) != 0) {
    Structure(PAGES_STRUCTURE_ROW_END, 0);
    flags_ &= static_cast<uint8_t>(~kRowOpen);
  }
  if (content && (flags_ & kRowOpen) == 0) {
    Structure(PAGES_STRUCTURE_ROW_BEGIN, columns != 0 ? counter_ / columns : 0);
    flags_ |= kRowOpen;
  }
}

void Walk::OpenCell() {
  Boundary();
  std::memset(&ix_.labels.cell, 0, sizeof ix_.labels.cell);
  RowFor(true);
  const uint32_t columns = At(context_).page;
  Structure(PAGES_STRUCTURE_CELL_BEGIN,
            columns != 0 ? counter_ % columns : counter_);
  flags_ |= kInCell;
}

void Walk::CloseCell() {
  Boundary();
  Structure(PAGES_STRUCTURE_CELL_END, 0);
  flags_ &= static_cast<uint8_t>(~kInCell);
  if (counter_ < kCounterMax) ++counter_;
  SkipLeftOut();
}

void Walk::SendMark(Units mark, bool lead) {
  uint16_t text[12];
  std::size_t n = 0;
  text[n++] = u'[';
  for (std::size_t i = 0; i < mark.count && i < 8; ++i)
    text[n++] = mark.data[i];
  text[n++] = u']';
  if (lead) text[n++] = u' ';
  Text(text, n);
}

void Walk::SendFootnoteReference() {
  uint32_t number = 0;
  const Units stored = Attribute(p_, kNamespaceSf, "autonumber");
  if (ParseUnsigned(stored, &number) && number >= 1 &&
      number <= ix_.mark_count) {
    const FootnoteMark& mark = ix_.marks[number - 1];
    Units units;
    units.data = mark.units;
    units.count = mark.count;
    SendMark(units, false);
  } else if (stored.count != 0) {
    SendMark(stored, false);
  }
}

// A paragraph in a list begins with its label. The styles say whether it
// is in one (reading a style the first time a paragraph asks for it sends
// the reader to the stylesheet and back); its number is counted the first
// time the walk meets the paragraph and kept under its position, so that a
// walk from an earlier position gives it again.
int16_t Walk::SendListLabel() {
  if (!ix_.labels.indexed) return 0;
  // An attribute's units last until the next one is asked for, and the
  // styles may move the reader: what the paragraph says is taken first.
  uint16_t name[128];
  const Units style = Attribute(p_, kNamespaceSf, "style");
  if (style.count == 0 || style.count > 128) return 0;
  const std::size_t name_count = style.count;
  const std::size_t name_bytes = name_count * sizeof(uint16_t);
  // Most paragraphs are in no list: their style says so once, and the
  // last such style is kept for the paragraphs that follow it.
  ListLabels& labels = ix_.labels;
  if (name_count == labels.plain_count &&
      std::memcmp(style.data, labels.plain_style, name_bytes) == 0)
    return 0;
  const auto plain = [&](const uint16_t* units) {
    if (name_count > kPlainStyleUnits) return;
    std::memcpy(labels.plain_style, units, name_bytes);
    labels.plain_count = static_cast<uint8_t>(name_count);
  };
  const uint64_t style_key = KeyOfBytes(style.data, name_bytes, kNoListSalt);
  if (FindValue(ix_, style_key) != 0) {
    plain(style.data);
    return 0;
  }
  std::memcpy(name, style.data, name_bytes);
  uint32_t level = 0;
  if (!ParseUnsigned(Attribute(p_, kNamespaceSf, "list-level"), &level))
    level = 0;
  char text[8];
  const bool restarts =
      Ascii(Attribute(p_, kNamespaceSf, "restart-list"), text, sizeof text) &&
      std::strcmp(text, "true") == 0;
  VwSaveData here;
  int16_t status = Here(&here);
  if (status != 0) return status;
  LabelType type{};
  bool in_list = false;
  labels.moved = false;
  const bool labelled =
      ListLabelOf(p_, ix_, name, name_count, level, &type, &in_list);
  if (labels.moved) {
    status = UTXMLRestoreStateInfo(p_.reader_state, &here);
    if (status != 0) return status;
  }
  if (!in_list) {
    (void)KeepValue(ix_, style_key, 0);
    plain(name);
  }
  if (!labelled) return 0;
  const uint64_t key = PositionKey(here) ^ kNumberSalt;
  uint32_t number = FindValue(ix_, key);
  if (number != 0) {
    --number;
  } else if (labels.full) {
    return 0;
  } else {
    // The page neither labels nor counts a list paragraph that shows no
    // text (one that holds only a table, say).
    const bool shows = ParagraphShowsText();
    status = UTXMLRestoreStateInfo(p_.reader_state, &here);
    if (status != 0 || !shows) return status;
    if (!CountParagraph(InTable() ? labels.cell : labels.count, level, type,
                        restarts, &number) ||
        !KeepValue(ix_, key, number)) {
      // Numbers not kept would be counted again on a later walk: from here
      // on new list paragraphs go without a label, on every walk alike.
      labels.full = true;
      return 0;
    }
  }
  uint16_t label[48];
  Text(label, FormatLabel(type, number, label, 48));
  return 0;
}

// Whether the paragraph whose start tag the reader read last shows text:
// characters, a tab, a field's value or a footnote's mark before its end
// tag; objects anchored in it and breaks are not text. Reads ahead (the
// caller puts the reader back); a failure, or a paragraph that runs on
// past kLookAheadTags tags, counts as text, as the paragraph did before.
bool Walk::ParagraphShowsText() {
  constexpr int kLookAheadTags = 64;
  TagInfo tag{};
  uint32_t second = 0;
  int depth = 0;
  for (int n = 0; n < kLookAheadTags; ++n) {
    const int16_t status = UTXMLReadNextTag(p_.reader_state, &tag, &second);
    if (status == kXmlContentNext) return true;
    if (status != 0) return true;
    if (IsEndTag(tag)) {
      if (depth == 0) return false;
      --depth;
      continue;
    }
    switch (tag.tag_id) {
      case kTagSfTab:
      case kTagSfPageNumber:
      case kTagSfPageCount:
      case kTagSfTocPagenum:
      case kTagSfFootnote:
        return true;
      case kTagSfAttachmentRef:
      case kTagSfBr:
      case kTagSfLnbr:
        if (UTXMLSkipTag(p_.reader_state, tag) != 0) return true;
        break;
      default:
        ++depth;
        break;
    }
  }
  return true;
}

// A date cell's text, in its style's format where the stylesheet gives one.
// The formats are read the first time a date cell names a style: the walk
// goes back to the stylesheet and returns here, so a document without such
// a cell never pays for it. They are a function of the document alone,
// which keeps every position's output the same whenever they are read.
std::size_t Walk::DateCell(uint16_t* out, std::size_t size) {
  // An attribute's units last until the next one is asked for, and the
  // style is looked up after the reader may have gone to the stylesheet:
  // both are copied first.
  uint16_t seconds[40];
  const Units stored = Attribute(p_, kNamespaceSf, "cell-date");
  const std::size_t seconds_count = stored.count < 40 ? stored.count : 0;
  if (seconds_count != 0)
    std::memcpy(seconds, stored.data, seconds_count * sizeof(uint16_t));
  uint16_t name[128];
  const Units style = Attribute(p_, kNamespaceSf, "s");
  const std::size_t name_count = style.count < 128 ? style.count : 0;
  if (name_count != 0)
    std::memcpy(name, style.data, name_count * sizeof(uint16_t));
  if (name_count != 0 && !ix_.formats.read && ix_.stylesheet_known) {
    VwSaveData here;
    if (Here(&here) == 0 &&
        UTXMLRestoreStateInfo(p_.reader_state, &ix_.stylesheet) == 0) {
      // A failure within the styles leaves the cells in the plain form.
      (void)ReadCellFormats(p_, ix_.formats);
      (void)UTXMLRestoreStateInfo(p_.reader_state, &here);
    }
    ix_.formats.read = true;
  }
  const DateFormat* format =
      name_count == 0 ? nullptr : DateFormatOf(ix_.formats, name, name_count);
  return DateText(seconds, seconds_count, format, out, size);
}

int16_t Walk::HandleStart(const TagInfo& tag) {
  uint16_t buffer[64];
  if ((flags_ & kInPageGroup) != 0 && context_ == 0) return RecordFloat(tag);
  if (context_ != 0 && At(context_).kind == PlaceKind::kFloat &&
      tag.tag_id == At(context_).root && counter_ < kCounterMax)
    ++counter_;
  switch (tag.tag_id) {
    case kTagSfBr:
    case kTagSfLnbr:
      Pay();
      CallBreak(p_, kBreakLineBreak);
      flags_ |= kParaOpen;
      BodyText(1);
      return UTXMLSkipTag(p_.reader_state, tag);
    case kTagSfTab:
      Text(&kTabUnit, 1);
      BodyText(1);
      return 0;
    case kTagSlStylesheet:
      if (context_ == 0 && !ix_.stylesheet_known) {
        const int16_t status = Here(&ix_.stylesheet);
        if (status != 0) return status;
        ix_.stylesheet_known = true;
      }
      if (context_ == 0 && !ix_.labels.indexed) return IndexListStyles(p_, ix_);
      return UTXMLSkipTag(p_.reader_state, tag);
    case kTagSfP:
      return SendListLabel();
    case kTagSfSection:
      if (context_ == 0 && phase() == kMain) NoteSection(p_, ix_);
      return 0;
    case kTagSlSectionPrototypes:
    case kTagSlSlprintInfo:
    case kTagSlWindowConfigs:
    case kTagSlCitationCollection:
      return UTXMLSkipTag(p_.reader_state, tag);
    case kTagSfCt:
      SendUnitsOf(Attribute(p_, kNamespaceSfa, "s"));
      if ((flags_ & kParaOpen) != 0) ParagraphEnd();
      return 0;
    case kTagSfCellText:
      SendUnitsOf(Attribute(p_, kNamespaceSfa, "string"));
      if ((flags_ & kParaOpen) != 0) ParagraphEnd();
      return 0;
    case kTagSfPageNumber:
    case kTagSfPageCount:
    case kTagSfTocPagenum:
      SendUnitsOf(Attribute(p_, kNamespaceSf, "value"));
      return 0;
    case kTagSfAttachment:
      return RecordAndPass(tag, PlaceKind::kAttachment);
    case kTagSlPageGroup: {
      if (context_ != 0) return 0;
      uint32_t page = 0;
      if (!ParseUnsigned(Attribute(p_, kNamespaceSl, "page"), &page) ||
          page >= kCounterMax / 2)
        page = 0;
      flags_ |= kInPageGroup;
      counter_ = 2 * page;
      return 0;
    }
    case kTagSlMastersGroup:
      return RecordAndPass(tag, PlaceKind::kFloat);
    case kTagSfTextStorage:
      if (context_ != 0 || phase() != kMain) return 0;
      return LeadHeader();
    case kTagSfHeader:
      return RecordAndPass(tag, PlaceKind::kHeader);
    case kTagSfFooter:
      return RecordAndPass(tag, PlaceKind::kFooter);
    case kTagSfFootnotes:
      return RecordAndPass(tag, PlaceKind::kFootnotes);
    case kTagSfAnnotation:
      return RecordAndPass(tag, PlaceKind::kComment);
    case kTagSfAttachmentRef: {
      const Units id = Attribute(p_, kNamespaceSfa, "IDREF");
      if (id.count == 0) return 0;
      Place* place = FindPlace(
          ix_, Fnv1a64(id.data, id.count * sizeof(uint16_t), kAttachmentSalt));
      BodyText(1);
      if (place == nullptr || place->kind != PlaceKind::kAttachment) return 0;
      return LaunchFromText(static_cast<uint32_t>(place - ix_.places));
    }
    case kTagSfContainerHint: {
      if (context_ != 0 || phase() != kMain) return 0;
      uint32_t page = 0;
      if (!ParseUnsigned(Attribute(p_, kNamespaceSf, "page-index"), &page))
        return 0;
      uint32_t anchor = 0;
      if (!ParseUnsigned(Attribute(p_, kNamespaceSf, "anchor-loc"), &anchor))
        anchor = UINT32_MAX;
      return PageHint(page, anchor);
    }
    case kTagSfFootnote:
      SendFootnoteReference();
      BodyText(1);
      return 0;
    case kTagSfFootnoteMark:
      Boundary();
      ForcePart();
      SendMark(Attribute(p_, kNamespaceSf, "mark"), true);
      return 0;
    case kTagSfGrid:
      return OpenTable();
    default:
      break;
  }
  if (InTable() && (flags_ & kInCell) == 0) {
    switch (tag.tag_id) {
      case kTagSfT:
      case kTagSfF:
        OpenCell();
        return 0;
      case kTagSfN:
        OpenCell();
        break;  // its number below
      case kTagSfD: {
        OpenCell();
        const std::size_t n = DateCell(buffer, sizeof buffer / sizeof *buffer);
        Text(buffer, n);
        if ((flags_ & kParaOpen) != 0) ParagraphEnd();
        return 0;
      }
      case kTagSfG:
      case kTagSfS:
        RowFor(false);
        if (counter_ < kCounterMax) ++counter_;
        SkipLeftOut();
        return UTXMLSkipTag(p_.reader_state, tag);
      default:
        return 0;
    }
  }
  if (tag.tag_id == kTagSfN) return NumberCell(buffer, 64);
  if (tag.tag_id == kTagSfRn) {
    const Units value = Attribute(p_, kNamespaceSf, "v");
    Text(buffer, NumberText(value.data, value.count, nullptr, buffer, 64));
    if ((flags_ & kParaOpen) != 0) ParagraphEnd();
  }
  return 0;
}

// A number cell: its value in the format the cell keeps within it, or
// names by ID (a format given in an earlier cell). The cell is read to its
// end here, so its end is handled here too. A name the walk has not met
// yet gives the shortest form, and that is kept for the cell's position:
// walked again once the name is known, the cell reads as it did.
int16_t Walk::NumberCell(uint16_t* out, std::size_t size) {
  // An attribute's units last until the next one is asked for.
  // A number cell that keeps no value holds zero, as its page shows.
  uint16_t value[64] = {u'0'};
  const Units stored = Attribute(p_, kNamespaceSf, "v");
  std::size_t count = stored.count < 64 ? stored.count : 64;
  if (count != 0)
    std::memcpy(value, stored.data, count * sizeof(uint16_t));
  else if (stored.data == nullptr)
    count = 1;
  VwSaveData here;
  int16_t status = Here(&here);
  if (status != 0) return status;
  bool have = false;
  NumberFormat format{};
  uint64_t wanted = 0;
  TagInfo tag{};
  uint32_t second = 0;
  uint32_t depth = 0;
  for (;;) {
    status = UTXMLReadNextTag(p_.reader_state, &tag, &second);
    if (status == kXmlContentNext) {
      status = ReadContentInto(p_, [](const uint16_t*, uint32_t) {});
      if (status != 0) return status;
      continue;
    }
    if (status != 0) return status;
    if (IsEndTag(tag)) {
      if (depth == 0) break;  // the cell's own end
      --depth;
      continue;
    }
    if (tag.tag_id == kTagSfCf) {
      const Units id = Attribute(p_, kNamespaceSfa, "ID");
      wanted = id.count == 0
                   ? 0
                   : Fnv1a64(id.data, id.count * sizeof(uint16_t), kFormatSalt);
      ++depth;
    } else if (tag.tag_id == kTagSfNumberFormat && depth == 1) {
      uint32_t type = 0;
      uint32_t places = kAutomaticPlaces;
      if (ParseUnsigned(Attribute(p_, kNamespaceSf, "format-type"), &type) &&
          ParseUnsigned(Attribute(p_, kNamespaceSf, "format-decimal-places"),
                        &places)) {
        const Units grouping =
            Attribute(p_, kNamespaceSf, "format-show-thousands-separator");
        char text[8];
        format.type = type;
        format.places = places;
        format.grouping = Ascii(grouping, text, sizeof text) &&
                          std::strcmp(text, "true") == 0;
        have = true;
        if (wanted != 0) (void)KeepFormat(wanted, format);
      }
      status = UTXMLSkipTag(p_.reader_state, tag);
    } else if (tag.tag_id == kTagSfCfRef && depth == 0) {
      const Units id = Attribute(p_, kNamespaceSfa, "IDREF");
      const uint64_t key =
          id.count == 0
              ? 0
              : Fnv1a64(id.data, id.count * sizeof(uint16_t), kFormatSalt);
      have = FormatAt(key, here, &format);
      status = UTXMLSkipTag(p_.reader_state, tag);
    } else {
      status = UTXMLSkipTag(p_.reader_state, tag);
    }
    if (status != 0) return status;
  }
  Text(out, NumberText(value, count, have ? &format : nullptr, out, size));
  if ((flags_ & kParaOpen) != 0) ParagraphEnd();
  // The end of the cell, read above.
  if (InTable() && (flags_ & kInCell) != 0) CloseCell();
  return 0;
}

// Number formats met within cells are kept by the key of their ID, packed.
bool Walk::KeepFormat(uint64_t key, const NumberFormat& format) {
  return FindValue(ix_, key) != 0 ||
         KeepValue(ix_, key, PackNumberFormat(format) - 1);
}

// The format of a name at a cell's position, as the walk first found it.
bool Walk::FormatAt(uint64_t key, const VwSaveData& here, NumberFormat* out) {
  if (key == 0) return false;
  const uint64_t at = PositionKey(here) ^ kFormatSalt;
  if (FindValue(ix_, at) != 0) return false;  // unknown when first met
  const uint32_t packed = FindValue(ix_, key);
  if (packed == 0) {
    (void)KeepValue(ix_, at, 0);
    return false;
  }
  *out = UnpackNumberFormat(packed);
  return true;
}

int16_t Walk::HandleEnd(const TagInfo& tag) {
  if ((flags_ & kInPageGroup) != 0 && context_ == 0) {
    if (tag.tag_id == kTagSlPageGroup) {
      flags_ &= static_cast<uint8_t>(~kInPageGroup);
      counter_ = 0;
    }
    return 0;
  }
  if (context_ != 0) {
    const Place& place = At(context_);
    if (place.kind == PlaceKind::kTable) {
      if (tag.tag_id == kTagSfGrid) {
        CloseTable();
        return 0;
      }
      if ((flags_ & kInCell) != 0 &&
          (tag.tag_id == kTagSfT || tag.tag_id == kTagSfN ||
           tag.tag_id == kTagSfF || tag.tag_id == kTagSfD)) {
        CloseCell();
        return 0;
      }
    } else if (place.kind == PlaceKind::kFloat) {
      // The counter holds how many elements of the root's name are open
      // within it.
      if (tag.tag_id == place.root) {
        if (counter_ == 0) return EndVisit();
        --counter_;
        return 0;
      }
    } else if (tag.tag_id == RootTag(place.kind)) {
      return EndVisit();
    }
  }
  if (tag.tag_id == kTagSfP) ParagraphEnd();
  return 0;
}

int16_t Walk::Run() {
  if (phase() == kDone) return kXmlEndOfData;
  if (context_ > ix_.count || last_part_ > PAGES_PART_COMMENT)
    return kXmlForeignPosition;
  if (phase() == kFresh) SetPhase(kMain);
  TagInfo tag{};
  uint32_t second = 0;
  int16_t status = 0;
  bool continue_paragraph = false;
  for (;;) {
    status = UTXMLReadNextTag(p_.reader_state, &tag, &second);
    if (status == kXmlEndOfData && phase() == kMain && context_ == 0) {
      status = NextClosing(-1, 0);
      if (status != 0) break;
    } else if (status == 0 && IsGhostText(tag.tag_id)) {
      Pay();
      CallAttribute(p_, IsEndTag(tag) ? 0 : 1);
      continue;
    } else if (status == 0 && IsEndTag(tag)) {
      status = HandleEnd(tag);
      if (status == 0) status = PageWaited();
      if (status != 0) break;
      continue;
    } else if (status == kXmlContentNext) {
      status = SendContent(tag);
    } else if (status == 0) {
      status = HandleStart(tag);
      // A page that begins after a paragraph's break begins after the
      // paragraph's end.
      if (tag.tag_id == kTagSfBr) continue_paragraph = true;
    }
    if (status == 0 && !continue_paragraph) status = PageWaited();
    continue_paragraph = false;
    if (status != 0) break;
    if (static_cast<uint16_t>(CallBreak(p_, kBreakStopPoint)) != 0) break;
  }
  return status;
}

}  // namespace

int16_t ReadInReadingOrder(VwProc& proc) {
  if (proc.order == nullptr && !CreateReadingIndex(&proc.order))
    return kXmlOutOfMemory;
  int16_t status = UTXMLRestoreStateInfo(proc.reader_state, &proc.save);
  Walk walk(proc, *proc.order);
  if (status == 0) status = walk.Run();
  walk.Keep();
  const int16_t saved = UTXMLGetStateInfo(proc.reader_state, &proc.save);
  return status != 0 ? status : saved;
}

}  // namespace pages
