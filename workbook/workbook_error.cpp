#include "workbook/workbook_error.h"

namespace lexitally::workbook {

WorkbookError::WorkbookError(FailureKind kind, const std::string& path, const std::string& reason)
    : std::runtime_error("Cannot read \"" + path + "\": " + reason + "."),
      kind_(kind),
      path_(path),
      reason_(reason) {}

}  // namespace lexitally::workbook
