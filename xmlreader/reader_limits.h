// reader_limits.h: the reader's fixed sizes and the budgets of its tables, and
// Limits, the bounds one reader applies (tests lower them to reach them
// with small inputs).
#ifndef PAGES_XMLREADER_READER_LIMITS_H
#define PAGES_XMLREADER_READER_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace pages::xmlreader {

// One read of the member; the window at start; the window's cap.
inline constexpr size_t kBlockSize = 64 * 1024;
// The first read after a move to another offset: a restore often reads a
// few tags there and moves on, so the reads after a move start small and
// double up to a block.
inline constexpr size_t kFirstBlockAfterMove = 4 * 1024;
inline constexpr size_t kInitialWindow = 256 * 1024;
// The cap is a thousand times the largest tag met in real documents (a
// few KiB of attributes) and keeps the window, with the old one that a
// large tag's attributes are read from, within 32 MiB.
inline constexpr size_t kMaxWindow = 16u * 1024 * 1024;
// The budgets of the reader's tables, each far above what real documents
// use (a few thousand paths, a dozen namespaces, no document type
// declaration) and each small enough that no document makes its table grow
// past about 16 MiB (the window has its own cap): past one the read fails
// with a status of its own, the text before it kept.
// Element nesting; distinct element paths; bytes of the paths' names and
// keys.
inline constexpr uint32_t kMaxDepth = 10000;
inline constexpr uint32_t kMaxNodes = 1u << 18;
inline constexpr size_t kMaxArena = 8u * 1024 * 1024;
// Distinct namespace URIs, and distinct prefixes, in force at once: those of
// paths, and those declared inside a subtree being passed over, which are
// let go when their element ends.
inline constexpr uint32_t kMaxNames = 1u << 17;
// Bytes of those URIs and prefixes.
inline constexpr size_t kMaxNameBytes = 4u * 1024 * 1024;
// A document type declaration, held whole to be passed over.
inline constexpr size_t kMaxDoctype = 1024 * 1024;
// Attributes on one tag.
inline constexpr uint32_t kMaxAttributes = 1u << 17;
// A run of character data held whole.
inline constexpr size_t kMaxHeldRun = 1024 * 1024;
// Bytes of one attribute value that GetAttribute decodes (into twice as many
// bytes of UTF-16): a longer value is a failure of its own.
inline constexpr size_t kMaxAttributeValue = 4u * 1024 * 1024;
inline constexpr uint32_t kNoNode = 0xFFFFFFFFu;
inline constexpr size_t kNoHold = ~size_t{0};

// The reader's bounds; tests lower them to reach them with small inputs.
struct Limits {
  uint32_t max_depth = kMaxDepth;
  uint32_t max_nodes = kMaxNodes;
  size_t max_window = kMaxWindow;
  // At most a quarter of max_window is held, whatever this says.
  size_t max_held_run = kMaxHeldRun;
  size_t max_arena = kMaxArena;
  // Each of URIs and prefixes.
  uint32_t max_names = kMaxNames;
  size_t max_name_bytes = kMaxNameBytes;
  size_t max_doctype = kMaxDoctype;
  uint32_t max_attributes = kMaxAttributes;
  size_t max_attribute_value = kMaxAttributeValue;
};

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_READER_LIMITS_H
