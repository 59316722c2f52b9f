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
  void readingFrom(const workbook::WorkbookFile& book) override;
  // Adds the words of the shared strings; call once every value was read, while the
  // workbook is still open (its shared strings are read from it again). The tally is complete
  // only after it.
  void finish();
  // How many values were handed in so far.
  std::uint64_t valueCount() const { return values_; }

  WordTally tally;

 private:
  // Shared strings are counted in a table indexed by their number, their texts found again in
  // the workbook by finish(). A workbook of more than kDenseShared strings (rare; a hostile one
  // may claim millions) has the rest counted in a map, with their texts, so that the table
  // never takes more than a few tens of megabytes.
  static constexpr std::size_t kDenseShared = std::size_t{1} << 22;
  // The most words the tally's table is laid out for before the first value (a megabyte).
  static constexpr std::size_t kReservedWords = std::size_t{96} << 10;
  struct SharedUse {
    std::uint64_t count = 0;
    std::string_view text;
  };

  WordCutter cutter_;
  WordTally::Batch batch_;
  const workbook::WorkbookFile* book_ = nullptr;
  std::vector<std::uint64_t> sharedCounts_;
  std::unordered_map<std::size_t, SharedUse> farShared_;
  std::string text_;
  std::uint64_t values_ = 0;
};

}  // namespace lexitally::engine
