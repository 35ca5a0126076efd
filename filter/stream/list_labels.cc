// The list styles of the stylesheet, and the labels they give paragraphs.
#include "stream/list_labels.h"

#include <cstring>

#include "frame/process_heap.h"
#include "host/xml_reader.h"
#include "stream/reading_index.h"
#include "stream/style_walk.h"
#include "tag_maps.h"

namespace pages {
namespace {

// Keys of the three kinds of names in the index's key table, told apart by
// their salt.
inline constexpr uint64_t kParagraphSalt = 0x7061726173747931ull;
inline constexpr uint64_t kListSalt = 0x6c69737473747931ull;
inline constexpr uint64_t kLabelSalt = 0x6c6162656c747931ull;
// Inheritance is followed no further than this.
inline constexpr int kMaxInheritance = 16;
inline constexpr uint16_t kBulletUnit = 0x2022;
inline constexpr uint32_t kNoEntry = UINT32_MAX;
inline constexpr uint32_t kNoTag = UINT32_MAX;

bool Equals(Units name, const char* ascii) {
  std::size_t i = 0;
  for (; ascii[i] != '\0'; ++i)
    if (i >= name.count || name.data[i] != static_cast<uint8_t>(ascii[i]))
      return false;
  return i == name.count;
}

// The number the decimal digits at the start of units give (at most six
// of them) in *value; answers how many there were.
std::size_t LeadingDigits(Units units, uint32_t* value) {
  *value = 0;
  std::size_t i = 0;
  for (; i < units.count && i < 6; ++i) {
    if (units.data[i] < u'0' || units.data[i] > u'9') break;
    *value = *value * 10 + (units.data[i] - u'0');
  }
  return i;
}

uint64_t Salted(uint64_t key, uint64_t salt) {
  return key == 0 ? 0 : key ^ salt;
}

class StyleReader {
 public:
  StyleReader(const VwProc& proc, ReadingIndex& index)
      : p_(proc), ix_(index), labels_(index.labels), children_(proc) {}

  // The stylesheet's children, the reader just past its start tag.
  int16_t Index() {
    return children_.WithinStyleGroups([&] { return IndexStyles(); });
  }

  // The entry of a style by key, or kNoEntry.
  uint32_t Find(uint64_t key) const {
    const uint32_t found = key == 0 ? 0 : FindValue(ix_, key);
    return found == 0 ? kNoEntry : found - 1;
  }

  // What is kept under key (an index plus one), or 0. A key not noted yet
  // is looked for in the styles not read yet, in the order they stand.
  uint32_t Search(uint64_t key) {
    if (key == 0) return 0;
    for (;;) {
      const uint32_t found = FindValue(ix_, key);
      if (found != 0 || labels_.searched >= labels_.style_count) return found;
      const uint32_t next = labels_.searched++;
      if (!labels_.styles[next].read) ReadLater(next);
    }
  }

  // The entry of a style by key, or kNoEntry.
  uint32_t Lookup(uint64_t key) {
    const uint32_t found = Search(key);
    return found == 0 ? kNoEntry : found - 1;
  }

  // Reads what an entry noted by the index says of lists.
  void ReadLater(uint32_t entry) {
    ListStyleEntry& style = labels_.styles[entry];
    style.read = true;
    labels_.moved = true;
    if (UTXMLRestoreStateInfo(p_.reader_state, &style.start) != 0) return;
    // A failure within the styles leaves their paragraphs without a label.
    if (style.kind == StyleKind::kParagraph)
      (void)ParagraphStyle(entry, false);
    else
      (void)ListStyleBody(entry);
  }

  // The label under key (a list-label-typeinfo-ref), or null.
  const LabelType* Label(uint64_t key) {
    const uint32_t found = Search(key);
    return found != 0 && found - 1 < labels_.label_count
               ? &labels_.labels[found - 1]
               : nullptr;
  }

 private:
  int16_t IndexStyles() {
    TagInfo tag{};
    int16_t status = 0;
    while (children_.Next(&tag, &status)) {
      if (tag.tag_id == kTagSfParagraphstyle) {
        bool named = false;
        const uint32_t entry = Note(StyleKind::kParagraph, &named);
        // An unnamed style says little: read it now. A named one waits
        // until a paragraph asks for it.
        status = entry == kNoEntry || named ? children_.Skip(tag)
                                            : ParagraphStyle(entry, true);
      } else if (tag.tag_id == kTagSfListstyle) {
        bool named = false;
        (void)Note(StyleKind::kList, &named);
        status = children_.Skip(tag);
      } else if (tag.tag_id == kTagSfSectionstyle) {
        NoteSectionStyle(p_, ix_);
        status = children_.Skip(tag);
      } else {
        status = children_.Skip(tag);
      }
      if (status != 0) return status;
    }
    return status;
  }

  // A new entry for the style whose start tag the reader read last, under
  // its ID and its ident; kNoEntry when the caps or the heap refuse.
  uint32_t Note(StyleKind kind, bool* named, uint64_t* own = nullptr) {
    const uint64_t salt = kind == StyleKind::kList ? kListSalt : kParagraphSalt;
    const uint64_t id =
        Salted(StyleKeyOf(Attribute(p_, kNamespaceSfa, "ID"), 0), salt);
    const uint64_t ident =
        Salted(StyleKeyOf(Attribute(p_, kNamespaceSf, "ident"), 0), salt);
    const uint64_t parent = Salted(
        StyleKeyOf(Attribute(p_, kNamespaceSf, "parent-ident"), 0), salt);
    *named = ident != 0;
    if (own != nullptr) *own = id != 0 ? id : ident;
    ListStyleEntry* style =
        AppendZeroed(&labels_.styles, &labels_.style_count,
                     &labels_.style_capacity, kMaxListStyles);
    if (style == nullptr) return kNoEntry;
    const uint32_t entry = labels_.style_count - 1;
    style->kind = kind;
    style->parent = parent;
    if (UTXMLGetStateInfo(p_.reader_state, &style->start) != 0)
      style->read = true;  // cannot be read later
    if (id != 0) (void)KeepValue(ix_, id, entry);
    if (ident != 0) (void)KeepValue(ix_, ident, entry);
    return entry;
  }

  // A paragraph style, the reader just past its start tag: its listStyle
  // property. to_end: read on to the style's end tag, else stop there.
  int16_t ParagraphStyle(uint32_t entry, bool to_end) {
    labels_.styles[entry].read = true;
    int16_t status = 0;
    if (!children_.Find(kTagSfPropertyMap, &status)) return status;
    TagInfo tag{};
    while (children_.Next(&tag, &status)) {
      if (tag.tag_id == kTagSfListStyleProperty) {
        status = ListStyleProperty(entry);
        if (status != 0 || !to_end) return status;
      } else if (tag.tag_id == kTagSfFirstTopicNumber) {
        status = FirstTopic(entry);
      } else {
        status = children_.Skip(tag);
      }
      if (status != 0) return status;
    }
    if (status != 0 || !to_end) return status;
    (void)children_.Find(kNoTag, &status);  // the rest of the style
    return status;
  }

  // The firstTopicNumber property: the number the style's list starts from.
  int16_t FirstTopic(uint32_t entry) {
    TagInfo tag{};
    int16_t status = 0;
    while (children_.Next(&tag, &status)) {
      if (tag.tag_id == kTagSfNumber || tag.tag_id == kTagSfDecimalNumber) {
        const Units number = Attribute(p_, kNamespaceSfa, "number");
        uint32_t value = 0;
        const std::size_t digits = LeadingDigits(number, &value);
        if (digits == number.count && digits != 0)
          labels_.styles[entry].first_topic = value + 1;
      }
      status = children_.Skip(tag);
      if (status != 0) return status;
    }
    return status;
  }

  // The listStyle property: an inline list style, a reference to one, or
  // none.
  int16_t ListStyleProperty(uint32_t entry) {
    TagInfo tag{};
    int16_t status = 0;
    while (children_.Next(&tag, &status)) {
      uint64_t list = 0;
      bool given = true;
      if (tag.tag_id == kTagSfListstyle) {
        bool named = false;
        const uint32_t inline_entry = Note(StyleKind::kList, &named, &list);
        if (inline_entry != kNoEntry) {
          labels_.styles[inline_entry].read = true;
          status = ListStyleBody(inline_entry);
          // Without a name it is found by its entry.
          if (list == 0) {
            list = kListSalt ^ (0x9e3779b97f4a7c15ull * (inline_entry + 1u));
            (void)KeepValue(ix_, list, inline_entry);
          }
        } else {
          status = children_.Skip(tag);
        }
      } else if (tag.tag_id == kTagSfListstyleRef) {
        list = Salted(StyleKeyOf(Attribute(p_, kNamespaceSfa, "IDREF"), 0),
                      kListSalt);
        status = children_.Skip(tag);
      } else {
        given = tag.tag_id == kTagSfNull;
        status = children_.Skip(tag);
      }
      if (status != 0) return status;
      if (given) {
        labels_.styles[entry].list = list;
        labels_.styles[entry].list_given = true;
      }
    }
    return status;
  }

  // A list style's labels, the reader just past its start tag; read to its
  // end tag.
  int16_t ListStyleBody(uint32_t entry) {
    labels_.styles[entry].read = true;
    return children_.Within(kTagSfPropertyMap, [&] {
      return children_.Within(kTagSfListLabelTypes, [&] {
        TagInfo tag{};
        int16_t status = 0;
        while (children_.Next(&tag, &status)) {
          status = tag.tag_id == kTagSfArray || tag.tag_id == kTagSfMutableArray
                       ? LabelTypes(entry)
                       : children_.Skip(tag);
          if (status != 0) return status;
        }
        return status;
      });
    });
  }

  // The array of labels, one a level.
  int16_t LabelTypes(uint32_t entry) {
    uint32_t levels = labels_.styles[entry].levels;
    if (levels == 0) {
      ListLevels* fresh = AppendZeroed(&labels_.levels, &labels_.level_count,
                                       &labels_.level_capacity, kMaxListStyles);
      if (fresh != nullptr) {
        levels = labels_.level_count;
        labels_.styles[entry].levels = levels;
      }
    }
    TagInfo tag{};
    int16_t status = 0;
    uint32_t level = 0;
    while (children_.Next(&tag, &status)) {
      LabelType type{};
      bool counted = true;
      if (tag.tag_id == kTagSfListLabelTypeinfo) {
        status = TypeInfoAt(&type);
      } else if (tag.tag_id == kTagSfListLabelTypeinfoRef) {
        const uint64_t ref = Salted(
            StyleKeyOf(Attribute(p_, kNamespaceSfa, "IDREF"), 0), kLabelSalt);
        type.kind = ref == 0 ? LabelKind::kNone : LabelKind::kRef;
        type.ref = ref;
        status = children_.Skip(tag);
      } else {
        counted = false;
        status = children_.Skip(tag);
      }
      if (status != 0) return status;
      if (!counted) continue;
      if (levels != 0 && level < kListLevels)
        labels_.levels[levels - 1].level[level] = type;
      ++level;
    }
    return status;
  }

  // One label, kept under its ID too when it has one.
  int16_t TypeInfoAt(LabelType* type) {
    const uint64_t id =
        Salted(StyleKeyOf(Attribute(p_, kNamespaceSfa, "ID"), 0), kLabelSalt);
    const Units kind = Attribute(p_, kNamespaceSf, "type");
    type->kind = Equals(kind, "text")    ? LabelKind::kText
                 : Equals(kind, "image") ? LabelKind::kPicture
                                         : LabelKind::kNone;
    TagInfo tag{};
    int16_t status = 0;
    while (children_.Next(&tag, &status)) {
      if (tag.tag_id == kTagSfTextLabel) TextLabel(type);
      status = children_.Skip(tag);
      if (status != 0) return status;
    }
    if (id == 0) return status;
    LabelType* kept = AppendZeroed(&labels_.labels, &labels_.label_count,
                                   &labels_.label_capacity, kMaxListStyles);
    if (kept != nullptr) {
      *kept = *type;
      (void)KeepValue(ix_, id, labels_.label_count - 1);
    }
    return status;
  }

  void TextLabel(LabelType* type) {
    const Units numbering = Attribute(p_, kNamespaceSf, "type");
    type->numbering =
        Equals(numbering, "decimal")       ? Numbering::kDecimal
        : Equals(numbering, "lower-alpha") ? Numbering::kLowerAlpha
        : Equals(numbering, "upper-alpha") ? Numbering::kUpperAlpha
        : Equals(numbering, "lower-roman") ? Numbering::kLowerRoman
        : Equals(numbering, "upper-roman") ? Numbering::kUpperRoman
                                           : Numbering::kBullet;
    (void)LeadingDigits(Attribute(p_, kNamespaceSf, "first"), &type->first);
    const Units format = Attribute(p_, kNamespaceSf, "format");
    const std::size_t n =
        format.count < kLabelFormatUnits ? format.count : kLabelFormatUnits;
    if (n != 0) std::memcpy(type->format, format.data, n * sizeof(uint16_t));
    type->format_count = static_cast<uint8_t>(n);
  }

  const VwProc& p_;
  ReadingIndex& ix_;
  ListLabels& labels_;
  Children children_;
};

// number in the numbering's letters, digits or roman numerals.
std::size_t NumberText(Numbering numbering, uint32_t number, uint16_t* out,
                       std::size_t size, std::size_t n) {
  char text[32];
  int count = 0;
  const bool upper = numbering == Numbering::kUpperAlpha ||
                     numbering == Numbering::kUpperRoman;
  if ((numbering == Numbering::kLowerAlpha ||
       numbering == Numbering::kUpperAlpha) &&
      number > 0) {
    // a .. z, aa .. zz, as the page counts on past z.
    char reversed[16];
    int r = 0;
    for (uint32_t v = number; v > 0 && r < 16; v = (v - 1) / 26)
      reversed[r++] = static_cast<char>('a' + (v - 1) % 26);
    while (r > 0) text[count++] = reversed[--r];
  } else if ((numbering == Numbering::kLowerRoman ||
              numbering == Numbering::kUpperRoman) &&
             number > 0 && number < 4000) {
    static constexpr struct {
      uint32_t value;
      const char* letters;
    } kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                  {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                  {5, "v"},    {4, "iv"},   {1, "i"}};
    uint32_t v = number;
    for (const auto& r : kRoman)
      for (; v >= r.value; v -= r.value)
        for (const char* c = r.letters; *c != '\0'; ++c) text[count++] = *c;
  } else {
    char reversed[12];
    int r = 0;
    uint32_t v = number;
    do {
      reversed[r++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (r > 0) text[count++] = reversed[--r];
  }
  for (int i = 0; i < count; ++i) {
    char c = text[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    n = PutAscii(out, size, n, c);
  }
  return n;
}

}  // namespace

void ReleaseListLabels(ListLabels& labels) {
  ProcessHeapFree(labels.styles);
  ProcessHeapFree(labels.levels);
  ProcessHeapFree(labels.labels);
  std::memset(&labels, 0, sizeof labels);
}

int16_t IndexListStyles(const VwProc& proc, ReadingIndex& index) {
  index.labels.indexed = true;
  return StyleReader(proc, index).Index();
}

bool ListLabelOf(const VwProc& proc, ReadingIndex& index, const uint16_t* style,
                 std::size_t style_count, uint32_t level, LabelType* label,
                 bool* in_list) {
  *in_list = false;
  if (!index.labels.indexed) return false;
  if (level >= kListLevels) level = kListLevels - 1;
  Units name;
  name.data = style;
  name.count = style_count;
  StyleReader reader(proc, index);
  ListLabels& labels = index.labels;
  // The nearest paragraph style that says which list it is in.
  // Paragraph styles are looked for at the top of the stylesheet only: one
  // defined within another (the body style within a style that names it as
  // the one to follow) names no list of its own in the documents seen, and
  // looking for it would read every style.
  uint64_t key = Salted(StyleKeyOf(name, 0), kParagraphSalt);
  uint64_t list_key = 0;
  uint32_t first_topic = 0;
  for (int depth = 0;; ++depth) {
    const uint32_t found = reader.Find(key);
    if (found == kNoEntry || depth == kMaxInheritance ||
        labels.styles[found].kind != StyleKind::kParagraph)
      return false;
    if (!labels.styles[found].read) reader.ReadLater(found);
    if (first_topic == 0) first_topic = labels.styles[found].first_topic;
    if (labels.styles[found].list_given) {
      list_key = labels.styles[found].list;
      break;
    }
    key = labels.styles[found].parent;
  }
  if (list_key == 0) return false;
  *in_list = true;
  // The nearest list style that gives the level a label.
  key = list_key;
  LabelType type{};
  for (int depth = 0; type.kind == LabelKind::kAbsent; ++depth) {
    const uint32_t found = reader.Lookup(key);
    if (found == kNoEntry || depth == kMaxInheritance ||
        labels.styles[found].kind != StyleKind::kList)
      return false;
    if (!labels.styles[found].read) reader.ReadLater(found);
    const uint32_t levels = labels.styles[found].levels;
    if (levels != 0 && levels <= labels.level_count)
      type = labels.levels[levels - 1].level[level];
    key = labels.styles[found].parent;
  }
  if (type.kind == LabelKind::kRef) {
    const LabelType* named = reader.Label(type.ref);
    if (named == nullptr) return false;
    type = *named;
  }
  if (type.kind != LabelKind::kText && type.kind != LabelKind::kPicture)
    return false;
  if (first_topic != 0) type.first = first_topic - 1;
  *label = type;
  return true;
}

bool CountParagraph(ListCount& count, uint32_t level, const LabelType& type,
                    bool restart, uint32_t* number) {
  if (level >= kListLevels) level = kListLevels - 1;
  const uint16_t bit = static_cast<uint16_t>(1u << level);
  if (restart || (count.counted & bit) == 0)
    count.value[level] = type.first;
  else if (count.value[level] == UINT32_MAX - 1)
    return false;
  else
    ++count.value[level];
  // The levels below start again.
  count.counted = static_cast<uint16_t>((count.counted & (bit - 1)) | bit);
  *number = count.value[level];
  return true;
}

std::size_t FormatLabel(const LabelType& type, uint32_t number, uint16_t* out,
                        std::size_t size) {
  std::size_t n = 0;
  if (type.kind == LabelKind::kPicture ||
      (type.numbering == Numbering::kBullet && type.format_count == 0)) {
    if (n < size) out[n++] = kBulletUnit;
  } else if (type.numbering == Numbering::kBullet) {
    for (uint32_t i = 0; i < type.format_count && n < size; ++i)
      out[n++] = type.format[i];
  } else {
    bool placed = false;
    for (uint32_t i = 0; i < type.format_count; ++i) {
      const uint16_t unit = type.format[i];
      if (unit == u'%' && i + 1 < type.format_count) {
        const uint16_t what = type.format[i + 1];
        if (what == u'L') {
          n = NumberText(type.numbering, number, out, size, n);
          placed = true;
          ++i;
          continue;
        }
        if (what == u'P') {  // the parent's label: not shown in text
          ++i;
          continue;
        }
      }
      if (n < size) out[n++] = unit;
    }
    if (!placed) n = NumberText(type.numbering, number, out, size, n);
  }
  return PutAscii(out, size, n, ' ');
}

}  // namespace pages
