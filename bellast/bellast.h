/*
 * bellast.h: the viewer core's switch for how a detected stack overrun in a
 * filter ends.
 *
 * A filter built with the stack protector asks Win32VGetUseNewSBOHandler
 * when it finds its stack overrun. With the switch off (0, the default) the
 * process ends through the C library's standard overrun report
 * ("*** stack smashing detected ***", then SIGABRT). With it on, the filter
 * raises a failure the host can observe: BELLAST_OVERRUN_SIGNAL is queued to
 * the failing thread with si_code SI_QUEUE and si_value.sival_int holding
 * BELLAST_OVERRUN_CODE. The failure is not continuable: if the host's
 * handler returns, the process still ends by that signal.
 */
#ifndef BELLAST_H
#define BELLAST_H

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(BELLAST_BUILD)
#define BELLAST_API __attribute__((visibility("default")))
#else
#define BELLAST_API
#endif

/* The failure code of a stack buffer overrun, as si_value.sival_int. */
#define BELLAST_OVERRUN_CODE 0xC0000409u
/* The signal that carries it. */
#define BELLAST_OVERRUN_SIGNAL SIGABRT

/* Answers what the host last set with BellastSetUseNewSBOHandler, 0 before
 * any call. Safe from any thread and from a failing context. */
BELLAST_API int Win32VGetUseNewSBOHandler(void);

/* Sets the switch for the whole process; any non-zero value turns it on. */
BELLAST_API void BellastSetUseNewSBOHandler(int use_new_handler);

#ifdef __cplusplus
}
#endif

#endif /* BELLAST_H */
