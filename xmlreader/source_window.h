// source_window.h: the member stream and the working window over it. The
// window holds the member's data as UTF-8 (transcoded from UTF-16 or
// ISO-8859-1 as it is read), from a member offset on; it is filled a block
// at a time, keeps the bytes from the scan position on (or from a held run
// before it), and grows only while one token does not fit, up to its cap.
// The tag read last stays readable across a move of the window (TagBytes),
// so that its attributes may be asked for after the next fill.
//
// Invariants (CheckWindow):
//   - once started, the window has one byte past its capacity, for the zero
//     sentinel that a fill puts at len_, and its capacity is at most
//     max_window_;
//   - pos_ <= len_, and a held run starts at or before pos_;
//   - the transcoder's bytes not yet decoded are raw_[raw_pos_, raw_len_);
//   - while a tag is live, its bytes are [tag_start_, tag_start_ + tag_len_)
//     of the window, or of tag_store_ from tag_store_off_ once preserved.
#ifndef PAGES_XMLREADER_SOURCE_WINDOW_H
#define PAGES_XMLREADER_SOURCE_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers.h"
#include "pages_abi.h"
#include "reader_limits.h"
#include "scan_result.h"
#include "xml_status.h"

namespace pages::xmlreader {

// How the member's bytes become the window's UTF-8.
enum class Encoding : uint8_t {
  kUtf8 = 0,
  kUtf16Le = 1,
  kUtf16Be = 2,
  kLatin1 = 3
};

class SourceWindow {
 public:
  SourceWindow(HostObject* member, size_t max_window, size_t max_held_run)
      : member_(member), max_window_(max_window), max_held_run_(max_held_run) {}
  SourceWindow(const SourceWindow&) = delete;
  SourceWindow& operator=(const SourceWindow&) = delete;

  // The window's capacity in bytes (0 before the start).
  size_t WindowCapacity() const {
    return window_.size() == 0 ? 0 : window_.size() - 1;
  }

 protected:
  // Stops the process (checks.h) when an invariant above is broken.
  void CheckWindow() const;

  // Allocates the window, finds the encoding (byte order mark, then
  // declaration) and goes to the first byte of the data; answers a failure
  // of the start. Sets started_ first, so an allocation that throws leaves
  // it unset.
  [[nodiscard]] int16_t OpenSource();
  // Adds data to the window, keeping everything from pos_ on (from hold_,
  // while the held run is within its bound): 0, kNoMore at the end of the
  // data, or a failure (kXmlTokenTooLarge past the cap).
  ScanResult Fill();
  [[nodiscard]] int16_t ReadRaw(uint8_t* into, size_t size, size_t* got);
  size_t DecodeInto(uint8_t* out, size_t room);
  // The member offset of a window index.
  uint64_t FileOffsetAt(size_t index);
  // Empties the window and goes to a member offset.
  [[nodiscard]] int16_t Reposition(uint64_t file_offset);
  // Moves the window's bytes from keep on to its start, the tag read last
  // kept apart first while it is live.
  void DropBefore(size_t keep);
  // The bytes of the tag read last.
  const uint8_t* TagBytes() const {
    return tag_preserved_ ? tag_store_.data() + tag_store_off_
                          : window_.data() + tag_start_;
  }

  // --- the member ---
  HostObject* member_;
  size_t max_window_;
  // At most a quarter of max_window_ is held, whatever this says.
  size_t max_held_run_;
  bool started_ = false;  // OpenSource has run (and allocated the window)
  Encoding encoding_ = Encoding::kUtf8;
  uint64_t data_start_ = 0;  // offset after a byte order mark
  uint64_t identity_ = 0;    // hash of the member's first bytes

  // --- window: window_[0, len_) holds the data from base_file_ on ---
  ByteBuffer window_;  // one byte more than the capacity, for a zero sentinel
  size_t len_ = 0;
  size_t pos_ = 0;
  bool eof_ = false;
  size_t next_block_ = kBlockSize;  // the least the next fill reads
  // The start of a run that may be content: Fill keeps it (LookAheadText).
  size_t hold_ = kNoHold;
  uint64_t base_file_ = 0;
  size_t mark_index_ = 0;     // for transcoded input: a window index ...
  uint64_t mark_file_ = 0;    // ... and its member offset
  std::vector<uint8_t> raw_;  // transcoded input: bytes read, not yet decoded
  size_t raw_pos_ = 0;
  size_t raw_len_ = 0;
  bool raw_eof_ = false;

  // --- the tag read last, whose attributes may still be asked for ---
  size_t tag_start_ = 0;  // window index of its '<'
  size_t tag_len_ = 0;
  bool attrs_live_ = false;
  // Its bytes are in tag_store_ from tag_store_off_ on: a copy of a small
  // tag, or the old window that holds a large one.
  bool tag_preserved_ = false;
  ByteBuffer tag_store_;
  size_t tag_store_off_ = 0;
};

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_SOURCE_WINDOW_H
