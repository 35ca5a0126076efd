// The body text reader: walks the XML from the saved position and turns
// paragraphs, line breaks, ghost text and character content into host
// output, giving the host a chance to stop after every piece of content and
// every start tag.
#include <cstdint>

#include "frame/entry_points.h"
#include "frame/vw_proc.h"
#include "host/host_routines.h"
#include "host/xml_reader.h"
#include "stream/tag_maps.h"

using pages::VwProc;

namespace pages {
namespace {

inline constexpr uint32_t kContentMode = 1;
inline constexpr uint32_t kContentCapacity = 256;

// Sends one piece of character content chunk by chunk through one fixed
// buffer. The content ends on a chunk of 0 units or one whose first unit is
// 0 (not sent). tag is what the last tag read left: text that followed a
// ghost-text tag is closed by control code 14 once some of it has gone out.
// Answers 0 at the end of the content, else the reader's status.
int16_t SendContent(VwProc& proc, const TagInfo& tag) {
  uint16_t buffer[kContentCapacity];
  uint32_t count = 0;
  bool text_sent = false;
  int16_t status = UTXMLReadContent(proc.reader_state, kContentMode, buffer,
                                    kContentCapacity, &count);
  while (status == 0) {
    if (count == 0 || buffer[0] == 0) break;
    // The host reads count units of our buffer: never more than it holds.
    if (count > kContentCapacity) count = kContentCapacity;
    CallTextRun(proc, buffer, static_cast<uint16_t>(count));
    text_sent = true;
    status = UTXMLReadContent(proc.reader_state, kContentMode, buffer,
                              kContentCapacity, &count);
  }
  if (text_sent && tag.tag_id == kTagSfGhostText)
    CallControl(proc, kControlGhostTextDone);
  return status;
}

}  // namespace
}  // namespace pages

extern "C" {

// Reads on from the saved position until the host answers "stop" at a stop
// point, the data ends (break kind 2) or the reader fails (error routine,
// code 9). The position reached is saved in every case. Answers 0.
int32_t VwStreamRead(HostObject* /*file*/, VwProc* proc) {
  using namespace pages;
  VwProc& p = *proc;
  UTXMLRestoreStateInfo(p.reader_state, &p.save);

  TagInfo tag{};
  uint32_t second = 0;
  int16_t status = 0;
  for (;;) {
    status = UTXMLReadNextTag(p.reader_state, &tag, &second);
    if (status == 0 && tag.tag_id == kTagSfGhostText) {
      CallAttribute(p, IsEndTag(tag) ? 0 : 1);
      continue;
    }
    if (status == 0 && IsEndTag(tag)) {
      if (tag.tag_id == kTagSfP) CallControl(p, kControlParagraphEnd);
      continue;
    }
    if (status == kXmlContentNext) {
      status = SendContent(p, tag);
    } else if (status == 0 && tag.tag_id == kTagSfBr) {
      // Only a tag read with status 0 is taken for a line break.
      CallBreak(p, kBreakLineBreak);
      status = UTXMLSkipTag(p.reader_state, tag);
    }
    if (status != 0) break;
    // Only the low 16 bits of the answer count.
    if (static_cast<uint16_t>(CallBreak(p, kBreakStopPoint)) != 0) break;
  }

  UTXMLGetStateInfo(p.reader_state, &p.save);
  if (status == kXmlEndOfData) {
    CallBreak(p, kBreakEndOfData);
  } else if (status < 0) {
    CallError(p, PAGES_ERROR_CODE);
  }
  return 0;
}

}  // extern "C"
