/*
 * Implements the application interface with the program's own readers. Each instance keeps the
 * workbooks it opened in a list that owns them. OpenWorkbook creates an instance and opens one
 * path, SelectWorkbook takes the last one opened, and ExtractData walks its cells through a
 * visitor that drops skipped values before they reach the sink. Failures raised while reading
 * become core::Failure at the cell step.
 */
#include "workbook/spreadsheet_application.h"

#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

class FileWorkbooks : public Workbooks {
 public:
  void Open(const std::string& path) override { open_.push_back(openWorkbookFile(path)); }
  // The readers treat a template like any other workbook, so the Editable form opens the same way.
  void OpenEditable(const std::string& filename) override { Open(filename); }
  int count() const override { return static_cast<int>(open_.size()); }
  WorkbookFile& item(int index) override {
    // Indexes are 1-based. With two workbooks open, item(2) is open_[1], and 0 or 3 throws.
    if (index < 1 || index > count()) throw std::out_of_range("Subscript out of range");
    return *open_[static_cast<std::size_t>(index - 1)];
  }
  void closeAll() { open_.clear(); }

 private:
  std::vector<std::unique_ptr<WorkbookFile>> open_;
};

class FileReaderApplication : public SpreadsheetApplication {
 public:
  Workbooks& workbooks() override { return workbooks_; }
  // Clearing the list destroys every opened WorkbookFile, so references from item or
  // SelectWorkbook must not be used after Quit.
  void Quit() override { workbooks_.closeAll(); }

 private:
  FileWorkbooks workbooks_;
};

class FileReaderProvider : public SpreadsheetProvider {
 public:
  std::unique_ptr<SpreadsheetApplication> createInstance() override {
    return std::make_unique<FileReaderApplication>();
  }
  // Every instance reads with state of its own.
  bool readsConcurrently() const override { return true; }
};

class SkippingVisitor : public CellVisitor {
 public:
  explicit SkippingVisitor(ValueSink& sink) : sink_(sink) {}
  void cell(std::uint32_t, std::uint32_t, const CellValue& value) override {
    if (kept(value)) sink_.value(value);
  }
  void cells(std::uint32_t, std::uint32_t, std::uint32_t rows, std::uint32_t columns,
             const CellValue& value) override {
    // The count is widened before multiplying, because 1048576 rows by 16384 columns overflows 32
    // bits.
    if (kept(value)) sink_.values(value, std::uint64_t{rows} * columns);
  }

 private:
  static bool kept(const CellValue& value) {
    switch (value.type) {
      case ValueType::Empty:
      case ValueType::Error:
        return false;
      case ValueType::Text:
        return !value.text.empty();
      default:
        return true;
    }
  }

  ValueSink& sink_;
};

class ListSink : public ValueSink {
 public:
  void value(const CellValue& v) override {
    values.push_back({v.type, v.number, std::string(v.text)});
  }
  std::vector<OwnedValue> values;
};

}  // namespace

std::shared_ptr<SpreadsheetProvider> makeFileReaderProvider() {
  return std::make_shared<FileReaderProvider>();
}

std::unique_ptr<SpreadsheetApplication> OpenWorkbook(SpreadsheetProvider& provider,
                                                     const std::string& path) {
  auto application = provider.createInstance();
  // The comparison is case-sensitive, so "book.XLT" goes through Open.
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, "xlt") == 0) {
    application->workbooks().OpenEditable(path);
  } else {
    application->workbooks().Open(path);
  }
  return application;
}

WorkbookFile& SelectWorkbook(SpreadsheetApplication& application) {
  Workbooks& books = application.workbooks();
  // With nothing open, count() is 0 and item(0) throws std::out_of_range.
  return books.item(books.count());
}

void ExtractData(WorkbookFile& workbook, ValueSink& sink) {
  SkippingVisitor visitor(sink);
  try {
    sink.readingFrom(workbook);
    workbook.readCells(visitor);
  } catch (const core::Failure& e) {
    throw e.atStep(kExtractDataCellStep);
  } catch (const FormatError& e) {
    throw core::Failure(e.kind(), e.what(), {}, {}, {}, kExtractDataCellStep);
  } catch (const std::bad_alloc&) {
    throw core::Failure(FailureKind::Unexpected, "Out of memory", {}, {}, {}, kExtractDataCellStep);
  }
}

std::vector<OwnedValue> ExtractValueList(WorkbookFile& workbook) {
  ListSink sink;
  ExtractData(workbook, sink);
  return std::move(sink.values);
}

}  // namespace lexitally::workbook
