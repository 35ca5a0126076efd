// checks.h: the reader's checks of its own invariants, on in the checked
// builds (the dev, asan and fuzz presets define PAGES_DCHECK_IS_ON) and
// compiled away in the release build.
//
// A check that fails is a fault of the reader, never of the document: it
// names the condition and its place on stderr and stops the process. What a
// damaged document does is answered with a status, never checked here.
#ifndef PAGES_XMLREADER_CHECKS_H
#define PAGES_XMLREADER_CHECKS_H

#if defined(PAGES_DCHECK_IS_ON)
#include <cstdio>
#include <cstdlib>
#endif

namespace pages::xmlreader {

#if defined(PAGES_DCHECK_IS_ON)
inline constexpr bool kChecked = true;
[[noreturn]] inline void DcheckFailed(const char* condition, const char* file,
                                      int line) {
  std::fprintf(stderr, "%s:%d: reader invariant broken: %s\n", file, line,
               condition);
  std::abort();
}
#define PAGES_DCHECK(condition) \
  (static_cast<bool>(condition) \
       ? static_cast<void>(0)   \
       : ::pages::xmlreader::DcheckFailed(#condition, __FILE__, __LINE__))
#else
inline constexpr bool kChecked = false;
// The condition is not evaluated, but it still has to compile.
#define PAGES_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#endif

}  // namespace pages::xmlreader

#endif  // PAGES_XMLREADER_CHECKS_H
