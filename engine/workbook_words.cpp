#include "engine/workbook_words.h"

#include <algorithm>

namespace lexitally::engine {

void WorkbookWords::values(const workbook::CellValue& v, std::uint64_t times) {
  if (times == 0) return;
  values_ += times;
  switch (v.type) {
    case workbook::ValueType::Text:
      if (v.sharedIndex >= 0) {
        auto i = static_cast<std::size_t>(v.sharedIndex);
        if (i < sharedCounts_.size()) {
          sharedCounts_[i] += times;
          return;
        }
        // A number past the table (or of a workbook that was not named): counted with its text.
        SharedUse& use = farShared_[i];
        if (use.count == 0) use.text = v.text;
        use.count += times;
        return;
      }
      cutter_.cut(v.text, [&](std::string_view w) { batch_.add(w, times); });
      return;
    case workbook::ValueType::Number:
      if (numberHasNoLetters(v.number)) return;
      break;
    case workbook::ValueType::Date:
      // A date's digits and separators make no word: only its AM or PM does.
      cutter_.cut(workbook::dateLetters(v.number),
                  [&](std::string_view w) { batch_.add(w, times); });
      return;
    default:
      break;
  }
  text_.clear();
  workbook::appendTextForm(v, text_);
  cutter_.cut(text_, [&](std::string_view w) { batch_.add(w, times); });
}

void WorkbookWords::readingFrom(const workbook::WorkbookFile& book) {
  book_ = &book;
  // Laid out once at its full size: grown a cell at a time, the table would overshoot by up
  // to half and briefly need its old and new storage both.
  sharedCounts_.assign(std::min(book.sharedStringCount(), kDenseShared), 0);
  // A workbook has about as many distinct words as shared strings, more or less.
  tally.reserve(std::min(book.sharedStringCount(), kReservedWords));
}

void WorkbookWords::finish() {
  for (std::size_t i = 0; i < sharedCounts_.size(); ++i) {
    std::uint64_t times = sharedCounts_[i];
    if (times == 0) continue;
    cutter_.cut(book_->sharedString(i), [&](std::string_view w) { batch_.add(w, times); });
  }
  for (const auto& entry : farShared_) {
    const SharedUse& use = entry.second;
    cutter_.cut(use.text, [&](std::string_view w) { batch_.add(w, use.count); });
  }
  batch_.flush();
  sharedCounts_.clear();
  farShared_.clear();
  book_ = nullptr;
}

}  // namespace lexitally::engine
