// The cell styles of the stylesheet, and the date formats they give.
#include "stream/cell_formats.h"

#include <algorithm>
#include <cstring>

#include "frame/process_heap.h"
#include "host/xml_reader.h"
#include "stream/attributes.h"
#include "stream/reading_index.h"
#include "stream/style_walk.h"
#include "stream/text_runs.h"
#include "tag_maps.h"

namespace pages {
namespace {

// Keys of cell styles and of date formats, told apart by their salt.
inline constexpr uint64_t kCellSalt = 0x63656c6c73747931ull;
inline constexpr uint64_t kDateSalt = 0x6461746573747931ull;
// Inheritance is followed no further than this.
inline constexpr int kMaxInheritance = 16;

// Key 0 stands for "no name" and is left out. When the append is refused only this key is lost;
// the style or format itself stays in its array.
void AddKey(CellFormats& formats, uint64_t key, uint32_t index) {
  if (key == 0) return;
  StyleKey* slot = AppendZeroed(&formats.keys, &formats.key_count,
                                &formats.key_capacity, 2 * kMaxCellStyles);
  if (slot == nullptr) return;
  slot->key = key;
  slot->index = index;
}

// The index under key, or -1; the first one given when there are several.
int64_t Find(const CellFormats& formats, uint64_t key) {
  // A style without a parent has parent 0, so this test also ends the inheritance walk in
  // DateFormatOf.
  if (key == 0) return -1;
  const StyleKey* begin = formats.keys;
  const StyleKey* end = begin + formats.key_count;
  // The binary search needs the order ReadCellFormats leaves: by key, then by index. Among equal
  // keys lower_bound lands on the lowest index, which is the entry read first.
  const StyleKey* it = std::lower_bound(
      begin, end, key,
      [](const StyleKey& k, uint64_t wanted) { return k.key < wanted; });
  if (it == end || it->key != key) return -1;
  return it->index;
}

// Fills formats in one pass over the stylesheet. Each handler must get past its element, by Skip
// or Within, before the loop that called it asks for the next child. A status other than 0 ends
// the pass.
class StyleReader {
 public:
  StyleReader(const VwProc& proc, CellFormats& formats)
      : p_(proc), formats_(formats), children_(proc) {}

  int16_t Stylesheet() {
    return children_.WithinStyleGroups([&] { return Styles(); });
  }

 private:
  int16_t Styles() {
    TagInfo tag{};
    int16_t status = 0;
    while (children_.Next(&tag, &status)) {
      status =
          tag.tag_id == kTagSfCellStyle ? CellStyleAt() : children_.Skip(tag);
      if (status != 0) return status;
    }
    return status;
  }

  int16_t CellStyleAt() {
    // The attributes belong to the element read last, so all three are turned into keys before the
    // walk below moves the reader on.
    const uint64_t id = StyleKeyOf(Attribute(p_, kNamespaceSfa, "ID"), 0);
    const uint64_t ident = StyleKeyOf(Attribute(p_, kNamespaceSf, "ident"), 0);
    const uint64_t parent =
        StyleKeyOf(Attribute(p_, kNamespaceSf, "parent-ident"), 0);
    CellStyle* style = AppendZeroed(&formats_.cells, &formats_.cell_count,
                                    &formats_.cell_capacity, kMaxCellStyles);
    // Means something only when style is not null; the uses below check that.
    const uint32_t index = formats_.cell_count - 1;
    if (style != nullptr) {
      // Salted like the ident keys so that it can be looked up as one. 0 stays 0, because 0 ^
      // kCellSalt would look like a real name.
      style->parent = parent == 0 ? 0 : parent ^ kCellSalt;
      AddKey(formats_, id == 0 ? 0 : id ^ kCellSalt, index);
      AddKey(formats_, ident == 0 ? 0 : ident ^ kCellSalt, index);
    }
    // The walk goes on even when the style was refused: a date format inside may have an ID that
    // other styles refer to.
    return children_.Within(kTagSfPropertyMap, [&] {
      return children_.Within(kTagSfDateTimeFormatProperty, [&] {
        return DateFormatProperty(style != nullptr ? index : UINT32_MAX);
      });
    });
  }

  // A date format, or a reference to one defined elsewhere.
  int16_t DateFormatProperty(uint32_t cell) {
    // cell is an index into formats_.cells, or UINT32_MAX when the style could not be kept; then
    // formats are still stored under their IDs but tied to no cell style.
    TagInfo tag{};
    int16_t status = 0;
    while (children_.Next(&tag, &status)) {
      if (tag.tag_id == kTagSfDateFormat) {
        const uint64_t id = StyleKeyOf(Attribute(p_, kNamespaceSfa, "ID"), 0);
        // pattern.data points at units the reader holds, so they are copied before the Skip below
        // moves it.
        const Units pattern = Attribute(p_, kNamespaceSf, "fmt");
        DateFormat* format =
            pattern.count == 0
                ? nullptr
                : AppendZeroed(&formats_.dates, &formats_.date_count,
                               &formats_.date_capacity, kMaxCellStyles);
        if (format != nullptr) {
          // A pattern longer than 64 units is cut there.
          const std::size_t n = pattern.count < kDateFormatUnits
                                    ? pattern.count
                                    : kDateFormatUnits;
          std::memcpy(format->units, pattern.data, n * sizeof(uint16_t));
          format->count = static_cast<uint32_t>(n);
          // The key table takes the plain index, while the cell style takes index + 1 so that 0
          // can mean none. The first format is index 0 here and format 1 in its style.
          AddKey(formats_, id == 0 ? 0 : id ^ kDateSalt,
                 formats_.date_count - 1);
          if (cell != UINT32_MAX)
            formats_.cells[cell].format = formats_.date_count;
        }
      } else if (tag.tag_id == kTagSfDateFormatRef && cell != UINT32_MAX) {
        // Only the key is kept, as the format it names may stand later in the stylesheet.
        // DateFormatOf resolves it once the keys are sorted.
        const uint64_t ref =
            StyleKeyOf(Attribute(p_, kNamespaceSfa, "IDREF"), 0);
        formats_.cells[cell].format_ref = ref == 0 ? 0 : ref ^ kDateSalt;
      }
      status = children_.Skip(tag);
      if (status != 0) return status;
    }
    return status;
  }

  const VwProc& p_;
  CellFormats& formats_;
  Children children_;
};

}  // namespace

void ReleaseCellFormats(CellFormats& formats) {
  ProcessHeapFree(formats.cells);
  ProcessHeapFree(formats.dates);
  ProcessHeapFree(formats.keys);
  // Also clears the counts and read, so the struct is back to its unread state.
  std::memset(&formats, 0, sizeof formats);
}

int16_t ReadCellFormats(const VwProc& proc, CellFormats& formats) {
  // Set before the walk, so it holds even when the walk fails. What was gathered up to a failure
  // is still sorted below and can be looked up.
  formats.read = true;
  const int16_t status = StyleReader(proc, formats).Stylesheet();
  // By key, and under one key the style given first.
  std::sort(formats.keys, formats.keys + formats.key_count,
            [](const StyleKey& a, const StyleKey& b) {
              // std::sort does not keep the order of equal elements, so the index has to break the
              // tie.
              return a.key != b.key ? a.key < b.key : a.index < b.index;
            });
  return status;
}

// Takes the first format found going from the named style up through its parents. Needs the keys
// sorted by ReadCellFormats; the pointer is into styles.dates and dies with ReleaseCellFormats.
const DateFormat* DateFormatOf(const CellFormats& styles, const uint16_t* style,
                               std::size_t style_count) {
  Units name;
  name.data = style;
  name.count = style_count;
  uint64_t key = StyleKeyOf(name, 0);
  if (key == 0) return nullptr;
  key ^= kCellSalt;
  // The bound also ends a chain that loops: styles that name each other as parent give null after
  // 16 lookups.
  for (int depth = 0; depth < kMaxInheritance; ++depth) {
    const int64_t found = Find(styles, key);
    if (found < 0 || static_cast<uint64_t>(found) >= styles.cell_count)
      return nullptr;
    const CellStyle& cell = styles.cells[found];
    if (cell.format != 0 && cell.format <= styles.date_count)
      return &styles.dates[cell.format - 1];
    // A reference that leads nowhere answers null; the parent is not tried then.
    if (cell.format_ref != 0) {
      const int64_t date = Find(styles, cell.format_ref);
      if (date < 0 || static_cast<uint64_t>(date) >= styles.date_count)
        return nullptr;
      return &styles.dates[date];
    }
    key = cell.parent;
  }
  return nullptr;
}

// Reads the pattern in runs of one repeated unit; the letter picks the field and the run length
// its form. "MMM d" on 6 January gives "Jan 6", "MM/dd" gives "01/06".
std::size_t FormatDateAs(const DateFormat& format, const CivilTime& when,
                         uint16_t* out, std::size_t size) {
  static constexpr const char* kMonths[] = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  static constexpr const char* kDays[] = {"Sunday",    "Monday",   "Tuesday",
                                          "Wednesday", "Thursday", "Friday",
                                          "Saturday"};
  std::size_t n = 0;
  // Digits are gathered lowest first, padded with zeros to width, then put out backwards: 7 at
  // width 2 is stored as '7', '0' and comes out as "07". A negative value counts as 0. The limit
  // of 20 holds any 64-bit value and stays within text.
  const auto digits = [&](int64_t value, uint32_t width) {
    char text[24];
    int count = 0;
    uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
    do {
      text[count++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0 && count < 20);
    while (static_cast<uint32_t>(count) < width && count < 20)
      text[count++] = '0';
    while (count > 0) n = PutAscii(out, size, n, text[--count]);
  };
  // letters 0 means the whole word.
  const auto word = [&](const char* text, uint32_t letters) {
    for (uint32_t i = 0; text[i] != '\0' && (letters == 0 || i < letters); ++i)
      n = PutAscii(out, size, n, text[i]);
  };
  // Values out of range fall back to the first entry, so the name tables are not read past their
  // ends.
  const int month = when.month >= 1 && when.month <= 12 ? when.month : 1;
  const int weekday = when.weekday >= 0 && when.weekday < 7 ? when.weekday : 0;
  for (uint32_t i = 0; i < format.count;) {
    const uint16_t unit = format.units[i];
    uint32_t run = 1;
    while (i + run < format.count && format.units[i + run] == unit) ++run;
    switch (unit) {
      case u'y':
        // Two letters give the last two digits, 2009 as "09"; any other run is a least width, so
        // "y" and "yyyy" both give "2009".
        if (run == 2)
          digits(when.year % 100, 2);
        else
          digits(when.year, run);
        break;
      case u'M':
      case u'L':
        if (run >= 4)
          word(kMonths[month - 1], 0);
        else if (run == 3)
          word(kMonths[month - 1], 3);
        else
          digits(month, run);
        break;
      case u'd':
        digits(when.day, run);
        break;
      case u'E':
        word(kDays[weekday], run >= 4 ? 0 : 3);
        break;
      case u'H':
        digits(when.hour, run);
        break;
      case u'h':
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        digits(when.hour % 12 == 0 ? 12 : when.hour % 12, run);
        break;
      case u'm':
        digits(when.minute, run);
        break;
      case u's':
        digits(when.second, run);
        break;
      case u'a':
        word(when.hour < 12 ? "AM" : "PM", 0);
        break;
      case u'\'': {
        // Quoted text, where two quotes stand for one.
        if (i + 1 < format.count && format.units[i + 1] == u'\'') {
          n = PutAscii(out, size, n, '\'');
          run = 2;
          break;
        }
        // Copies up to the closing quote, so 'o''clock' gives o'clock and takes all 10 units of
        // the pattern. Without a closing quote the rest of the pattern is text. run is set anew,
        // as the count of equal quotes says nothing here.
        uint32_t j = i + 1;
        while (j < format.count) {
          if (format.units[j] == u'\'') {
            if (j + 1 >= format.count || format.units[j + 1] != u'\'') break;
            ++j;
          }
          if (n < size) out[n++] = format.units[j];
          ++j;
        }
        run = (j < format.count ? j + 1 : j) - i;
        break;
      }
      default:
        // Separators and letters without a case above come out as they stand.
        for (uint32_t k = 0; k < run && n < size; ++k) out[n++] = unit;
        break;
    }
    i += run;
  }
  return n;
}

}  // namespace pages
