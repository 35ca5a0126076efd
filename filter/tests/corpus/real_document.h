// real_document.h: one document opened through the real package objects
// and the real XML reader service, behind the recording host.
#ifndef PAGES_FILTER_TESTS_CORPUS_REAL_DOCUMENT_H
#define PAGES_FILTER_TESTS_CORPUS_REAL_DOCUMENT_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/entry_points.h"
#include "frame/vw_proc.h"
#include "package/package.h"
#include "support/recording_host.h"

namespace pages::testing {

// One document opened through the real package objects.
class Document {
 public:
  // With reading_order the host asks for it before the open.
  explicit Document(const std::filesystem::path& path,
                    bool reading_order = false) {
    file_ = package::OpenFileHandle(path.c_str());
    proc = VwAllocProc();
    host = std::make_unique<RecordingHost>(proc);
    if (reading_order) host->AskReadingOrder(proc);
    open_result = VwStreamOpen(file_, 0, 0, 0, proc);
  }
  ~Document() {
    if (open_result == 0) VwStreamClose(file_, proc);
    host.reset();
    VwFreeProc(proc);
    package::CloseFileHandle(file_);
  }
  void Section() { VwStreamSection(file_, proc); }
  void Read() { VwStreamRead(file_, proc); }
  bool Ended() const {
    if (host->calls.empty()) return false;
    const auto& last = host->calls.back();
    return (last.id == 5 && last.args[0] == 2) || last.id == 20;
  }
  int ReadToEnd() {
    int n = 0;
    while (n < 10000000) {
      Read();
      ++n;
      if (Ended()) break;
    }
    return n;
  }
  VwSaveData Save() const {
    VwSaveData b;
    VwGetData(&b, proc);
    return b;
  }

  VwProc* proc = nullptr;
  std::unique_ptr<RecordingHost> host;
  int32_t open_result = -1;

 private:
  HostObject* file_ = nullptr;
};

// The host's calls as text: the runs, and a new line for each line break
// and each paragraph end; with mark_ghost, ghost text between [ and ].
inline std::u16string Flatten(const std::vector<HostCall>& calls,
                              bool mark_ghost = false) {
  std::u16string out;
  for (const auto& call : calls) {
    if (call.id == 129) out += call.text;
    if (mark_ghost && call.id == 141) out += call.args[2] != 0 ? u'[' : u']';
    if ((call.id == 5 && call.args[0] == 1) ||
        (call.id == 2 && call.args[0] == 5))
      out += u'\n';
  }
  return out;
}

}  // namespace pages::testing

#endif  // PAGES_FILTER_TESTS_CORPUS_REAL_DOCUMENT_H
