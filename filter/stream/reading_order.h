// reading_order.h: the body read in the order a person reads the pages,
// for a host that asked for it (PagesSetStructureRoutine).
#ifndef PAGES_FILTER_STREAM_READING_ORDER_H
#define PAGES_FILTER_STREAM_READING_ORDER_H

#include <cstdint>

#include "frame/vw_proc.h"

namespace pages {

// Reads on from the saved position in reading order until the host answers
// "stop" at a stop point, the document ends or a read fails. Saves the
// position reached and answers the status: kXmlEndOfData at the end, a
// negative status for a failure, 0 after a stop.
int16_t ReadInReadingOrder(VwProc& proc);

}  // namespace pages

#endif  // PAGES_FILTER_STREAM_READING_ORDER_H
