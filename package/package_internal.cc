// package_internal.cc: the failure helpers of package_internal.h.
#include "package_internal.h"

#include <errno.h>

#include <system_error>
#include <utility>

#include "document_kind.h"

namespace pages::package {

// Fills in Failure records and words their messages. FailPastLimit and FailMissingMember both
// finish in Fail, which overwrites error, message and refused together and returns false, so a
// caller can fail and return in one statement.
bool Fail(Failure* failure, PackageError error, std::string message) {
  failure->error = error;
  failure->message = std::move(message);
  failure->refused = false;
  return false;
}

std::string SystemReason(int error) {
  if (error == EMFILE) return "too many open files";
  if (error == ENFILE) return "too many open files in the system";
  return std::generic_category().message(error);
}

bool FailPastLimit(Failure* failure, uint64_t limit) {
  return Fail(failure, PackageError::kTooLarge,
              "the document member is larger than the limit of " +
                  std::to_string(limit) + " bytes");
}

bool EndsWith(std::string_view text, std::string_view tail) {
  // The size test must come first: for "gz" against ".gz" the unsigned 2 - 3 would wrap and substr
  // would throw. An empty tail matches any text.
  return text.size() >= tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

std::string NoMemberMessage(const std::string& name) {
  return "the package holds no document member: no index.xml or index.apxl (looked for " +
         name + ")";
}

bool FailMissingMember(Failure* failure, const std::string& name,
                       const std::string& sign) {
  // A non-empty sign selects kLaterGeneration, and name then goes unused.
  if (!sign.empty()) {
    return Fail(failure, PackageError::kLaterGeneration,
                LaterGenerationDetail(sign));
  }
  return Fail(failure, PackageError::kNoDocumentMember, NoMemberMessage(name));
}

}  // namespace pages::package
