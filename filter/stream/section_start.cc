// Section start: announces the section and, until it is done, passes over
// the front matter up to the body text, reading the metadata block on the
// way.
#include <cstdint>

#include "frame/entry_points.h"
#include "frame/vw_proc.h"
#include "host/host_routines.h"
#include "host/xml_reader.h"
#include "properties/properties.h"
#include "tag_maps.h"

using pages::VwProc;

namespace pages {
namespace {

// Reads the metadata block tag by tag until its end tag or a non-zero
// status. The front matter counts as done however the block ends: what
// follows sf:metadata belongs to the body text reader.
void ReadMetadataBlock(VwProc& proc) {
  bool metadata_done = false;
  TagInfo tag{};
  uint32_t second = 0;
  do {
    if (UTXMLReadNextTag(proc.reader_state, &tag, &second) != 0) break;
    if (DispatchMetadataTag(tag, metadata_done, proc) != 0) break;
  } while (!metadata_done);
  proc.save.front_matter_done = 1;
}

// Walks the children of the root up to the first element that starts the
// body (sf:text-storage, sf:headers, sf:footers) or to sf:metadata. Only
// sl:document is entered; every other element is passed over whole. A
// non-zero status ends the scan with the flag clear, so a later call takes
// it up from there.
void ScanFrontMatter(VwProc& proc) {
  TagInfo tag{};
  uint32_t second = 0;
  while (proc.save.front_matter_done == 0) {
    if (UTXMLReadNextTag(proc.reader_state, &tag, &second) != 0) return;
    switch (tag.tag_id) {
      case kTagSlDocument:
        break;
      case kTagSfMetadata:
        ReadMetadataBlock(proc);
        return;
      case kTagSfTextStorage:
      case kTagSfHeaders:
      case kTagSfFooters:
        proc.save.front_matter_done = 1;
        return;
      case kTagSlDrawables:
        // In reading order the floating objects are the body's too.
        if (proc.structure != nullptr) {
          proc.save.front_matter_done = 1;
          return;
        }
        if (UTXMLSkipTag(proc.reader_state, tag) != 0) return;
        break;
      default:
        if (UTXMLSkipTag(proc.reader_state, tag) != 0) return;
        break;
    }
  }
}

}  // namespace
}  // namespace pages

extern "C" {

// Announces the section on every call (routines 18, 105, 90), then, while
// the front matter is not done, scans it from the saved position. Saves the
// position reached and answers 0; failures are not reported.
int32_t VwStreamSection(HostObject* /*file*/, VwProc* proc) {
  using namespace pages;
  VwProc& p = *proc;
  CallSectionStart(p);
  CallSectionCharset(p);
  CallCharset(p);
  UTXMLRestoreStateInfo(p.reader_state, &p.save);
  if (p.save.front_matter_done == 0) ScanFrontMatter(p);
  UTXMLGetStateInfo(p.reader_state, &p.save);
  return 0;
}

}  // extern "C"
