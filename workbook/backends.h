#pragma once

#include <memory>
#include <string>

#include "workbook/workbook_file.h"
#include "workbook/zip_archive.h"

// The format back ends behind openWorkbookFile. Each throws FormatError (or
// std::system_error for I/O) when the file cannot be read; openWorkbookFile names the file.
namespace lexitally::workbook {

// Office Open XML (.xlsx .xlsm .xltx .xltm), transitional and strict.
std::unique_ptr<WorkbookFile> openOoxml(std::unique_ptr<ZipArchive> zip);
// Binary workbook (.xlsb): an Office Open XML package of record parts.
std::unique_ptr<WorkbookFile> openXlsb(std::unique_ptr<ZipArchive> zip);
// Whether the package's main document is a binary workbook part.
bool isBinaryWorkbook(const ZipArchive& zip);
// OpenDocument spreadsheet (.ods .ots).
std::unique_ptr<WorkbookFile> openOds(std::unique_ptr<ZipArchive> zip);
// Legacy binary workbook in an OLE2 compound file (.xls .xlt).
std::unique_ptr<WorkbookFile> openXls(const std::string& path);
// Legacy binary workbook written as a bare BIFF stream without a compound file (BIFF2-4).
std::unique_ptr<WorkbookFile> openBareBiff(const std::string& path);
// Delimited text, opened the way a spreadsheet application opens it: split at
// `delimiter`, quoted fields, numbers and TRUE/FALSE recognised.
std::unique_ptr<WorkbookFile> openDelimitedText(const std::string& path, char delimiter);

}  // namespace lexitally::workbook
