// Cell values in the forms their cells show them.
#include "stream/cell_values.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace pages {
namespace {

// A finite number from its stored text.
bool ParseNumber(const uint16_t* units, std::size_t count, double* value) {
  char text[64];
  // Text of 64 units or more is refused rather than cut, since a cut number would have another
  // value.
  if (count == 0 || count >= sizeof text) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (units[i] >= 0x80) return false;
    text[i] = static_cast<char>(units[i]);
  }
  auto [ptr, ec] = std::from_chars(text, text + count, *value);
  // The whole text must be used up, so "12abc" is refused. from_chars also accepts "inf" and
  // "nan", which isfinite keeps out.
  return ec == std::errc() && ptr == text + count && std::isfinite(*value);
}

// ASCII text as units, or 0 when it does not fit.
std::size_t Widen(const char* text, std::size_t n, uint16_t* out,
                  std::size_t size) {
  // All or nothing: a number cut short would read as a different one.
  if (n > size) return 0;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<unsigned char>(text[i]);
  return n;
}

std::size_t Shortest(double value, char* text, std::size_t size) {
  auto [last, ec] = std::to_chars(text, text + size, value);
  return ec == std::errc() ? static_cast<std::size_t>(last - text) : 0;
}

// The digits before the point of text in groups of three.
std::size_t Group(char* text, std::size_t n, std::size_t size) {
  // Works in place and skips a minus sign, so that no comma can follow it directly.
  std::size_t start = text[0] == '-' ? 1 : 0;
  std::size_t end = start;
  while (end < n && text[end] >= '0' && text[end] <= '9') ++end;
  if (end < n && text[end] != '.') return n;  // an exponent: as it is
  const std::size_t digits = end - start;
  if (digits <= 3) return n;
  // 7 digits take 2 commas, 6 digits take 1.
  const std::size_t commas = (digits - 1) / 3;
  if (n + commas > size) return 0;
  // The part after the digits moves first; then the digits are copied from the right, so none is
  // overwritten before it is read. "1234567.5" becomes "1,234,567.5".
  std::memmove(text + end + commas, text + end, n - end);
  std::size_t from = end;
  std::size_t to = end + commas;
  for (std::size_t k = 0; k < digits; ++k) {
    text[--to] = text[--from];
    if (k % 3 == 2 && k + 1 < digits) text[--to] = ',';
  }
  return n + commas;
}

}  // namespace

// Places fill bits 0 to 15, grouping is bit 19 and the type starts at bit 20. The 1 added keeps
// the word from being 0 even for a plain decimal format with no places.
uint32_t PackNumberFormat(const NumberFormat& format) {
  return 1 + (((format.type & 0xFF) << 20) | (format.grouping ? 1u << 19 : 0) |
              (format.places & 0xFFFF));
}

NumberFormat UnpackNumberFormat(uint32_t packed) {
  NumberFormat format;
  // Takes off the 1 that PackNumberFormat added, so packed must not be 0.
  packed -= 1;
  format.type = packed >> 20;
  format.grouping = ((packed >> 19) & 1) != 0;
  format.places = packed & 0xFFFF;
  return format;
}

std::size_t NumberText(const uint16_t* units, std::size_t count,
                       const NumberFormat* format, uint16_t* out,
                       std::size_t size) {
  double value = 0;
  if (!ParseNumber(units, count, &value)) {
    // Text that is no number is copied as stored, cut to size.
    const std::size_t n = count < size ? count : size;
    if (n != 0) std::memcpy(out, units, n * sizeof(uint16_t));
    return n;
  }
  char text[400];
  std::size_t n = 0;
  const bool shown =
      format != nullptr && (format->type == kNumberFormatDecimal ||
                            format->type == kNumberFormatPercent);
  if (shown) {
    const bool percent = format->type == kNumberFormatPercent;
    const double v = percent ? value * 100 : value;
    // A percentage can overflow when multiplied by 100. Such values, and those from 1e21 up, take
    // the shortest form of the stored number below, without a percent sign.
    if (std::isfinite(v) && std::fabs(v) < 1e21) {
      if (format->places <= kMaxFixedPlaces) {
        // One char of text is held back for the percent sign. 1234.5 with 2 places gives
        // "1234.50", or "1,234.50" once grouped.
        auto [last, ec] = std::to_chars(text, text + sizeof text - 1, v,
                                        std::chars_format::fixed,
                                        static_cast<int>(format->places));
        n = ec == std::errc() ? static_cast<std::size_t>(last - text) : 0;
      } else if (percent) {
        // A hundred times the stored number, without the error of binary
        // fractions (7.000000000000001 for 0.07).
        auto [last, ec] = std::to_chars(text, text + sizeof text - 1, v,
                                        std::chars_format::general, 15);
        n = ec == std::errc() ? static_cast<std::size_t>(last - text) : 0;
      } else {
        // Reached for decimals with more than 20 places asked for, kAutomaticPlaces among them.
        n = Shortest(v, text, sizeof text - 1);
      }
      // Grouping comes before the percent sign, because Group leaves text alone when its digits
      // are followed by anything but a point.
      if (n != 0 && format->grouping) n = Group(text, n, sizeof text - 1);
      if (n != 0 && percent) text[n++] = '%';
      const std::size_t written = n == 0 ? 0 : Widen(text, n, out, size);
      // When the formatted text does not fit, the plain number below may still do so.
      if (written != 0) return written;
    }
  }
  n = Shortest(value, text, sizeof text);
  return Widen(text, n, out, size);
}

std::size_t DateText(const uint16_t* units, std::size_t count,
                     const DateFormat* format, uint16_t* out,
                     std::size_t size) {
  double seconds = 0;
  // The bound keeps the cast to int64_t and the day arithmetic well within range.
  if (!ParseNumber(units, count, &seconds) || std::fabs(seconds) > 1e12)
    return 0;
  const int64_t whole = static_cast<int64_t>(std::floor(seconds));
  int64_t days = whole / 86400;
  int64_t rest = whole % 86400;
  // Division rounds toward zero, so times before 2001 need a day borrowed: -1 second becomes day
  // -1 with 86399 left, which is 2000-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01, then the civil date (proleptic Gregorian).
  int64_t z = days + 11323 + 719468;
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. For day 0, z is 730791: era 5, doe 306, yoe 0, doy 306, mp 10, so day 1 of month 1.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year:
  // 2000 becomes 2001 for day 0.
  if (month <= 2) ++year;
  // The ISO form below has room for four year digits and no sign.
  if (year < 0 || year > 9999) return 0;
  if (format != nullptr) {
    CivilTime when;
    when.year = year;
    when.month = static_cast<int>(month);
    when.day = static_cast<int>(day);
    when.hour = static_cast<int>(rest / 3600);
    when.minute = static_cast<int>(rest / 60 % 60);
    when.second = static_cast<int>(rest % 60);
    // 2001-01-01 was a Monday.
    when.weekday = static_cast<int>(((days % 7 + 7) % 7 + 1) % 7);
    return FormatDateAs(*format, when, out, size);
  }
  char date[32];
  int n = 0;
  // Needs v from 0 to 99, which the year check and the calendar arithmetic ensure.
  const auto put2 = [&](int64_t v) {
    date[n++] = static_cast<char>('0' + v / 10);
    date[n++] = static_cast<char>('0' + v % 10);
  };
  put2(year / 100);
  put2(year % 100);
  date[n++] = '-';
  put2(month);
  date[n++] = '-';
  put2(day);
  // 3661 seconds give "2001-01-01T01:01:01", and 0 gives just "2001-01-01".
  if (rest != 0) {
    date[n++] = 'T';
    put2(rest / 3600);
    date[n++] = ':';
    put2(rest / 60 % 60);
    date[n++] = ':';
    put2(rest % 60);
  }
  return Widen(date, static_cast<std::size_t>(n), out, size);
}

}  // namespace pages
