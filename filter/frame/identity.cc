// VwGetInfo and VwDoSpecial: what the filter tells a host about itself.
#include <cstring>

#include "build_stamp.h"  // generated: PAGES_BUILD_DATE, PAGES_BUILD_TIME
#include "entry_points.h"
#include "vw_proc.h"

namespace {

// The two texts travel with their terminating zero: the host's buffer
// receives exactly these many bytes.
constexpr char kBuildDate[] = PAGES_BUILD_DATE;  // "Jul 15 2024"
constexpr char kBuildTime[] = PAGES_BUILD_TIME;  // "07:37:47"
static_assert(sizeof(kBuildDate) == 12, "date is 11 characters and a zero");
static_assert(sizeof(kBuildTime) == 9, "time is 8 characters and a zero");

// The items a host asks VwGetInfo for, by what each answers.
enum InfoItem : uint16_t {
  kItemPositionBlockSize = 1,  // sizeof(VwSaveData), what Get/SetData copy
  kItemRecordHeadSize = 2,     // the head of VwProc that VwStreamOpen clears
  kItemFormatNumber = 7,       // kFormatNumber
  kItemBuildDate = 8,          // kBuildDate, with its zero
  kItemBuildTime = 9,          // kBuildTime, with its zero
};

// The format number under which the host knows Pages documents.
constexpr uint16_t kFormatNumber = 1199;

// The other items are fixed numbers of the host interface, the same in
// every build; the filter itself reads none of them, they exist for the
// host. Items 3 to 6, 10 and 11 are 16 bits wide, 12 and 13 are 32.
struct FixedItem {
  uint16_t item;
  uint32_t value;
};
constexpr FixedItem kFixed16[] = {{3, 240}, {4, 400}, {5, 440},
                                  {6, 1},   {10, 0},  {11, 0}};
constexpr FixedItem kFixed32[] = {{12, 0x12345678u}, {13, 0}};

int32_t Answer16(void* answer, uint16_t value) {
  std::memcpy(answer, &value, sizeof value);
  return 1;
}

int32_t Answer32(void* answer, uint32_t value) {
  std::memcpy(answer, &value, sizeof value);
  return 1;
}

template <std::size_t N>
int32_t AnswerText(void* answer, const char (&text)[N]) {
  std::memcpy(answer, text, N);
  return 1;
}

}  // namespace

extern "C" {

// The answer buffer need not be aligned: every answer is copied bytewise.
int32_t VwGetInfo(void* answer, uint16_t item) {
  switch (item) {
    case kItemPositionBlockSize:
      return Answer16(answer, sizeof(VwSaveData));
    case kItemRecordHeadSize:
      return Answer16(answer, pages::kVwProcHeadSize);
    case kItemFormatNumber:
      return Answer16(answer, kFormatNumber);
    case kItemBuildDate:
      return AnswerText(answer, kBuildDate);
    case kItemBuildTime:
      return AnswerText(answer, kBuildTime);
    default:
      break;
  }
  for (const FixedItem& fixed : kFixed16) {
    if (fixed.item == item)
      return Answer16(answer, static_cast<uint16_t>(fixed.value));
  }
  for (const FixedItem& fixed : kFixed32) {
    if (fixed.item == item) return Answer32(answer, fixed.value);
  }
  return 0;  // unknown item: the buffer is left alone
}

int32_t VwDoSpecial(void) { return 0; }

// The stream has no seek or tell of its own: a host returns to an earlier
// point by copying the position block out and back in. Both names answer 0
// and do nothing, as VwDoSpecial does.
PAGES_FILTER_EXPORT int32_t VwStreamSeek(void)
    __attribute__((alias("VwDoSpecial")));
PAGES_FILTER_EXPORT int32_t VwStreamTell(void)
    __attribute__((alias("VwDoSpecial")));

}  // extern "C"
