// Compiled with -m32 by the test suite: the static_asserts of the shared
// records (XmlFailureInfo of the reader service among them) and of the
// instance record must hold in a 32-bit build as well.
#include "frame/routine_registry.h"
#include "frame/vw_proc.h"
#include "pages_abi.h"
#include "xml_reader_service.h"  // XmlFailureInfo

static_assert(sizeof(void*) == 4, "this check is built for 32-bit");
static_assert(pages::kVwProcHeadSize == 72);
static_assert(sizeof(MemberRequest) == 536);
static_assert(sizeof(TagMapEntry) == 8);

int main() { return 0; }
