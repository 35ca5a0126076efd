/*
 * Sorts a document's incoming calls into property events and body events for one consumer. An open
 * property collects text until it closes, while body text is decoded and passed on at once, except
 * a surrogate half that may wait for the next run. That half is flushed before any other body
 * event, so order is kept. Once Finish() has run, the event calls do nothing.
 */
#include "event_assembler.h"

#include "pages_abi.h"

namespace pages::host {

std::string PropertyLabel(const Property& property) {
  if (property.named) return property.name;
  switch (property.id) {
    case kPropertyComment:
      return "comment";
    case kPropertyKeywords:
      return "keywords";
    case kPropertyAuthors:
      return "authors";
    case kPropertyTitle:
      return "title";
    case kPropertyProjects:
      return "projects";
    default:
      return "property " + std::to_string(property.id);
  }
}

void EventAssembler::FlushHeldSurrogate() {
  if (!body_decoder_.holding()) return;
  scratch_.clear();
  body_decoder_.Flush(scratch_);
  consumer_.OnText(scratch_, ghost_);
}

void EventAssembler::Control(uint32_t code) {
  if (finished_) return;
  if (code != kControlParagraphEnd)
    return;  // 14 (ghost text done) adds nothing
  FlushHeldSurrogate();
  // Sent even when paragraph_open_ is false, so empty paragraphs reach the consumer too.
  consumer_.OnParagraphEnd();
  paragraph_open_ = false;
}

void EventAssembler::LineBreak() {
  if (finished_) return;
  FlushHeldSurrogate();
  consumer_.OnLineBreak(ghost_);
  paragraph_open_ = true;
}

void EventAssembler::ItemOpen(uint32_t code, int32_t number) {
  if (finished_) return;
  if (code == PAGES_ITEM_PROPERTY) {
    FlushHeldSurrogate();
    // A property never nests in another; an open one is handed on as it is
    // rather than lost.
    if (in_property_) EndProperty();
    in_property_ = true;
    in_name_ = false;
    property_ = Property{};
    property_.id = number;
  } else if (code == PAGES_ITEM_PROPERTY_NAME && in_property_) {
    property_.named = true;
    in_name_ = true;
  }
}

void EventAssembler::ItemClose(uint32_t code) {
  if (finished_) return;
  if (code == PAGES_ITEM_PROPERTY_NAME) {
    in_name_ = false;
  } else if (code == PAGES_ITEM_PROPERTY && in_property_) {
    EndProperty();
  }
}

void EventAssembler::EndProperty() {
  consumer_.OnProperty(property_);
  property_ = Property{};
  in_property_ = false;
  in_name_ = false;
}

void EventAssembler::TextRun(const uint16_t* units, uint16_t count) {
  if (finished_ || count == 0 || units == nullptr) return;
  if (in_property_) {
    std::string& target = in_name_ ? property_.name : property_.value;
    if (target.size() < kMaxPropertyTextBytes) {
      target += Utf16ToUtf8(units, count);
      if (target.size() > kMaxPropertyTextBytes) {
        // Cut before a whole character, never inside one.
        size_t cut = kMaxPropertyTextBytes;
        // target[cut] is the first byte to be dropped; while it is a continuation byte, the cut
        // moves back. If a three-byte character starts at 1048575, cut goes from 1048576 to
        // 1048575 and the whole character goes.
        while (cut > 0 &&
               (static_cast<unsigned char>(target[cut]) & 0xC0) == 0x80)
          --cut;
        target.resize(cut);
      }
    }
    return;
  }
  scratch_.clear();
  body_decoder_.Decode(units, count, scratch_);
  // Set even when scratch_ is empty: a run holding only half a pair yields no text yet, but
  // Finish() must still end its paragraph.
  paragraph_open_ = true;
  if (!scratch_.empty()) consumer_.OnText(scratch_, ghost_);
}

void EventAssembler::Attribute(uint32_t group, uint32_t attribute,
                               uint32_t on) {
  if (finished_) return;
  if (group != PAGES_ATTRIBUTE_GROUP || attribute != PAGES_ATTRIBUTE_GHOST)
    return;
  // The held half came under the old flag, so it must go out before ghost_ changes.
  FlushHeldSurrogate();
  ghost_ = on != 0;
}

void EventAssembler::Finish() {
  if (finished_) return;
  if (in_property_) EndProperty();
  // Must come before the paragraph end, or the held character would land after its own paragraph.
  FlushHeldSurrogate();
  if (paragraph_open_) consumer_.OnParagraphEnd();
  paragraph_open_ = false;
  finished_ = true;
}

}  // namespace pages::host
