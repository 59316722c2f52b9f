#pragma once

#include <memory>

#include "workbook/spreadsheet_application.h"

namespace lexitally::testing {

// The compiled-in readers, offered to one thread at a time: a workbook read ahead on a
// second thread passes on its progress only as the calling thread gets to it, so a test
// that acts at a progress value while a workbook is read needs each workbook read in its
// turn.
class OneAtATime : public workbook::SpreadsheetProvider {
 public:
  std::unique_ptr<workbook::SpreadsheetApplication> createInstance() override {
    return inner_->createInstance();
  }

 private:
  std::shared_ptr<workbook::SpreadsheetProvider> inner_ = workbook::makeFileReaderProvider();
};

}  // namespace lexitally::testing
