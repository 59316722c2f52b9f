/*
 * Drives the command line through runCli to check how inputs are gathered and how result files
 * merge. The first test builds a temporary folder tree and runs a table of cases, each prefixed
 * with "--format tsv" except --version, comparing the status, the whole standard output and a
 * fragment of standard error. The second test writes five workbooks and counts them in two halves
 * into TSV part files. It then requires that merging the parts prints exactly what one run over
 * all five prints, for six option sets and four formats.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "tests/cli/run_cli.h"
#include "tests/support/workbook_builder.h"

namespace lexitally::cli {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the text byte for byte, so list files and CSV inputs hold exactly the
// separators the cases expect.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(CliOptions, FoldersListsAndVersion) {
  const std::string dir = testing::makeTempFolder();
  const std::string outside = testing::makeTempFolder();
  testing::writeTextXlsx(dir + "/a.xlsx", {{"apple"}});
  writeText(dir + "/B.CSV", "banana\n");
  writeText(dir + "/notes.txt", "note\n");
  // The name starts with ".~lock." and still matches "*.xl*", so the pattern case expects it named
  // as skipped on standard error and left out of the counts.
  writeText(dir + "/.~lock.a.xlsx#", ",someone,host,01.01.2026 10:00,file:///home/someone;\n");
  writeText(outside + "/c.csv", "cherry\n");
  // A link to a folder outside dir: its c.csv, and so "cherry", shows up only in the cases that
  // pass --follow or -L.
  fs::create_directory_symlink(outside, dir + "/linked");
  const std::string list = outside + "/list.txt";
  // A blank line sits between the two paths, and notes.txt is listed even though folders never
  // yield plain text; the list case expects both the apple and the note counted, and nothing from
  // the blank line.
  writeText(list, dir + "/a.xlsx\n\n" + dir + "/notes.txt\n");

  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
    int status;
    std::string out;
    std::string err;  // a part of what stderr says
  };
  // In the "--files-from=-" case the list names B.CSV and then dir, which yields B.CSV again, so
  // banana counts 2. An empty list on standard input is a successful run that prints nothing.
  const Case cases[] = {
      // Every readable format is taken from folders, whatever the letter case of its
      // extension; plain text is not. A lock file that matches is named, not counted.
      {{dir}, "", 0, "apple\t1\nbanana\t1\n", ""},
      {{"--pattern", "*.xl*", dir}, "", 0, "apple\t1\n", dir + "/.~lock.a.xlsx#: skipped"},
      {{"--pattern", "*.txt", dir}, "", 0, "note\t1\n", ""},
      {{"--pattern", "*.TXT", "--pattern", "*.xlsx", dir}, "", 0, "apple\t1\nnote\t1\n", ""},
      {{"--follow", dir}, "", 0, "apple\t1\nbanana\t1\ncherry\t1\n", ""},
      {{"-L", "--pattern=*.csv", dir}, "", 0, "banana\t1\ncherry\t1\n", ""},
      // A listed path is taken as a path argument is: a file whatever its name.
      {{"--files-from", list}, "", 0, "apple\t1\nnote\t1\n", ""},
      {{"--files-from", "-", "--null"},
       dir + "/B.CSV" + '\0' + dir + "/a.xlsx" + '\0',
       0,
       "apple\t1\nbanana\t1\n",
       ""},
      {{"--files-from=-"}, dir + "/B.CSV\n" + dir + "\n", 0, "apple\t1\nbanana\t2\n", ""},
      {{"--files-from", "-"}, "", 0, "", ""},
      {{"--files-from", dir + "/no-list"}, "", 2, "", "cannot read the list"},
      {{"--null", dir}, "", 2, "", "--null needs --files-from"},
      {{"--pattern", "", dir}, "", 2, "", "--pattern needs a value"},
      {{"--merge"}, "", 2, "", "no results to merge"},
      {{"--merge", list}, "", 2, "", list + ":1: not a result row"},
      {{"--version"}, "", 0, std::string("lexitally-cli ") + LEXITALLY_VERSION + "\n", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The version case runs without the prepended format options, so its expected output is the
    // version line alone.
    if (args.front() != "--version") args.insert(args.begin(), {"--format", "tsv"});
    Result r = runCli(args, c.input);
    // The first argument, plus the second when there is one, labels each failure message so the
    // failing case can be found in the table.
    std::string what = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    // Most cases give an empty fragment; find("") returns 0, so those cases accept any standard
    // error.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
  }
  fs::remove_all(dir);
  fs::remove_all(outside);
}

// Two halves of a set of workbooks counted apart and merged print what one run over the
// whole set prints, byte for byte.
TEST(CliMerge, HalvesMergedEqualOneRunOverTheWhole) {
  const std::string dir = testing::makeTempFolder();
  // Points the database modes' working data under the temporary folder; it is unset again at the
  // end of the test.
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  // The books mix letter case, repeats and digits, so the combined, per-file and case-matching
  // counts each differ from one another.
  const std::vector<std::vector<std::vector<std::string>>> books = {
      {{"Apple pie", "apple"}, {"zebra"}},      {{"apple banana", "Banana"}, {"cherry 42"}},
      {{"Zebra zebra", "apple"}, {"pie"}},      {{"nothing but 12 34"}},
      {{"banana", "APPLE"}, {"cherry cherry"}},
  };
  std::vector<std::string> files;
  for (std::size_t i = 0; i < books.size(); ++i) {
    files.push_back(dir + "/book" + std::to_string(i) + ".xlsx");
    testing::writeTextXlsx(files.back(), books[i]);
  }
  // The first two books and the last three are counted apart, each into its own part file.
  const std::vector<std::string> first(files.begin(), files.begin() + 2);
  const std::vector<std::string> second(files.begin() + 2, files.end());

  struct Mode {
    std::vector<std::string> options;
  };
  const Mode modes[] = {
      {{}},
      {{"--per-file"}},
      {{"--match-case"}},
      {{"--per-file", "--match-case"}},
      {{"--method", "database"}},
      {{"--method", "database", "--per-file"}},
  };
  for (const Mode& mode : modes) {
    auto with = [&](std::vector<std::string> args, const std::vector<std::string>& paths) {
      args.insert(args.begin(), mode.options.begin(), mode.options.end());
      args.insert(args.end(), paths.begin(), paths.end());
      return runCli(args);
    };
    std::string label;
    for (const std::string& option : mode.options)
      label += option + " ";
    Result part1 = with({"--format", "tsv", "-o", dir + "/part1.tsv"}, first);
    Result part2 = with({"--format", "tsv", "-o", dir + "/part2.tsv"}, second);
    // Both part files must have been written before any merge of them is compared.
    ASSERT_EQ(part1.status + part2.status, 0) << label << part1.err << part2.err;
    for (const char* format : {"tsv", "text", "csv", "json"}) {
      Result whole = with({"--format", format}, files);
      // The merge is given the same mode options as the whole run, so a per-file mode merges
      // per-file parts.
      Result merged =
          with({"--merge", "--format", format}, {dir + "/part1.tsv", dir + "/part2.tsv"});
      EXPECT_EQ(merged.status, 0) << label << format << merged.err;
      EXPECT_EQ(merged.out, whole.out) << label << format;
    }
  }

  // A part counted with --match-case cannot be summed with parts counted without.
  runCli({"--format", "tsv", "-o", dir + "/plain.tsv", files[0]});
  runCli({"--format", "tsv", "--match-case", "-o", dir + "/cased.tsv", files[0]});
  Result mixed = runCli({"--merge", dir + "/plain.tsv", dir + "/cased.tsv"});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find(dir + "/cased.tsv:1: "), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("--match-case"), std::string::npos) << mixed.err;
  // Per-file rows given to a combined merge, and the other way round.
  runCli({"--format", "tsv", "--per-file", "-o", dir + "/files.tsv", files[0]});
  // Per-file rows given to a combined merge are refused, and so are combined rows given to a
  // per-file merge.
  EXPECT_EQ(runCli({"--merge", dir + "/files.tsv"}).status, 2);
  EXPECT_EQ(runCli({"--merge", "--per-file", dir + "/plain.tsv"}).status, 2);
  unsetenv("XDG_DATA_HOME");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lexitally::cli
