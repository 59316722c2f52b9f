#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "workbook/cell_value.h"
#include "workbook/workbook_file.h"

// What the program asks of a spreadsheet application: a fresh instance per workbook, its
// collection of open workbooks, and quitting it. Here the application is our own set of
// workbook readers; tests put their own application behind the same interface.
namespace lexitally::workbook {

class Workbooks {
 public:
  virtual ~Workbooks() = default;
  // Open with the path alone, positionally.
  virtual void Open(const std::string& path) = 0;
  // Open with the named arguments Filename and Editable = True (a template opened itself,
  // not as a new workbook based on it).
  virtual void OpenEditable(const std::string& filename) = 0;
  virtual int count() const = 0;
  // The workbook at a 1-based index; throws std::out_of_range when there is none.
  virtual WorkbookFile& item(int index) = 0;
};

class SpreadsheetApplication {
 public:
  virtual ~SpreadsheetApplication() = default;
  virtual Workbooks& workbooks() = 0;
  virtual void Quit() = 0;
};

// Creates application instances. createInstance throws when no instance can be made.
class SpreadsheetProvider {
 public:
  virtual ~SpreadsheetProvider() = default;
  virtual std::unique_ptr<SpreadsheetApplication> createInstance() = 0;
  // True when instances may be created and read on several threads at the same time.
  virtual bool readsConcurrently() const { return false; }
};

// The compiled-in readers; creating an instance always succeeds.
std::shared_ptr<SpreadsheetProvider> makeFileReaderProvider();

// Creates a new instance and opens the path in it. A path whose last three characters
// are exactly "xlt" (letter case counts) is opened with Editable = True. Failures pass to
// the caller.
std::unique_ptr<SpreadsheetApplication> OpenWorkbook(SpreadsheetProvider& provider,
                                                     const std::string& path);

// The workbook handle: the last workbook of the instance, the one just opened.
WorkbookFile& SelectWorkbook(SpreadsheetApplication& application);

// Receives the kept values of a workbook, in reading order.
class ValueSink {
 public:
  virtual ~ValueSink() = default;
  virtual void value(const CellValue& value) = 0;
  // The same value at `times` positions, as a block of repeated cells gives it. The
  // default hands it on that many times.
  virtual void values(const CellValue& value, std::uint64_t times) {
    for (std::uint64_t i = 0; i < times; ++i)
      this->value(value);
  }
  // Told before the first value which workbook the values come from: a value's shared string
  // (see CellValue::sharedIndex) can be found there again while it is open.
  virtual void readingFrom(const WorkbookFile& /*workbook*/) {}
};

inline constexpr const char* kExtractDataProcedure = "ExcelExtract.ExtractData";
// The step of ExtractData that reads the cells: the one its reports name.
inline constexpr int kExtractDataCellStep = 104;

// Hands every used cell of every worksheet to the sink, worksheets in tab order and cells
// row by row, skipping error values and values whose text form is empty. Throws
// core::Failure at step kExtractDataCellStep when the workbook turns out to be damaged on
// the way, with the file, sheet and cell of the WorkbookError that said so.
void ExtractData(WorkbookFile& workbook, ValueSink& sink);

// The values as a list, for tests and small tools. Text is copied.
struct OwnedValue {
  ValueType type;
  double number;
  std::string text;
};
std::vector<OwnedValue> ExtractValueList(WorkbookFile& workbook);

}  // namespace lexitally::workbook
