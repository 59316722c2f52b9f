/*
 * Turns a failure's file path, reason and, when known, the sheet and last cell read into the
 * message shown to the user, keeping the bare reason as well.
 */
#include "workbook/workbook_error.h"

namespace lexitally::workbook {

namespace {

std::string describe(const std::string& path, const std::string& reason, const std::string& sheet,
                     const std::string& cell) {
  std::string where;
  // Example: "Cannot read "a.xls": it is damaged (sheet "S", after cell B7)." A cell without a
  // sheet is left out.
  if (!sheet.empty()) {
    where = " (sheet \"" + sheet + "\"" + (cell.empty() ? "" : ", after cell " + cell) + ")";
  }
  return "Cannot read \"" + path + "\": " + reason + where + ".";
}

}  // namespace

WorkbookError::WorkbookError(FailureKind kind, const std::string& path, const std::string& reason,
                             const std::string& sheet, const std::string& cell)
    : core::Failure(kind, describe(path, reason, sheet, cell), path, sheet, cell),
      reason_(reason) {}

}  // namespace lexitally::workbook
