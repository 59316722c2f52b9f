#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/word_tally.h"
#include "engine/words.h"
#include "workbook/spreadsheet_application.h"

namespace lexitally::engine {

// The words of one workbook, tallied as its values stream in. A shared string is cut
// into words once, however many cells show it: its occurrences are counted and its words
// added that many times by finish(). A value repeated over a block of cells is cut once
// too, and its words added as many times as the block has cells.
class WorkbookWords : public workbook::ValueSink {
 public:
  WorkbookWords(Separators separators, bool ignoreCase)
      : cutter_(separators, ignoreCase), batch_(tally) {}

  void value(const workbook::CellValue& v) override { values(v, 1); }
  void values(const workbook::CellValue& v, std::uint64_t times) override;
  void expectSharedStrings(std::size_t count) override;
  // Adds the words of the shared strings; call once every value was read, while the
  // workbook is still open (the shared strings live as long as it). The tally is complete
  // only after it.
  void finish();
  // How many values were handed in so far.
  std::uint64_t valueCount() const { return values_; }

  WordTally tally;

 private:
  // Shared strings are counted in tables indexed by their number. Numbers from
  // kDenseShared on (a workbook rarely has so many strings; a hostile one names one far
  // off) are counted in a map instead, so that one cell cannot make the tables take
  // gigabytes.
  static constexpr std::size_t kDenseShared = std::size_t{1} << 22;
  struct SharedUse {
    std::uint64_t count = 0;
    std::string_view text;
  };

  WordCutter cutter_;
  WordTally::Batch batch_;
  std::vector<std::uint64_t> sharedCounts_;
  std::vector<std::string_view> sharedTexts_;
  std::unordered_map<std::size_t, SharedUse> farShared_;
  std::string text_;
  std::uint64_t values_ = 0;
};

}  // namespace lexitally::engine
