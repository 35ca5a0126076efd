// scan_result.h: what a scanner of the window answers. Besides the public
// statuses (0, or a failure below 0, xml_status.h) a scanner has outcomes of
// its own that never leave the reader: the bytes end inside its item, or the
// data has ended. They are kept apart from the statuses by type: a scan
// result becomes a status only through status(), which the checked builds
// stop on for an internal outcome.
#ifndef PAGES_XMLREADER_SCAN_RESULT_H
#define PAGES_XMLREADER_SCAN_RESULT_H

#include <cstdint>

#include "checks.h"

namespace pages::xmlreader {

// The outcomes a scan has besides a failure.
enum class Scan : int16_t {
  // The item is whole and read.
  kDone = 0,
  // Fill found the end of the data.
  kNoMore = 1,
  // The bytes end inside the item: the caller fills and scans again.
  kPartial = 2,
};

class [[nodiscard]] ScanResult {
 public:
  constexpr ScanResult(Scan outcome) : value_(static_cast<int16_t>(outcome)) {}
  // A public status: 0 (done) or a failure.
  ScanResult(int16_t status) : value_(status) { PAGES_DCHECK(status <= 0); }

  constexpr bool operator==(Scan outcome) const {
    return value_ == static_cast<int16_t>(outcome);
  }
  constexpr bool done() const { return value_ == 0; }
  constexpr bool failed() const { return value_ < 0; }
  // As a public status; only for a result that is done or failed.
  int16_t status() const {
    PAGES_DCHECK(value_ <= 0);
    return value_;
  }

 private:
  int16_t value_;
};

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_SCAN_RESULT_H
