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
        if (i >= kDenseShared) {
          SharedUse& use = farShared_[i];
          if (use.count == 0) use.text = v.text;
          use.count += times;
          return;
        }
        if (i >= sharedCounts_.size()) {
          sharedCounts_.resize(i + 1, 0);
          sharedTexts_.resize(i + 1);
        }
        if (sharedCounts_[i] == 0) sharedTexts_[i] = v.text;
        sharedCounts_[i] += times;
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

void WorkbookWords::expectSharedStrings(std::size_t count) {
  // Laid out once at their full size: grown a cell at a time, the tables would overshoot by
  // up to half and briefly need their old and new storage both.
  count = std::min(count, kDenseShared);
  if (count <= sharedCounts_.size()) return;
  sharedCounts_.resize(count, 0);
  sharedTexts_.resize(count);
}

void WorkbookWords::finish() {
  for (std::size_t i = 0; i < sharedCounts_.size(); ++i) {
    std::uint64_t times = sharedCounts_[i];
    if (times == 0) continue;
    cutter_.cut(sharedTexts_[i], [&](std::string_view w) { batch_.add(w, times); });
  }
  for (const auto& entry : farShared_) {
    const SharedUse& use = entry.second;
    cutter_.cut(use.text, [&](std::string_view w) { batch_.add(w, use.count); });
  }
  batch_.flush();
  sharedCounts_.clear();
  sharedTexts_.clear();
  farShared_.clear();
}

}  // namespace lexitally::engine
