#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workbook/workbook_file.h"

// What the fuzz targets share: a file that holds the current input (the readers take a
// path), a reading of a whole workbook that checks what the readers promise, and zip
// packages built in memory around a mutated part.
namespace lexitally::fuzz {

// A file in memory-backed storage (/dev/shm when there is one), rewritten for every input.
// The folder holding it belongs to the process and is removed when the process ends.
class InputFile {
 public:
  explicit InputFile(const std::string& name);
  void write(const void* data, std::size_t size);
  void write(std::string_view data) { write(data.data(), data.size()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The promises a reader keeps beyond failing cleanly.
struct Promises {
  // Cells lie inside 1,048,576 rows by 16,384 columns.
  bool grid = true;
  // Cells come row by row, left to right. A sheet that stores a row again after later
  // rows were handed on (possible in OOXML and BIFF, never in OpenDocument or text) gets
  // the returning cells after those rows: the row assembler holds one row, not a sheet.
  bool order = true;
};

// Opens the file as a workbook and reads every cell, taking each value's text form.
// Returns when the workbook was read or failed with a WorkbookError that names the file;
// anything else (another exception, a broken promise) aborts, which the fuzzer reports.
// Besides `promises`, it checks that dates lie in the calendar, that text is valid while
// it is handed on, and that shared strings stay valid until the workbook is closed.
void readWorkbook(const std::string& path, Promises promises = {});

// The same for a workbook opened by `open` (a back end called directly), which may fail
// with a FormatError or a std::system_error as well.
void readOpened(const std::function<std::unique_ptr<workbook::WorkbookFile>()>& open,
                Promises promises = {});

// A zip archive holding the members (name, content), deflated, as bytes.
std::string buildZip(const std::vector<std::pair<std::string, std::string_view>>& members);

// Cuts `data` at every `separator`, giving at least one piece.
std::vector<std::string_view> splitInput(std::string_view data, std::string_view separator);

// Ends the process with a message on stderr: a broken promise found by a fuzz target.
[[noreturn]] void brokenPromise(const std::string& what);

}  // namespace lexitally::fuzz
