#pragma once

#include <string>
#include <variant>
#include <vector>

// Writes small real .xlsx workbooks for tests, through libxlsxwriter.
namespace lexitally::testing {

struct DateCell {
  double serial;  // a date serial number, shown with a date format
};
struct FormulaCell {
  std::string formula;
  double cachedResult;
};
struct ErrorFormulaCell {
  std::string formula;  // a formula whose cached result is an error
};
using Cell = std::variant<std::monostate, std::string, double, bool, DateCell, FormulaCell,
                          ErrorFormulaCell>;
using Row = std::vector<Cell>;

struct Sheet {
  std::string name;
  std::vector<Row> rows;
  bool hidden = false;
};

// Writes the sheets to `path`; throws std::runtime_error on failure.
void writeXlsx(const std::string& path, const std::vector<Sheet>& sheets);

// Replaces the first occurrence of `from` in one member of a zip file by `to`, to damage
// or alter a real workbook in one place. Throws std::runtime_error on failure.
void replaceInZipMember(const std::string& zipPath, const std::string& member,
                        const std::string& from, const std::string& to);

// A workbook of one sheet whose cells are all texts.
void writeTextXlsx(const std::string& path, const std::vector<std::vector<std::string>>& rows);

// A fresh empty folder below the system's temporary folder, removed when the test
// program ends.
std::string makeTempFolder();

}  // namespace lexitally::testing
