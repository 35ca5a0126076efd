// hostile_inputs.h: the crafted inputs of the hostile-input table, made at
// run time into a folder, and the outcome each must have through
// pagesfilter. Shared by the test and by the table tool that prints wall
// time and peak memory of each row.
#ifndef PAGES_TESTS_HOSTILE_HOSTILE_INPUTS_H
#define PAGES_TESTS_HOSTILE_HOSTILE_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace pages::hostile {

// The paragraph every XML row starts its body with, before the damage.
inline constexpr char kBefore[] = "Before the damage.";

struct Row {
  std::string name;                     // short id, e.g. "zip-bomb"
  std::string what;                     // one line for the table
  std::string path;                     // the input made in the folder
  std::vector<std::string> extra_args;  // e.g. --max-xml-size=16M
  int exit_code = 1;                    // what pagesfilter must answer
  std::string message;       // a part of its message on standard error
  bool text_before = false;  // kBefore must be on standard output
  std::string absent;        // text that must not be on standard output
  std::string never_opened;  // a FIFO: opening it for reading would block
  // The host's and the filter's reliability rows: bounds of their own, the
  // name as messages show it, and limits set in the child before the run.
  long memory_bound_mib = 0;  // peak resident size; 0: the test's default
  int time_limit_seconds = 120;
  std::string shown_path;      // the path as messages show it; "": path
  long limit_address_mib = 0;  // RLIMIT_AS in the child, when not 0
  long limit_stack_mib = 0;    // RLIMIT_STACK in the child, when not 0
  std::string
      present;  // text that must be on standard output (e.g. after the damage)
};

// Makes every row's input under dir (which must exist) and answers the rows.
// big: also the rows whose inputs take long to make (the 100 MB attribute).
std::vector<Row> MakeRows(const std::string& dir, bool big = true);

// The zip bomb alone: a zip whose one member, index.xml, inflates to size
// bytes of XML that opens a paragraph and repeats text in it. honest: the
// headers tell the real size (ZIP64); otherwise they claim 8 MiB.
void WriteZipBomb(const std::string& path, uint64_t size, bool honest);

// The same text as a gzip file, for a bundle's index.xml.gz.
void WriteGzipBomb(const std::string& path, uint64_t size);

}  // namespace pages::hostile

#endif  // PAGES_TESTS_HOSTILE_HOSTILE_INPUTS_H
