/*
 * Sets up one filter instance for a unit test and takes it down again. The constructor makes the
 * record, then the host on that record, then opens the stream over both, and the destructor goes
 * the other way. In between a test drives sections and reads by hand, or lets a loop read until
 * the host's last recorded call tells of an end.
 */
#include "support/scripted_document.h"

#include <cstring>

#include "frame/entry_points.h"

namespace pages::testing {

ScriptedDocument::ScriptedDocument(std::vector<XmlToken> tokens)
    : reader(std::move(tokens)) {
  proc = VwAllocProc();
  host = std::make_unique<RecordingHost>(proc);
  open_result = VwStreamOpen(package.file(), 0, 0, 0, proc);
}

ScriptedDocument::~ScriptedDocument() {
  // A stream that did not open is not closed.
  if (open_result == 0) VwStreamClose(package.file(), proc);
  host.reset();
  VwFreeProc(proc);
}

void ScriptedDocument::Section() { VwStreamSection(package.file(), proc); }
void ScriptedDocument::Read() { VwStreamRead(package.file(), proc); }

bool ScriptedDocument::Ended() const {
  if (host->calls.empty()) return false;
  const HostCall& last = host->calls.back();
  // The id is tested first, since other calls may carry no arguments.
  return (last.id == 5 && last.args[0] == 2) || last.id == 20;
}

int ScriptedDocument::ReadToEnd(int max_calls) {
  int n = 0;
  while (n < max_calls) {
    // Reads before testing, so a document already ended gets one more read.
    Read();
    ++n;
    if (Ended()) break;
  }
  return n;
}

VwSaveData ScriptedDocument::Save() const {
  VwSaveData block;
  VwGetData(&block, proc);
  return block;
}

std::string ScriptedDocument::tokens_at(std::size_t i) const {
  if (i >= reader.tokens.size()) return "end of script";
  const XmlToken& t = reader.tokens[i];
  switch (t.kind) {
    case XmlToken::kStart:
      return "start " + std::to_string(t.tag_id);
    case XmlToken::kEnd:
      return "end " + std::to_string(t.tag_id);
    case XmlToken::kText:
      return "text";
    case XmlToken::kStatus:
      return "status " + std::to_string(t.status);
  }
  return "?";
}

void ScriptedDocument::Restore(const VwSaveData& block) {
  VwSetData(&block, proc);
}

}  // namespace pages::testing
