// output_target.h: where the tool's output goes (standard output, one file
// of -o, or one file per document in --output-dir), made only once no
// output known so far is one of the inputs known so far.
#ifndef PAGES_CLI_OUTPUT_TARGET_H
#define PAGES_CLI_OUTPUT_TARGET_H

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/output_files.h"
#include "host/batch.h"

namespace pages::cli {

struct OutputTarget {
  int out_fd = STDOUT_FILENO;            // -o or standard output
  int dir_fd = -1;                       // --output-dir
  int out_dir_fd = -1;                   // -o: the folder of the file
  std::unique_ptr<OutputFile> out_file;  // -o to a file that is not a device
  std::string output_name = "standard output";
};

// How messages name an input: "standard input" or "the input 'PATH'".
std::string InputPhrase(const host::InputEntry& entry);

// Says that the two named files are one and answers kExitUsage.
int RefuseClash(const std::string& clash);

// Opens what options ask for into *target: 0, or the exit status once the
// message is written. The lists (descriptor and name, "-" for standard
// input) and every input known now are compared with the outputs known now
// in same_files, which later inputs and outputs are compared with.
int OpenOutputTarget(const Options& options, const host::InputList& inputs,
                     const std::vector<std::pair<int, std::string>>& lists,
                     SameFileCheck& same_files, OutputTarget* target);

}  // namespace pages::cli

#endif  // PAGES_CLI_OUTPUT_TARGET_H
