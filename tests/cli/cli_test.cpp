#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "results/atomic_file.h"
#include "tests/cli/run_cli.h"
#include "tests/support/workbook_builder.h"
#include "workbook/cell_value.h"
#include "workbook/workbook_file.h"

namespace lexitally::cli {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::makeTempFolder();
    a = dir + "/a.xlsx";
    b = dir + "/sub/b.xlsx";
    fs::create_directories(dir + "/sub");
    testing::writeTextXlsx(a, {{"Apple pie", "apple"}, {"zebra"}});
    testing::writeTextXlsx(b, {{"apple"}, {"Banana banana"}});
  }
  std::string dir, a, b;
};

TEST_F(CliTest, FormatsOfBothCountModes) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--format", "tsv", a, b}, "pie\t1\nzebra\t1\nbanana\t2\napple\t3\n"},
      {{"--format=tsv", "--match-case", a, b},
       "Apple\t1\nBanana\t1\nbanana\t1\npie\t1\nzebra\t1\napple\t2\n"},
      {{"--format", "tsv", "--per-file", a, b},
       a + "\tpie\t1\n" + a + "\tzebra\t1\n" + a + "\tapple\t2\n" + b + "\tapple\t1\n" + b +
           "\tbanana\t2\n"},
      {{"--format", "text", a},
       "Results - Word Count: 4\tCount\t\r\npie                    \t1    \t\r\n"
       "zebra                  \t1    \t\r\napple                  \t2    \t\r\n"},
      {{"--format", "csv", a}, "Results - Word Count: 4,Count\r\npie,1\r\nzebra,1\r\napple,2\r\n"},
      {{"--format", "json", "--per-file", b},
       "[\n  {\"file\": \"" + b + "\", \"word\": \"apple\", \"count\": 1},\n  {\"file\": \"" + b +
           "\", \"word\": \"banana\", \"count\": 2}\n]\n"},
  };
  for (const auto& c : cases) {
    Result r = runCli(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.front();
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, FoldersAreWalkedForThePattern) {
  std::ofstream(dir + "/notes.txt") << "apple apple\n";
  std::ofstream(dir + "/sub/~lock.xlsx") << "junk";
  Result r = runCli({"--format", "tsv", "--per-file", dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(a + "\tapple\t2\n"), std::string::npos);
  EXPECT_NE(r.out.find(b + "\tapple\t1\n"), std::string::npos);
  EXPECT_EQ(r.out.find("notes.txt"), std::string::npos);
  EXPECT_EQ(r.out.find("~lock"), std::string::npos);

  r = runCli({"--format", "tsv", "--pattern", "*.TXT", dir});
  EXPECT_EQ(r.out, "apple\t2\n");
}

TEST_F(CliTest, UnreadableWorkbooksAreNamedAndTheOthersCounted) {
  std::string truncated = dir + "/truncated.xlsx";
  std::string content = readFile(a);
  std::ofstream(truncated, std::ios::binary) << content.substr(0, content.size() / 2);
  std::string empty = dir + "/empty.xlsx";
  std::ofstream(empty, std::ios::binary).flush();
  std::string encrypted = std::string(LEXITALLY_CORPUS_DIR) + "/excelize/encryptAES.xlsx";
  std::string missing = dir + "/missing.xlsx";
  // Damaged after its first row, which still counts.
  std::string broken = dir + "/broken.xlsx";
  testing::writeTextXlsx(broken, {{"early"}, {"late"}});
  testing::replaceInZipMember(broken, "xl/worksheets/sheet1.xml", "<v>1</v>", "<v>99</v>");

  Result r = runCli({"--format", "tsv", truncated, a, empty, encrypted, missing, broken});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "early\t1\npie\t1\nzebra\t1\napple\t2\n");
  for (const auto& [path, reason] :
       std::vector<std::pair<std::string, std::string>>{{broken, "shared string 99"},
                                                        {truncated, "truncated"},
                                                        {empty, "empty"},
                                                        {encrypted, "password-protected"},
                                                        {missing, "does not exist"}}) {
    EXPECT_NE(r.err.find("\"" + path + "\": "), std::string::npos) << path;
    EXPECT_NE(r.err.find(reason), std::string::npos) << reason;
  }
}

TEST_F(CliTest, OutputFileIsWrittenWholeOrNotAtAll) {
  std::string target = dir + "/out.csv";
  Result r = runCli({"--format", "csv", "-o", target, a});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readFile(target), "Results - Word Count: 4,Count\r\npie,1\r\nzebra,1\r\napple,2\r\n");

  r = runCli({"-o", dir + "/no/such/folder/out.txt", a});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot write"), std::string::npos);

  // A folder in the way: the run fails and leaves the folder as it was.
  fs::create_directories(dir + "/taken");
  r = runCli({"-o", dir + "/taken", a});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_directory(dir + "/taken"));
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".out", 0), std::string::npos)
        << "a temporary file was left behind";
  }
}

TEST_F(CliTest, DatabaseMethodUsesTheWorkingDatabase) {
  std::string data = dir + "/data";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  Result r = runCli({"--method", "database", "--format", "tsv", a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "pie\t1\nzebra\t1\nbanana\t2\napple\t3\n");
  EXPECT_TRUE(fs::exists(data + "/Tarnwell/Lexitally/dbData.mdb"));

  // A data folder that cannot be made: said clearly, and nothing is counted.
  std::ofstream(dir + "/blocked") << "a file where the folder should go";
  setenv("XDG_DATA_HOME", (dir + "/blocked").c_str(), 1);
  r = runCli({"--method", "database", a});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the database method cannot be used"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  unsetenv("XDG_DATA_HOME");
}

// The temporary files an output leaves beside its target, if any.
std::vector<std::string> temporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".out", 0) == 0) found.push_back(name);
  }
  return found;
}

// A stop that comes while the output is being written leaves the target as it was, in
// every format, and removes the temporary file; JSON on standard output is not begun.
TEST_F(CliTest, AStopWhileWritingLeavesTheTargetAsItWas) {
  for (const char* format : {"text", "csv", "tsv", "json", "xlsx"}) {
    SCOPED_TRACE(format);
    std::string target = dir + "/out." + format;
    std::ofstream(target) << "earlier";
    // Asked to stop the moment the temporary file stands beside the target.
    auto writing = [&] { return !temporaryFiles(dir).empty(); };
    std::ostringstream out, err;
    int status = run({"--format", format, "-o", target, a, b}, out, err, writing);
    EXPECT_EQ(status, kStopped) << err.str();
    EXPECT_EQ(readFile(target), "earlier");
    EXPECT_TRUE(temporaryFiles(dir).empty());
  }

  // The last question comes while the last row is written: of a count, and of a merge.
  std::string part = dir + "/part.tsv";
  std::ostringstream none;
  ASSERT_EQ(run({"--format", "tsv", "-o", part, a, b}, none, none), 0) << none.str();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--format", "json", a, b},
                                               {"--merge", "--format", "json", part}}) {
    SCOPED_TRACE(args[0]);
    int asked = 0;
    std::ostringstream whole, err;
    ASSERT_EQ(run(args, whole, err, [&] { return ++asked, false; }), 0);
    int limit = asked;
    asked = 0;
    std::ostringstream out;
    EXPECT_EQ(run(args, out, err, [&] { return ++asked >= limit; }), kStopped);
    EXPECT_EQ(out.str(), "");
  }
}

// The program itself: SIGINT and SIGTERM stop a long run, with the status of the signal;
// the target stays as it was, no temporary file is left, and the working database holds
// no words.
TEST_F(CliTest, SignalsStopTheRunAndLeaveEverythingAsItWas) {
  std::vector<std::vector<std::string>> cells(20000, {"many words in a row", "and more"});
  std::string big = dir + "/big.xlsx";
  testing::writeTextXlsx(big, cells);
  std::string data = dir + "/data";
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::string target = dir + "/out.json";
    std::ofstream(target) << "earlier";
    std::vector<std::string> args = {LEXITALLY_CLI, "--method", "database", "--format",
                                     "json",        "-o",       target};
    for (int i = 0; i < 400; ++i)
      args.push_back(big);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (auto& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Well into the run: reading the workbooks takes seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(child, signal);
    int status = 0;
    auto sent = std::chrono::steady_clock::now();
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(20)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the run did not stop";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(readFile(target), "earlier");
    EXPECT_TRUE(temporaryFiles(dir).empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data + "/Tarnwell/Lexitally/dbData.mdb").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM tbWords", -1, &query, nullptr);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(query, 0), 0);
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
}

TEST_F(CliTest, XlsxNeedsAnOutputFile) {
  std::string input = dir + "/in.xlsx";
  testing::writeTextXlsx(input, {{"Apple pie", "apple"}});
  std::ostringstream out, err;
  EXPECT_EQ(run({"--format", "xlsx", input}, out, err), 2);
  EXPECT_NE(err.str().find("--format xlsx needs -o FILE"), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");

  std::string target = dir + "/out.xlsx";
  EXPECT_EQ(run({"--format=xlsx", "-o", target, input}, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "");
  // Every stored cell: row, column, and whether it is a number, with its text.
  struct Collect : workbook::CellVisitor {
    std::vector<std::string> cells;
    void cell(std::uint32_t row, std::uint32_t column, const workbook::CellValue& v) override {
      cells.push_back(std::to_string(row + 1) + "," + std::to_string(column + 1) +
                      (v.type == workbook::ValueType::Number ? " number " : " text ") +
                      workbook::textForm(v));
    }
  } collect;
  workbook::openWorkbookFile(target)->readCells(collect);
  EXPECT_EQ(collect.cells, (std::vector<std::string>{
                               "1,1 text Results - Word Count: 3", "1,2 text Count", "2,1 text pie",
                               "2,2 number 1", "3,1 text apple", "3,2 number 2"}));
}

// Standard output that cannot take the results (here a full device) is a failed run with
// the reason, as for any tool that writes there; not a silent success.
TEST_F(CliTest, AFailedWriteToStandardOutputIsAnError) {
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--format", "tsv", a}, {"--format", "json", a}, {"--help"}}) {
    results::FileDescriptorBuffer buffer(full);
    std::ostream out(&buffer);
    std::ostringstream err;
    EXPECT_EQ(run(args, out, err), 1) << args[0];
    EXPECT_EQ(err.str(), "lexitally-cli: write error: No space left on device\n");
  }
  ::close(full);
}

// A file name is any text: one that holds a line break cannot forge a second line of the
// report, and one failure stays one line.
TEST_F(CliTest, EachFailureIsOneLineWhateverTheFileName) {
  std::string forged = dir + "/x.xlsx\nlexitally-cli: all files read fine.xlsx";
  Result r = runCli({"--format", "tsv", forged, a});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("x.xlsx\\nlexitally-cli: all files read fine.xlsx"), std::string::npos)
      << r.err;

  r = runCli({"-o", dir + "/no/such\rfolder/out.txt", a});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("no/such\\rfolder"), std::string::npos) << r.err;
}

// Rows written to the standard output as they come are escaped as the rows written at the
// end are: a file name with a tab or a line break stays one field of one line.
TEST_F(CliTest, RowsWrittenAsTheyComeStayOneLineWhateverTheFileName) {
  std::string odd = dir + "/tab\there\nand there.xlsx";
  fs::copy_file(b, odd);
  std::string escaped = dir + "/tab\\there\\nand there.xlsx";
  Result streamed = runCli({"--format", "tsv", "--per-file", odd});
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_EQ(streamed.out, escaped + "\tapple\t1\n" + escaped + "\tbanana\t2\n");
  std::string kept = dir + "/kept.tsv";
  EXPECT_EQ(runCli({"--format", "tsv", "--per-file", "-o", kept, odd}).status, 0);
  EXPECT_EQ(readFile(kept), streamed.out);
}

// --sort, --top, --min-count and --stop-words narrow what is written; the caption keeps the
// run's total.
TEST_F(CliTest, NarrowingOptions) {
  std::string c = dir + "/c.xlsx";
  testing::writeTextXlsx(c, {{"the cat and the dog"}, {"The cat, the owl"}});
  std::string words = dir + "/words.txt";
  std::ofstream(words) << "  CAT \r\n\n\towl\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: a usage error
  };
  const Case cases[] = {
      {{c}, "and\t1\ndog\t1\nowl\t1\ncat\t2\nthe\t4\n"},
      {{"--sort", "desc", c}, "the\t4\ncat\t2\nand\t1\ndog\t1\nowl\t1\n"},
      {{"--sort=asc", "--top", "3", c}, "and\t1\ncat\t2\nthe\t4\n"},
      {{"--sort", "desc", "--top=2", c}, "the\t4\ncat\t2\n"},
      {{"--min-count", "2", c}, "cat\t2\nthe\t4\n"},
      {{"--stop-words", "english", c}, "dog\t1\nowl\t1\ncat\t2\n"},
      {{"--stop-words", words, "--min-count", "1", c}, "and\t1\ndog\t1\nthe\t4\n"},
      {{"--per-file", "--sort", "desc", "--top", "1", a, c}, a + "\tapple\t2\n" + c + "\tthe\t4\n"},
      {{"--per-file", "--top", "2", "--stop-words", "english", a, b},
       a + "\tpie\t1\n" + a + "\tapple\t2\n" + b + "\tapple\t1\n" + b + "\tbanana\t2\n"},
      {{"--format", "csv", "--top", "1", c}, "Results - Word Count: 9,Count\r\nthe,4\r\n"},
      {{"--sort", "up", c}, ""},
      {{"--top", "0", c}, ""},
      {{"--top", "-1", c}, ""},
      {{"--min-count", "many", c}, ""},
      {{"--stop-words", dir + "/missing.txt", c}, ""},
      {{"--stop-words", dir, c}, ""},
  };
  for (const auto& k : cases) {
    std::vector<std::string> args = k.args;
    if (k.args[0] != "--format") args.insert(args.begin(), {"--format", "tsv"});
    Result r = runCli(args);
    std::string label;
    for (const std::string& arg : k.args)
      label += arg + " ";
    if (k.out.empty()) {
      EXPECT_EQ(r.status, 2) << label;
      EXPECT_NE(r.err.find("lexitally-cli: "), std::string::npos) << label;
    } else {
      EXPECT_EQ(r.status, 0) << label << r.err;
      EXPECT_EQ(r.out, k.out) << label;
    }
  }
  // A list of words larger than any list is refused before it is held.
  std::string huge = dir + "/huge.txt";
  std::ofstream(huge).close();
  fs::resize_file(huge, 64u << 20);
  Result r = runCli({"--stop-words", huge, c});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("larger than"), std::string::npos) << r.err;
}

// The binary and the XML form of one workbook give the same counts, in both count modes,
// both methods and with or without letter case.
TEST_F(CliTest, BinaryWorkbooksCountLikeTheirXmlTwins) {
  std::string data = dir + "/data";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::vector<std::vector<std::string>> options = {
      {}, {"--per-file"}, {"--match-case"}, {"--per-file", "--match-case"}};
  for (const char* name : {"any_sheets", "issues"}) {
    std::string base = std::string(LEXITALLY_CORPUS_DIR) + "/calamine/" + name;
    for (const char* method : {"memory", "database"}) {
      for (const auto& extra : options) {
        auto count = [&](const std::string& path) {
          std::vector<std::string> args = {"--method", method, "--format", "tsv"};
          args.insert(args.end(), extra.begin(), extra.end());
          args.push_back(path);
          Result r = runCli(args);
          EXPECT_EQ(r.status, 0) << r.err;
          // Per-file rows name the file: the twins differ only there.
          for (std::size_t at; (at = r.out.find(path)) != std::string::npos;)
            r.out.replace(at, path.size(), "FILE");
          return r.out;
        };
        std::string binary = count(base + ".xlsb");
        EXPECT_FALSE(binary.empty()) << name;
        EXPECT_EQ(binary, count(base + ".xlsx")) << name << " " << method << " " << extra.size();
      }
    }
  }
  unsetenv("XDG_DATA_HOME");
}

TEST(CliUsage, MistakesGiveStatusTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"--format", "xml", "x"},
                                                                {"--frobnicate", "x"},
                                                                {"--method", "magic", "x"},
                                                                {"-o"}}) {
    Result r = runCli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("lexitally-cli: "), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  Result help = runCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: lexitally-cli"), std::string::npos);
  // Every output format is named, from the one table of formats.
  EXPECT_NE(help.out.find("  --format text|csv|tsv|json|xlsx\n"), std::string::npos);
  EXPECT_NE(help.out.find("xlsx: a workbook"), std::string::npos);
}

}  // namespace
}  // namespace lexitally::cli
