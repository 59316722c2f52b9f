#include "workbook/backends.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {

std::unique_ptr<WorkbookFile> openOds(std::unique_ptr<ZipArchive>) {
  throw FormatError(FailureKind::Unsupported, "OpenDocument spreadsheets are not read yet");
}

}  // namespace lexitally::workbook
