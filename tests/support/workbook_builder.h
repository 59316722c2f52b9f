#pragma once

#include <string>
#include <utility>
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
using Cell = std::variant<std::monostate, std::string, double, bool, DateCell, FormulaCell>;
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

// Writes a zip file holding the given members (name, content), deflated.
void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& members);

// A minimal .xlsx whose one worksheet is `sheetData` (the XML inside <sheetData>), with
// optional shared strings (the XML inside <sst>) and styles (the XML inside <styleSheet>).
void writeMinimalXlsx(const std::string& path, const std::string& sheetData,
                      const std::string& sharedStrings = "", const std::string& styles = "");

// A fresh empty folder below the system's temporary folder, removed when the test
// program ends.
std::string makeTempFolder();

}  // namespace lexitally::testing
