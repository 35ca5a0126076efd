// Which headers and footers the pages draw: the section styles' masters.
#include "stream/page_masters.h"

#include <cstring>

#include "frame/process_heap.h"
#include "host/xml_reader.h"
#include "stream/reading_index.h"
#include "stream/style_walk.h"
#include "tag_maps.h"

namespace pages {
namespace {

// Gathers where the section styles begin and which of them the body's sections name, then turns
// that into a set of drawn header and footer names. The noting calls fill index.masters; the first
// IsDrawn reads the used styles and keeps their names in the index's key table, where later calls
// look them up. That answer is kept once worked out, so the noting has to be finished before it. A
// missing style, an unstated flag or a failed step ends in kAll, which keeps every header and
// footer.
inline constexpr uint64_t kSectionSalt = 0x73656374696f6e31ull;
inline constexpr uint64_t kUsedSalt = 0x7573656473747931ull;
inline constexpr uint64_t kMasterSalt = 0x6d61737465727331ull;
inline constexpr uint64_t kDrawnSalt = 0x647261776e6e6d31ull;

// The number of the one sf:number child of the element just entered: 0 or
// 1, -1 for anything else.
int8_t Flag(const VwProc& proc, Children& children, int16_t* status) {
  // Stays -1 when no child holds exactly "0" or "1". A failed read gives -1 too, so callers tell
  // the two apart by status.
  int8_t flag = -1;
  TagInfo tag{};
  while (children.Next(&tag, status)) {
    if (tag.tag_id == kTagSfNumber) {
      const Units number = Attribute(proc, kNamespaceSfa, "number");
      if (number.count == 1 &&
          (number.data[0] == u'0' || number.data[0] == u'1'))
        flag = static_cast<int8_t>(number.data[0] - u'0');
    }
    *status = children.Skip(tag);
    if (*status != 0) return -1;
  }
  return *status == 0 ? flag : -1;
}

// The header's and footer's names of the sf:pagemaster within the master
// element just entered.
int16_t Master(const VwProc& proc, Children& children, uint64_t* header,
               uint64_t* footer) {
  TagInfo tag{};
  int16_t status = 0;
  while (children.Next(&tag, &status)) {
    if (tag.tag_id == kTagSfPagemaster) {
      *header = MasterNameKey(Attribute(proc, kNamespaceSl, "header"));
      *footer = MasterNameKey(Attribute(proc, kNamespaceSl, "footer"));
    }
    status = children.Skip(tag);
    if (status != 0) return status;
  }
  return status;
}

// Reads what a noted section style says of its pages; false on a failure.
bool ReadSectionStyle(const VwProc& proc, SectionStyleEntry& style) {
  style.read = true;
  // The entry starts zeroed, and 0 would mean a plain "no"; -1 keeps an unstated property apart,
  // so that WorkOut falls back to kAll.
  style.first_differs = style.sides_differ = -1;
  if (UTXMLRestoreStateInfo(proc.reader_state, &style.start) != 0) return false;
  Children children(proc);
  int16_t status = 0;
  // A style without a property map reads successfully but leaves both flags at -1.
  if (!children.Find(kTagSfPropertyMap, &status)) return status == 0;
  TagInfo tag{};
  while (children.Next(&tag, &status)) {
    switch (tag.tag_id) {
      case kTagSfFirstPageDifferent:
        style.first_differs = Flag(proc, children, &status);
        break;
      case kTagSfLeftRightPagesDifferent:
        style.sides_differ = Flag(proc, children, &status);
        break;
      case kTagSfOddPageMaster:
        // Each master fills two neighbouring names, header first: odd pages 0 and 1, first page 2
        // and 3, even pages 4 and 5.
        status = Master(proc, children, &style.names[2 * kOddPages],
                        &style.names[2 * kOddPages + 1]);
        break;
      case kTagSfFirstPageMaster:
        status = Master(proc, children, &style.names[2 * kFirstPage],
                        &style.names[2 * kFirstPage + 1]);
        break;
      case kTagSfEvenPageMaster:
        status = Master(proc, children, &style.names[2 * kEvenPages],
                        &style.names[2 * kEvenPages + 1]);
        break;
      default:
        status = children.Skip(tag);
        break;
    }
    if (status != 0) return false;
  }
  return status == 0;
}

SectionStyleEntry* FindStyle(PageMasters& masters, uint64_t key) {
  for (uint32_t i = 0; i < masters.style_count; ++i)
    if (masters.styles[i].key == key) return &masters.styles[i];
  return nullptr;
}

// Works out the names the sections' pages draw: kNamed with them in the
// key table, or kAll where a style leaves it open or a step fails.
Drawn WorkOut(const VwProc& proc, ReadingIndex& index) {
  PageMasters& masters = index.masters;
  if (masters.lost || masters.used_count == 0) return Drawn::kAll;
  for (uint32_t u = 0; u < masters.used_count; ++u) {
    // The pointer stays good through the loop: KeepValue may move the key table, but not the array
    // of styles.
    SectionStyleEntry* style = FindStyle(masters, masters.used[u]);
    if (style == nullptr) return Drawn::kAll;
    if (!style->read && !ReadSectionStyle(proc, *style)) return Drawn::kAll;
    if (style->first_differs < 0 || style->sides_differ < 0) return Drawn::kAll;
    // Odd pages always count. With first_differs 0 and sides_differ 1, names 0, 1, 4 and 5 are
    // kept, and a first page master the style still carries is ignored.
    const bool pages[kMasterPages] = {true, style->first_differs == 1,
                                      style->sides_differ == 1};
    for (int page = 0; page < kMasterPages; ++page) {
      if (!pages[page]) continue;
      for (int side = 0; side < 2; ++side) {
        const uint64_t name = style->names[2 * page + side];
        // An empty master takes another style's: not worked out here.
        if (name == 0) return Drawn::kAll;
        // Names kept before a later failure do no harm, since IsDrawn answers kAll without looking
        // in the table.
        if (!KeepValue(index, name ^ kDrawnSalt, 1)) return Drawn::kAll;
      }
    }
  }
  return Drawn::kNamed;
}

}  // namespace

void ReleasePageMasters(PageMasters& masters) {
  ProcessHeapFree(masters.styles);
  ProcessHeapFree(masters.used);
  std::memset(&masters, 0, sizeof masters);
}

uint64_t MasterNameKey(Units name) {
  return name.count == 0 ? 0 : StyleKeyOf(name, kMasterSalt);
}

void NoteSectionStyle(const VwProc& proc, ReadingIndex& index) {
  PageMasters& masters = index.masters;
  Units name = Attribute(proc, kNamespaceSf, "ident");
  if (name.count == 0) name = Attribute(proc, kNamespaceSfa, "ID");
  // The same salt as in NoteSection, so that a section's sf:style gives the key of the style it
  // names.
  const uint64_t key = StyleKeyOf(name, kSectionSalt);
  if (key == 0) return;  // nothing can name it
  SectionStyleEntry* style =
      AppendZeroed(&masters.styles, &masters.style_count,
                   &masters.style_capacity, kMaxSectionStyles);
  if (style == nullptr ||
      UTXMLGetStateInfo(proc.reader_state, &style->start) != 0) {
    // Takes the new entry back, as it has no usable start; lost then makes WorkOut answer kAll.
    if (style != nullptr) --masters.style_count;
    masters.lost = true;
    return;
  }
  style->key = key;
}

void NoteSection(const VwProc& proc, ReadingIndex& index) {
  PageMasters& masters = index.masters;
  const uint64_t key =
      StyleKeyOf(Attribute(proc, kNamespaceSf, "style"), kSectionSalt);
  if (key == 0) {
    masters.lost = true;  // a section whose pages cannot be told
    return;
  }
  // Many sections may share a style; the salted entry in the key table lets each be listed and
  // read once.
  if (FindValue(index, key ^ kUsedSalt) != 0) return;
  uint64_t* used = AppendZeroed(&masters.used, &masters.used_count,
                                &masters.used_capacity, kMaxSections);
  // If only KeepValue fails, a zero entry stays in used, but WorkOut tests lost before it reads
  // the list.
  if (used == nullptr || !KeepValue(index, key ^ kUsedSalt, 1)) {
    masters.lost = true;
    return;
  }
  *used = key;
}

bool IsDrawn(const VwProc& proc, ReadingIndex& index, uint64_t name_key) {
  PageMasters& masters = index.masters;
  if (masters.drawn == Drawn::kNotYet) masters.drawn = WorkOut(proc, index);
  if (masters.drawn == Drawn::kAll) return true;
  // Under kNamed a header or footer without a name is not drawn, as no master can have named it.
  return name_key != 0 && FindValue(index, name_key ^ kDrawnSalt) != 0;
}

}  // namespace pages
