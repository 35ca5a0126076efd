// event_assembler.h: turns the filter's output routine calls for one
// document into consumer events (events.h) as they come.
//
// Properties arrive as an item-open (code 0xa0010004, number), for a named
// property an item-open of the name (0x201c0000), the name text and its
// close, then the value text and the property's close. Everything outside a
// property is body: text runs, paragraph ends (control 5), line breaks
// (break kind 1) and the ghost attribute (group 8, attribute 15).
#ifndef PAGES_HOSTCLI_EVENT_ASSEMBLER_H
#define PAGES_HOSTCLI_EVENT_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "events.h"
#include "utf16.h"

namespace pages::host {

class EventAssembler {
 public:
  // consumer must outlive the assembler.
  explicit EventAssembler(DocumentConsumer& consumer) : consumer_(consumer) {}

  void Control(uint32_t code);
  void LineBreak();
  void ItemOpen(uint32_t code, int32_t number);
  void ItemClose(uint32_t code);
  void TextRun(const uint16_t* units, uint16_t count);
  void Attribute(uint32_t group, uint32_t attribute, uint32_t on);

  // The document is over (its end, a failure, or no body): hands on what is
  // still held: a property left open, a half surrogate, a paragraph whose
  // end never came. Calls after Finish() are ignored.
  void Finish();

  bool ghost() const { return ghost_; }

  // A property text longer than this is cut here; the filter never sends
  // one that long, so only a faulty sequence of calls meets the limit.
  static constexpr size_t kMaxPropertyTextBytes = 1u << 20;

 private:
  void FlushHeldSurrogate();
  void EndProperty();

  DocumentConsumer& consumer_;
  Utf16Decoder body_decoder_;
  std::string scratch_;
  bool ghost_ = false;
  bool paragraph_open_ = false;  // body pieces since the last paragraph end
  bool in_property_ = false;
  bool in_name_ = false;
  bool finished_ = false;
  Property property_;
};

}  // namespace pages::host

#endif  // PAGES_HOSTCLI_EVENT_ASSEMBLER_H
