// output_names.h: the names of the files of --output-dir.
#ifndef PAGES_CLI_OUTPUT_NAMES_H
#define PAGES_CLI_OUTPUT_NAMES_H

#include <set>
#include <string>

#include "host/batch.h"
#include "host/writers.h"

namespace pages::cli {

// The extension of a format's files: ".txt", ".json", ".html", ".trace".
const char* Extension(host::OutputFormat format);

// Names for the files of --output-dir: the document's base name without
// .pages and with the format's extension; the second of a name gets "-2",
// and so on. A name is one path component of at most 255 bytes, cut
// between characters, so nothing lands outside the directory whatever the
// input is called.
class OutputNames {
 public:
  explicit OutputNames(host::OutputFormat format)
      : extension_(Extension(format)) {}

  // The name of entry's file, one not handed out before.
  std::string Assign(const host::InputEntry& entry);

 private:
  std::string extension_;
  std::set<std::string> used_;
};

}  // namespace pages::cli

#endif  // PAGES_CLI_OUTPUT_NAMES_H
