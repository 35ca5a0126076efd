// progress.h: the progress line on standard error: documents done of all
// (once the number is known or can be counted ahead), the rate, and the
// document first in line.
#ifndef PAGES_CLI_PROGRESS_H
#define PAGES_CLI_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/batch.h"

namespace pages::cli {

// Whether a progress line is on the screen, for a signal that ends the
// program: its handler clears it.
extern std::atomic<bool> g_progress_shown;

// The line for done documents of total (nullopt: not known yet) after
// seconds, naming the document running (empty: none), made to fit in
// columns: a name too long keeps its end, which names the file, after
// "...".
std::string ProgressLine(size_t done, std::optional<size_t> total,
                         double seconds, const std::string& running,
                         size_t columns);

// All calls come under the batch's lock.
class Progress {
 public:
  struct Settings {
    bool enabled = false;
    // The output goes to the terminal the line is on: the line is taken
    // off before output and drawn again only where a line of it ended.
    bool shares_terminal = false;
    int fd = 2;  // where the line is drawn
    // The terminal's width; by default asked of fd (80 when it cannot say).
    std::function<size_t()> columns;
    // The least time between two draws that bring no news.
    std::chrono::milliseconds interval{100};
  };
  // total: the number of documents once known, or expected.
  Progress(Settings settings, std::function<std::optional<size_t>()> total);

  bool enabled() const { return settings_.enabled; }

  void Started(size_t index, const host::InputEntry& entry);
  void Finished(size_t index, const host::InputEntry& entry);
  // Takes the line off the screen.
  void Clear();
  // Output is about to reach the terminal the line is on.
  void BeforeOutput() {
    if (settings_.shares_terminal) Clear();
  }
  void AfterOutput(std::string_view bytes) {
    if (!bytes.empty()) at_line_start_ = bytes.back() == '\n';
  }

 private:
  void Draw();
  size_t Columns() const;

  const Settings settings_;
  const std::function<std::optional<size_t>()> total_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  std::map<size_t, std::string> running_;
  size_t done_ = 0;
  bool shown_ = false;
  bool drawn_once_ = false;
  std::optional<size_t> drawn_total_;
  bool drawn_name_ = false;  // the line shown names a document
  bool at_line_start_ = true;
};

}  // namespace pages::cli

#endif  // PAGES_CLI_PROGRESS_H
