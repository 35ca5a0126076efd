// progress.cc: the progress line.
#include "cli/progress.h"

#include <sys/ioctl.h>

#include <cstdio>
#include <utility>

#include "cli/terminal.h"
#include "host/quote.h"

namespace pages::cli {

std::atomic<bool> g_progress_shown{false};

std::string ProgressLine(size_t done, std::optional<size_t> total,
                         double seconds, const std::string& running,
                         size_t columns) {
  char head[96];
  if (total) {
    std::snprintf(head, sizeof head, "%zu/%zu", done, *total);
  } else {
    std::snprintf(head, sizeof head, "%zu/?", done);
  }
  // The rate once there is one to tell.
  char rate[48] = "";
  if (done > 0 && seconds > 0.0) {
    std::snprintf(rate, sizeof rate, "  %.1f docs/s",
                  static_cast<double>(done) / seconds);
  }
  std::string line = std::string("pagesfilter: ") + head + rate;
  if (running.empty()) return line;
  line += "  ";
  // The line must fit the terminal or clearing it would leave a piece.
  const size_t used = line.size();
  const size_t room = columns > used + 1 ? columns - used - 1 : 0;
  std::string name = host::DisplayName(running);
  size_t chars = 0;
  for (const char c : name)
    chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (chars > room) {
    // Keep the end of the path, which names the file.
    size_t drop = chars - room + 3;
    size_t at = 0;
    while (at < name.size() && drop > 0) {
      ++at;
      while (at < name.size() &&
             (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80)
        ++at;
      --drop;
    }
    name = room >= 3 ? "..." + name.substr(at) : std::string();
  }
  return line + name;
}

Progress::Progress(Settings settings,
                   std::function<std::optional<size_t>()> total)
    : settings_(std::move(settings)),
      total_(std::move(total)),
      start_(std::chrono::steady_clock::now()) {}

void Progress::Started(size_t index, const host::InputEntry& entry) {
  if (!settings_.enabled || entry.kind == host::InputEntry::Kind::kProblem)
    return;
  running_[index] = entry.path;
  Draw();
}

void Progress::Finished(size_t index, const host::InputEntry& entry) {
  if (!settings_.enabled || entry.kind == host::InputEntry::Kind::kProblem)
    return;
  running_.erase(index);
  ++done_;
  Draw();
}

void Progress::Clear() {
  if (!shown_) return;
  WriteAll(settings_.fd, "\r\033[K");
  shown_ = false;
  g_progress_shown = false;
}

size_t Progress::Columns() const {
  if (settings_.columns) return settings_.columns();
  struct winsize ws;
  if (ioctl(settings_.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return ws.ws_col;
  return 80;
}

void Progress::Draw() {
  // On a terminal shared with the output, only where a line of it ended.
  if (settings_.shares_terminal && !at_line_start_) return;
  const auto now = std::chrono::steady_clock::now();
  const std::optional<size_t> total = total_ ? total_() : std::nullopt;
  // News is drawn at once: a total that came or changed, or a document to
  // name on a line that names none (the one it named has finished).
  const bool news =
      total != drawn_total_ || (!drawn_name_ && !running_.empty());
  if (!news && drawn_once_ && now - last_draw_ < settings_.interval) return;
  drawn_once_ = true;
  last_draw_ = now;
  drawn_total_ = total;
  drawn_name_ = !running_.empty();
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::string line = ProgressLine(
      done_, total, seconds,
      running_.empty() ? std::string() : running_.begin()->second, Columns());
  WriteAll(settings_.fd, "\r\033[K" + line);
  shown_ = true;
  g_progress_shown = true;
}

}  // namespace pages::cli
