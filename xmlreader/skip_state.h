// skip_state.h: the state of a skip under way (SkipTag): the light frames
// of the elements open inside the skipped subtree, their qualified names,
// the marks of the names their declarations interned, and the prefixes
// resolved while no frame declares any. The Reader drives it (skip.cc); it
// is empty between operations but for the prefixes, which hold for every
// path of their scope and are kept for the next skip in it.
//
// Invariants (Check):
//   - the frames' names lie one after another in names, from offset 0 up to
//     names_used, and names is kept 16 bytes longer than that (once used);
//   - the frames' binding heights, and the marks' binding heights, never
//     fall from the outermost to the innermost, and none is below base;
//   - a kept prefix has one to eight bytes and sits in the slot its bytes
//     choose;
//   - between operations (idle) no frame, name or mark is left.
#ifndef PAGES_XMLREADER_SKIP_STATE_H
#define PAGES_XMLREADER_SKIP_STATE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "reader_limits.h"

namespace pages::xmlreader {

struct SkipState {
  // An element open inside the subtree: no path, a frame.
  struct Frame {
    uint32_t name_off;  // its qualified name in names
    uint32_t name_len;
    uint32_t bindings;  // the reader's bindings before its own declarations
  };
  // The prefixes and URIs that the declarations of a frame intern are its
  // alone: no path holds them, and they are let go when the frame that
  // declared them ends. One mark for each frame that declares: the sizes of
  // the bindings and of the two tables before its declarations.
  struct Mark {
    size_t bindings;
    uint32_t prefixes;
    uint32_t uris;
  };
  // A prefix resolved while no frame declares one (length 0: an empty
  // entry).
  struct Prefix {
    char bytes[8];
    uint32_t length;
    uint32_t uri_id;
  };
  static constexpr size_t kPrefixes = 8;

  // The entry a prefix of one to eight bytes is kept in, else null.
  Prefix* PrefixSlot(const char* p, size_t n) {
    if (n == 0 || n > sizeof prefixes[0].bytes) return nullptr;
    return &prefixes[SlotOf(p, n)];
  }
  static size_t SlotOf(const char* p, size_t n) {
    return (n ^ static_cast<uint8_t>(p[0]) ^ static_cast<uint8_t>(p[n - 1])) &
           (kPrefixes - 1);
  }
  void ForgetPrefixes() {
    for (Prefix& p : prefixes) p.length = 0;
  }

  // Adds the n bytes at p to names, reading whole 16-byte loads when they
  // end by readable_end; throws std::bad_alloc when the heap refuses.
  __attribute__((always_inline)) void PushName(const uint8_t* p, size_t n,
                                               const uint8_t* readable_end) {
    if (names_used + n + 16 > names.size()) GrowNames(n);
    char* to = names.data() + names_used;
    if (p + ((n + 15) & ~size_t{15}) <= readable_end) {
      // Whole 16-byte loads, the last one reading on into the window.
      for (size_t i = 0; i < n; i += 16) std::memcpy(to + i, p + i, 16);
    } else {
      std::memcpy(to, p, n);
    }
    names_used += n;
  }
  void GrowNames(size_t n) { names.resize(2 * (names_used + n + 16) + 256); }

  // Stops the process (checks.h) when the state breaks an invariant; idle:
  // no skip is under way.
  void Check(bool idle) const {
    if (idle) {
      PAGES_DCHECK(frames.empty() && marks.empty() && names_used == 0);
    }
    PAGES_DCHECK(names_used == 0 || names_used + 16 <= names.size());
    // The innermost frames, a bounded number of them: their names end to
    // end, their heights in order.
    constexpr size_t kCheckedTail = 64;
    for (size_t i = frames.size();
         i-- > 0 && i + kCheckedTail >= frames.size();) {
      const Frame& f = frames[i];
      PAGES_DCHECK(f.bindings >= base);
      if (i + 1 == frames.size()) {
        PAGES_DCHECK(f.name_off + f.name_len == names_used);
      } else {
        PAGES_DCHECK(f.name_off + f.name_len == frames[i + 1].name_off);
        PAGES_DCHECK(f.bindings <= frames[i + 1].bindings);
      }
    }
    if (!frames.empty()) PAGES_DCHECK(frames.front().name_off == 0);
    for (size_t i = marks.size();
         i-- > 0 && i + kCheckedTail >= marks.size();) {
      PAGES_DCHECK(marks[i].bindings >= base);
      if (i > 0) PAGES_DCHECK(marks[i - 1].bindings <= marks[i].bindings);
    }
    for (size_t k = 0; k < kPrefixes; ++k) {
      const Prefix& p = prefixes[k];
      PAGES_DCHECK(p.length <= sizeof p.bytes);
      if (p.length != 0) PAGES_DCHECK(SlotOf(p.bytes, p.length) == k);
    }
  }

  std::vector<Frame> frames;  // innermost last; empty but in a skip
  // The frames' names, names_used bytes of it; kept 16 bytes longer than
  // that, for names copied 16 bytes at a time.
  std::string names;
  size_t names_used = 0;
  std::vector<Mark> marks;
  uint32_t node = kNoNode;  // the reader's node_ that base was taken on
  size_t base = 0;          // the bindings from here on are the frames'
  Prefix prefixes[kPrefixes] = {};
  // The scope (ElementPaths::Node::scope) of the paths the kept prefixes
  // were resolved on: they hold on any path of it, while no frame binds.
  uint32_t prefix_scope = kNoNode;
};

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_SKIP_STATE_H
