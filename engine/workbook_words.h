#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/word_tally.h"
#include "engine/words.h"
#include "workbook/spreadsheet_application.h"

namespace lexitally::engine {

// The words of one workbook, tallied as its values stream in. A shared string is cut
// into words once, however many cells show it: its occurrences are counted and its words
// added that many times by finish().
class WorkbookWords : public workbook::ValueSink {
 public:
  WorkbookWords(Separators separators, bool ignoreCase) : cutter_(separators, ignoreCase) {}

  void value(const workbook::CellValue& v) override;
  // Adds the words of the shared strings; call once every value was read, while the
  // workbook is still open (the shared strings live as long as it).
  void finish();
  // How many values were handed in so far.
  std::uint64_t values() const { return values_; }

  WordTally tally;

 private:
  WordCutter cutter_;
  std::vector<std::uint64_t> sharedCounts_;
  std::vector<std::string_view> sharedTexts_;
  std::string text_;
  std::uint64_t values_ = 0;
};

}  // namespace lexitally::engine
