// export.h: how the filter marks its entry points. Everything else is
// hidden by default; the version script lists the names a host may see.
#ifndef PAGES_FILTER_FRAME_EXPORT_H
#define PAGES_FILTER_FRAME_EXPORT_H

#define PAGES_FILTER_EXPORT __attribute__((visibility("default")))

#endif
