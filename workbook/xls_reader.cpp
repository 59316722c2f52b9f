#include "workbook/backends.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {

std::unique_ptr<WorkbookFile> openXls(const std::string&) {
  throw FormatError(FailureKind::Unsupported, "legacy binary workbooks are not read yet");
}

std::unique_ptr<WorkbookFile> openBareBiff(const std::string&) {
  throw FormatError(FailureKind::Unsupported, "legacy binary workbooks are not read yet");
}

}  // namespace lexitally::workbook
