// process_heap.h: the process heap as the filter uses it. On Linux it sits
// over malloc and free. The instance record and the XML reader's working
// block come from here; nothing is cleared on allocation.
#ifndef PAGES_FILTER_FRAME_PROCESS_HEAP_H
#define PAGES_FILTER_FRAME_PROCESS_HEAP_H

#include <cstddef>

namespace pages {

// Answers a block of size bytes, or null when the heap has none.
void* ProcessHeapAlloc(std::size_t size);

// Returns a block that ProcessHeapAlloc gave; null is ignored.
void ProcessHeapFree(void* block);

}  // namespace pages

#endif  // PAGES_FILTER_FRAME_PROCESS_HEAP_H
