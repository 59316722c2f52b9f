#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::workbook {
namespace {

class Count : public CellVisitor {
 public:
  void cell(std::uint32_t, std::uint32_t, const CellValue&) override { ++cells; }
  std::size_t cells = 0;
};

// Every workbook other software wrote either gives its values or fails with a reason
// that names it; none may crash the reader or hang it.
TEST(Corpus, EveryFileReadsOrFailsWithAReason) {
  namespace fs = std::filesystem;
  fs::path root(LEXITALLY_CORPUS_DIR);
  if (!fs::exists(root)) GTEST_SKIP() << "no corpus at " << root;
  std::map<std::string, std::pair<FailureKind, std::string>> failures;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (name == "LICENSE" || name.ends_with(".md") || name.ends_with(".tsv")) continue;
    ++files;
    std::string path = entry.path().string();
    try {
      Count count;
      openWorkbookFile(path)->readCells(count);
    } catch (const WorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_FALSE(e.reason().empty());
      failures[fs::relative(entry.path(), root).string()] = {e.kind(), e.reason()};
    }
  }
  EXPECT_GT(files, 150u);
  // The files that cannot be read, each for a reason a user can act on.
  const std::map<std::string, FailureKind> expected = {
      {"calamine/issue_385.xls", FailureKind::PasswordProtected},
      {"calamine/pass_protected.xlsb", FailureKind::PasswordProtected},
      {"calamine/pass_protected.xlsx", FailureKind::PasswordProtected},
      {"calamine/pass_protected.ods", FailureKind::PasswordProtected},
      {"roo/encrypted-letmein.ods", FailureKind::PasswordProtected},
      {"excelize/encryptAES.xlsx", FailureKind::PasswordProtected},
      {"excelize/encryptSHA1.xlsx", FailureKind::PasswordProtected},
      {"excelize/encryptSHA512.xlsx", FailureKind::PasswordProtected},
      {"phpspreadsheet/tests/data/Reader/XLS/pwtest.xls", FailureKind::PasswordProtected},
  };
  for (const auto& [file, kind] : expected) {
    auto found = failures.find(file);
    ASSERT_NE(found, failures.end()) << file << " was read";
    EXPECT_EQ(found->second.first, kind) << file;
  }
  // Binary workbooks are read like any other, unless a password protects them.
  for (const auto& [file, failure] : failures) {
    if (file.ends_with(".xlsb")) {
      EXPECT_EQ(failure.first, FailureKind::PasswordProtected) << file;
    }
  }
  for (const auto& [file, failure] : failures) {
    std::cout << "  cannot read " << file << ": " << failure.second << "\n";
  }
}

}  // namespace
}  // namespace lexitally::workbook
