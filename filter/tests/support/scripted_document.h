// scripted_document.h: one document of the unit tests: an instance record
// with a recording host, opened over the fake package with a scripted
// reader. Closed and freed on destruction.
#ifndef PAGES_FILTER_TESTS_SUPPORT_SCRIPTED_DOCUMENT_H
#define PAGES_FILTER_TESTS_SUPPORT_SCRIPTED_DOCUMENT_H

#include <memory>
#include <string>
#include <vector>

#include "frame/vw_proc.h"
#include "support/fake_package.h"
#include "support/recording_host.h"
#include "support/scripted_reader.h"

namespace pages::testing {

class ScriptedDocument {
 public:
  // Opens at once; open_result holds VwStreamOpen's answer.
  explicit ScriptedDocument(std::vector<XmlToken> tokens = {});
  ~ScriptedDocument();

  void Section();
  void Read();
  // Reads until the host hears of the end or of a failure, or calls runs
  // out (a guard against a filter that never ends).
  int ReadToEnd(int max_calls = 100000);
  // True when the last call ended with break kind 2 or the error routine.
  bool Ended() const;
  VwSaveData Save() const;
  // "start N", "end N", "text", "status N" or "end of script" for token i.
  std::string tokens_at(std::size_t i) const;
  void Restore(const VwSaveData& block);

  FakePackage package;
  ScriptedReader reader;
  VwProc* proc = nullptr;
  std::unique_ptr<RecordingHost> host;
  int32_t open_result = -1;
};

}  // namespace pages::testing

#endif
