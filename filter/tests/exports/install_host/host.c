/* A minimal host written in plain C against the installed headers only:
 * loads the installed filter, reads its table and an identity item, and
 * sets the viewer core's switch.
 *   host [FILTER_PATH]
 * Without an argument it loads the FILTER_PATH it was built with. */
#include <bellast.h>
#include <dlfcn.h>
#include <pages_abi.h>
#include <stdio.h>

typedef void (*GetRtnsFn)(VwRtns*, uint16_t);
typedef int32_t (*GetInfoFn)(void*, uint16_t);

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : NULL;
#ifdef FILTER_PATH
  if (path == NULL) path = FILTER_PATH;
#endif
  if (path == NULL) return 2;
  void* filter = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (filter == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  GetRtnsFn get_rtns = (GetRtnsFn)dlsym(filter, "VwGetRtns");
  GetInfoFn get_info = (GetInfoFn)dlsym(filter, "VwGetInfo");
  if (get_rtns == NULL || get_info == NULL) {
    fprintf(stderr, "entry points missing\n");
    return 1;
  }
  VwRtns table;
  get_rtns(&table, 65535);
  if (table.slots[5] != (VwRoutine)get_info) {
    fprintf(stderr, "slot 5 is not VwGetInfo\n");
    return 1;
  }
  uint16_t format = 0;
  if (get_info(&format, 7) != 1 || format != 1199) {
    fprintf(stderr, "format number %u\n", format);
    return 1;
  }
  BellastSetUseNewSBOHandler(1);
  if (Win32VGetUseNewSBOHandler() != 1) {
    fprintf(stderr, "the switch did not stick\n");
    return 1;
  }
  printf("host ok: format %u\n", format);
  dlclose(filter);
  return 0;
}
