/* The do-nothing host routine. Written in C and kept apart so that it can be
 * called through any host routine type: it reads no argument and leaves 0
 * in the result register, so an unregistered break routine means "go on". */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t SODummy(void) { return 0; }
