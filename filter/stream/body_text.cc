// The body text reader: walks the XML from the saved position and turns
// paragraphs, line breaks, tabs, ghost text, table cells and character
// content into host output, giving the host a chance to stop after every
// piece of content and every start tag.
#include <cstddef>
#include <cstdint>

#include "frame/entry_points.h"
#include "frame/vw_proc.h"
#include "host/host_routines.h"
#include "host/xml_reader.h"
#include "stream/reading_order.h"
#include "stream/text_runs.h"
#include "tag_maps.h"

using pages::VwProc;

namespace pages {
namespace {

// Sends one piece of character content chunk by chunk through one fixed
// buffer. The content ends on a chunk of 0 units or one whose first unit is
// 0 (not sent). tag is what the last tag read left: text that followed a
// ghost-text tag is closed by control code 14 once some of it has gone out.
// Answers 0 at the end of the content, else the reader's status.
int16_t SendContent(VwProc& proc, const TagInfo& tag) {
  bool text_sent = false;
  const int16_t status =
      ReadContentInto(proc, [&](const uint16_t* units, uint32_t count) {
        CallTextRun(proc, units, static_cast<uint16_t>(count));
        text_sent = true;
      });
  if (text_sent && IsGhostText(tag.tag_id))
    CallControl(proc, kControlGhostTextDone);
  return status;
}

// A table cell that keeps its text in an attribute of its start tag
// rather than as content: the text, when it has one, then a paragraph end,
// so that every cell is a line of its own. An absent or empty attribute
// sends nothing. Answers the reader's status.
int16_t SendCellText(const VwProc& proc, uint32_t ns, const char* attribute) {
  const uint16_t* value = nullptr;
  uint32_t length = 0;
  const int16_t status =
      UTXMLGetAttribute(proc.reader_state, ns, attribute, &value, &length);
  if (status != 0 || value == nullptr) return status;
  // length counts the closing zero unit; the text also ends at a zero unit
  // that comes earlier.
  std::size_t count = 0;
  while (count + 1 < length && value[count] != 0) ++count;
  if (count == 0) return 0;
  SendUnits(proc, value, count);
  CallControl(proc, kControlParagraphEnd);
  return 0;
}

// What a start tag read with status 0 asks for before its stop point.
// Answers the status that takes the place of the read's.
int16_t HandleStartTag(const VwProc& proc, const TagInfo& tag) {
  switch (tag.tag_id) {
    case kTagSfBr:
    case kTagSfLnbr:
      CallBreak(proc, kBreakLineBreak);
      return UTXMLSkipTag(proc.reader_state, tag);
    case kTagSfTab:
      CallTextRun(proc, &kTabUnit, 1);
      return 0;
    case kTagSlSectionPrototypes:  // the template's sample sections
    case kTagSlStylesheet:
    case kTagSlSlprintInfo:         // page size and printer settings
    case kTagSlWindowConfigs:       // the editor's windows
    case kTagSlCitationCollection:  // a reference manager's own records
      // Nothing of these is on the pages.
      return UTXMLSkipTag(proc.reader_state, tag);
    case kTagSfCt:  // <sf:ct sfa:s="text"/>
      return SendCellText(proc, kNamespaceSfa, "s");
    case kTagSfCellText:  // <sf:cell-text sfa:string="text"/>
      return SendCellText(proc, kNamespaceSfa, "string");
    case kTagSfN:  // <sf:n sf:v="42"/>: the number as stored, unformatted
      return SendCellText(proc, kNamespaceSf, "v");
    default:
      return 0;  // any other element is entered
  }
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
  if (p.structure != nullptr) {
    const int16_t status = ReadInReadingOrder(p);
    if (status == kXmlEndOfData) {
      CallBreak(p, kBreakEndOfData);
    } else if (status < 0) {
      CallError(p, PAGES_ERROR_CODE);
    }
    return 0;
  }
  UTXMLRestoreStateInfo(p.reader_state, &p.save);

  TagInfo tag{};
  uint32_t second = 0;
  int16_t status = 0;
  for (;;) {
    status = UTXMLReadNextTag(p.reader_state, &tag, &second);
    if (status == 0 && IsGhostText(tag.tag_id)) {
      CallAttribute(p, IsEndTag(tag) ? 0 : 1);
      continue;
    }
    if (status == 0 && IsEndTag(tag)) {
      if (tag.tag_id == kTagSfP) CallControl(p, kControlParagraphEnd);
      continue;
    }
    if (status == kXmlContentNext) {
      status = SendContent(p, tag);
    } else if (status == 0) {
      // Only a tag read with status 0 is acted on.
      status = HandleStartTag(p, tag);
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
