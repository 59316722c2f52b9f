#include "workbook/backends.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {

std::unique_ptr<WorkbookFile> openOoxml(std::unique_ptr<ZipArchive>) {
  throw FormatError(FailureKind::Unsupported, "OOXML workbooks are not read yet");
}

}  // namespace lexitally::workbook
