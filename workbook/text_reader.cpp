#include "workbook/backends.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {

std::unique_ptr<WorkbookFile> openDelimitedText(const std::string&, char) {
  throw FormatError(FailureKind::Unsupported, "text files are not read yet");
}

}  // namespace lexitally::workbook
