// fatal_error.h: the first failure that ends the batch.
#ifndef PAGES_CLI_FATAL_ERROR_H
#define PAGES_CLI_FATAL_ERROR_H

#include <mutex>
#include <string>
#include <utility>

namespace pages::cli {

// The first failure that ends the batch: a write to the output, the making
// of an output file. Kept once; later ones are its consequences. Set from
// any thread.
class FatalError {
 public:
  void Set(std::string message, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_) return;
    set_ = true;
    message_ = std::move(message);
    error_ = error;
  }
  bool set() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  std::string message() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return message_;
  }
  int error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  std::string message_;
  int error_ = 0;
};

}  // namespace pages::cli

#endif  // PAGES_CLI_FATAL_ERROR_H
