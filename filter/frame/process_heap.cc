/*
 * Passes each allocation and release straight to malloc and free.
 */
#include "process_heap.h"

#include <cstdlib>

namespace pages {

void* ProcessHeapAlloc(std::size_t size) { return std::malloc(size); }

void ProcessHeapFree(void* block) { std::free(block); }

}  // namespace pages
