/* The do-nothing host routine. Written in C and kept apart so that it can be
 * called through any host routine type: it reads no argument and leaves 0
 * in the result register, so an unregistered break routine means "go on". */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t SODummy(void) { return 0; }

/* The section-data and record-read entries of older hosts: the filter has
 * nothing to offer through them, so they are the do-nothing routine under
 * other names. */
__attribute__((visibility("default"))) int32_t VwGetSectionDataFunc(void)
    __attribute__((alias("SODummy")));
__attribute__((visibility("default"))) int32_t VwSetSectionDataFunc(void)
    __attribute__((alias("SODummy")));
__attribute__((visibility("default"))) int32_t VwStreamReadRecord(void)
    __attribute__((alias("SODummy")));
