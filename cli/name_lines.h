// name_lines.h: the "==> NAME <==" lines of text output for several
// documents.
#ifndef PAGES_CLI_NAME_LINES_H
#define PAGES_CLI_NAME_LINES_H

#include <string>
#include <string_view>
#include <utility>

#include "host/output_sink.h"

namespace pages::cli {

// A document's name line, written just before the first byte of its
// output, so that a document that gives nothing (one that failed at once)
// adds no line.
class NamedDocumentSink : public host::OutputSink {
 public:
  NamedDocumentSink(host::OutputSink& inner, std::string name_line)
      : inner_(inner), name_line_(std::move(name_line)) {}
  void Write(std::string_view bytes) override {
    if (bytes.empty()) return;
    if (!name_line_.empty()) {
      inner_.Write(name_line_);
      name_line_.clear();
    }
    inner_.Write(bytes);
  }
  uint64_t WriteFileRange(int fd, uint64_t offset, uint64_t length) override {
    if (length == 0) return 0;
    if (!name_line_.empty()) {
      inner_.Write(name_line_);
      name_line_.clear();
    }
    return inner_.WriteFileRange(fd, offset, length);
  }

 private:
  host::OutputSink& inner_;
  std::string name_line_;
};

// The name line of the document at path, with the empty line that sets it
// off from the document before.
inline std::string NameLine(const std::string& display_name) {
  return "\n==> " + display_name + " <==\n";
}

// Every name line but the first of the output follows an empty line. Name
// lines carry that empty line in front of them; as the bytes reach the
// output in order, the very first one is written without it.
class NameLineSpacing : public host::OutputSink {
 public:
  explicit NameLineSpacing(host::OutputSink& inner) : inner_(inner) {}
  void Write(std::string_view bytes) override {
    if (!wrote_ && bytes.substr(0, 5) == "\n==> ") bytes.remove_prefix(1);
    if (!bytes.empty()) wrote_ = true;
    inner_.Write(bytes);
  }
  // Before the first bytes, which may be a name line to change, a range is
  // left to Write.
  uint64_t WriteFileRange(int fd, uint64_t offset, uint64_t length) override {
    if (!wrote_) return 0;
    return inner_.WriteFileRange(fd, offset, length);
  }

 private:
  host::OutputSink& inner_;
  bool wrote_ = false;
};

}  // namespace pages::cli

#endif  // PAGES_CLI_NAME_LINES_H
