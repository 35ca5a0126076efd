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

// The format number under which the host knows Pages documents.
constexpr uint16_t kFormatNumber = 1199;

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
    case 1:
      return Answer16(answer, sizeof(VwSaveData));
    case 2:
      return Answer16(answer, pages::kVwProcHeadSize);
    case 3:
      return Answer16(answer, 240);
    case 4:
      return Answer16(answer, 400);
    case 5:
      return Answer16(answer, 440);
    case 6:
      return Answer16(answer, 1);
    case 7:
      return Answer16(answer, kFormatNumber);
    case 8:
      return AnswerText(answer, kBuildDate);
    case 9:
      return AnswerText(answer, kBuildTime);
    case 10:
      return Answer16(answer, 0);
    case 11:
      return Answer16(answer, 0);
    case 12:
      return Answer32(answer, 0x12345678u);
    case 13:
      return Answer32(answer, 0);
    default:
      return 0;  // unknown item: the buffer is left alone
  }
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
