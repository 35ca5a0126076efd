/* The viewer core's overrun-policy switch: one process-wide word. */
#include "bellast.h"

#include <stdatomic.h>

/* Read when a filter has found its stack overrun, so it must need no lock
 * and no initialisation. */
static atomic_int use_new_sbo_handler;

int Win32VGetUseNewSBOHandler(void) {
  return atomic_load_explicit(&use_new_sbo_handler, memory_order_relaxed);
}

void BellastSetUseNewSBOHandler(int use_new_handler) {
  atomic_store_explicit(&use_new_sbo_handler, use_new_handler,
                        memory_order_relaxed);
}
