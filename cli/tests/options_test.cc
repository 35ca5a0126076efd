/*
 * Checks the command line parser from the arguments to the finished options or the exact error
 * text, along with the number parser and the help text. Parse turns a list of strings into argc
 * and argv. The tests look at the action first, since it decides whether the options or the error
 * text are the answer.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pages::cli {
namespace {

// argv points into the strings of args, which is taken by value and so outlives the ParseArguments
// call. No null pointer closes argv, so the parser has to stop at argc.
ParsedArguments Parse(std::vector<std::string> args) {
  std::vector<const char*> argv = {"pagesfilter"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseArguments, TakesOptionsAndPathsInAnyOrder) {
  const ParsedArguments p =
      Parse({"a.pages", "--json", "-j3", "--output=out.json", "--ghost",
             "--document-order", "--files-from", "list", "-0", "-q", "-",
             "--max-xml-size", "2K", "--library", "lib.so", "--no-progress",
             "--", "-b.pages"});
  ASSERT_EQ(p.action, ParsedArguments::Action::kRun) << p.error;
  const Options& o = p.options;
  EXPECT_EQ(o.format, host::OutputFormat::kJson);
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.output_file, "out.json");
  EXPECT_TRUE(o.show_ghost);
  EXPECT_TRUE(o.document_order);
  EXPECT_TRUE(o.null_separated);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.max_xml_size, 2048u);
  EXPECT_EQ(o.library, "lib.so");
  EXPECT_EQ(o.progress, Choice::kOff);
  // A list named by --files-from is an input in its own place among the paths, so the order of the
  // command line is kept. The count is asserted because the lines below index up to 3.
  ASSERT_EQ(o.inputs.size(), 4u);
  EXPECT_EQ(o.inputs[0].kind, InputArgument::Kind::kPath);
  EXPECT_EQ(o.inputs[0].value, "a.pages");
  EXPECT_EQ(o.inputs[1].kind, InputArgument::Kind::kList);
  EXPECT_EQ(o.inputs[1].value, "list");
  EXPECT_EQ(o.inputs[2].kind, InputArgument::Kind::kStandardInput);
  // After "--" a name that starts with '-' is a path.
  EXPECT_EQ(o.inputs[3].kind, InputArgument::Kind::kPath);
  EXPECT_EQ(o.inputs[3].value, "-b.pages");
}

TEST(ParseArguments, HelpAndVersionStopTheParsingWhereTheyStand) {
  EXPECT_EQ(Parse({"-h", "--no-such"}).action, ParsedArguments::Action::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, ParsedArguments::Action::kVersion);
  // An error before them is the answer.
  EXPECT_EQ(Parse({"--no-such", "--help"}).action,
            ParsedArguments::Action::kUsageError);
}

TEST(ParseArguments, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Where standard input is asked for twice, the text depends on which request came second, a '-'
  // or a --files-from with '-'. The '-1' after -j is taken as its value, not as an option, and so
  // fails as a number.
  const Case cases[] = {
      {{}, "no document given"},
      {{"--json", "--html", "a"},
       "--html cannot be combined with another output mode"},
      {{"-", "-"},
       "standard input can be read only once ('-' given twice, or with --files-from -)"},
      {{"--files-from", "-", "-"},
       "standard input can be read only once ('-' given twice, or with --files-from -)"},
      {{"-", "--files-from=-"},
       "standard input can be read only once (--files-from - given twice, or with '-')"},
      {{"-j", "x", "a"},
       "-j needs a number of jobs (0 for the cores), not 'x'"},
      {{"-j", "-1", "a"},
       "-j needs a number of jobs (0 for the cores), not '-1'"},
      {{"--max-xml-size", "0", "a"},
       "--max-xml-size needs a positive number of bytes, not '0'"},
      {{"--max-xml-size", "5T", "a"},
       "--max-xml-size needs a positive number of bytes, not '5T'"},
      {{"--json=yes", "a"}, "--json takes no value"},
      {{"a", "--output"}, "--output needs a value"},
      {{"-o", "", "a"}, "-o needs a file"},
      {{"--files-from="}, "--files-from needs a file"},
      {{"-o", "x", "--output-dir", "d", "a"},
       "--output and --output-dir cannot be combined"},
      {{"--bogus", "a"}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    const ParsedArguments p = Parse(c.args);
    EXPECT_EQ(p.action, ParsedArguments::Action::kUsageError) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(ParseArguments, TheSameFormatTwiceIsNoConflict) {
  const ParsedArguments p = Parse({"--html", "--html", "a"});
  ASSERT_EQ(p.action, ParsedArguments::Action::kRun) << p.error;
  EXPECT_EQ(p.options.format, host::OutputFormat::kHtml);
}

TEST(ParseCount, TakesSuffixesAndRefusesWhatOverflows) {
  unsigned long long n = 0;
  ASSERT_TRUE(ParseCount("3M", UINT64_MAX, &n));
  EXPECT_EQ(n, 3ull << 20);
  ASSERT_TRUE(ParseCount("1g", UINT64_MAX, &n));
  EXPECT_EQ(n, 1ull << 30);
  EXPECT_FALSE(ParseCount("+1", UINT64_MAX, &n));
  EXPECT_FALSE(ParseCount("", UINT64_MAX, &n));
  EXPECT_FALSE(ParseCount("1KB", UINT64_MAX, &n));
  // 2K is 2048, one more than the limit given here.
  EXPECT_FALSE(ParseCount("2K", 2047, &n));
  // The digits alone are 2^64 - 1 and fit, but G multiplies them by 2^30. An unchecked product
  // would wrap to 2^64 - 2^30, which is under the limit and would pass.
  EXPECT_FALSE(ParseCount("18446744073709551615G", UINT64_MAX, &n));
}

TEST(HelpText, NamesTheCoresAndTheSearch) {
  const std::string help = HelpText(6, "  1. --library PATH\n");
  // The pieces searched for contain line breaks, so a change to how the help text wraps fails here
  // too.
  EXPECT_NE(help.find("(default and 0: 6, the\n"), std::string::npos);
  EXPECT_NE(help.find("at most 24)"), std::string::npos);
  EXPECT_NE(
      help.find("The filter library is the first of:\n  1. --library PATH\n\n"),
      std::string::npos);
}

}  // namespace
}  // namespace pages::cli
