#include "app/results_model.h"

#include <malloc.h>

#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace lexitally::app {
namespace {

// The most rows one step of a run shows.
constexpr std::size_t kLargestStep = 256 * 1024;

// The size of a block of cell texts, one slot; a longer text gets a block of its own.
constexpr std::size_t kBlockSize = 1 << 20;

}  // namespace

int ResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= shown_) return {};
  auto row = static_cast<std::size_t>(index.row());
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    std::string_view text = cell(row, static_cast<std::size_t>(index.column()));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  if (role == Qt::CheckStateRole && index.column() == 0) {
    return rows_->ticked_[row] != 0 ? Qt::Checked : Qt::Unchecked;
  }
  return {};
}

bool ResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0 || frozen_)
    return false;
  setTicked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f | Qt::ItemNeverHasChildren;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  auto column = static_cast<std::size_t>(section);
  return column < captions_.size() ? QString::fromStdString(captions_[column]) : QVariant();
}

ResultsModel::Cell ResultsModel::keep(Rows& rows, std::string_view text, const Cell* above) {
  static_assert(kBlockSize == std::size_t{1} << Rows::kSlotBits, "a block is one slot");
  // A cell of 16 MB or more is cut there; no cell a run makes comes near.
  text = text.substr(0, (std::size_t{1} << Rows::kSizeBits) - 1);
  if (above != nullptr && rows.text(*above) == text) return *above;
  if (text.empty()) return 0;
  if (text.size() > freeSize_) {
    std::size_t size = std::max(kBlockSize, text.size());
    rows.blocks_.push_back(std::make_shared_for_overwrite<char[]>(size));
    char* block = rows.blocks_.back().get();
    std::uint64_t at = std::uint64_t{rows.slots_.size()} << Rows::kSlotBits;
    for (std::size_t part = 0; part < size; part += kBlockSize)
      rows.slots_.push_back(block + part);
    if (size > kBlockSize) {
      // A block of its own: the last block's free end stays free for the next texts.
      std::memcpy(block, text.data(), text.size());
      return at << Rows::kSizeBits | text.size();
    }
    free_ = block;
    freeSize_ = size;
    freeAt_ = at;
  }
  std::memcpy(free_, text.data(), text.size());
  Cell kept = freeAt_ << Rows::kSizeBits | text.size();
  free_ += text.size();
  freeSize_ -= text.size();
  freeAt_ += text.size();
  return kept;
}

std::string_view ResultsModel::Rows::text(Cell cell) const {
  std::size_t size = cell & ((Cell{1} << kSizeBits) - 1);
  if (size == 0) return {};
  Cell at = cell >> kSizeBits;
  return {slots_[at >> kSlotBits] + (at & ((Cell{1} << kSlotBits) - 1)), size};
}

ResultsModel::Rows& ResultsModel::own() {
  if (rows_.use_count() > 1) rows_ = std::make_shared<Rows>(*rows_);
  return *rows_;
}

std::shared_ptr<const ResultsModel::Rows> ResultsModel::takeRows() {
  publish();
  return rows_;
}

void ResultsModel::store(std::span<const std::string_view> cells) {
  Rows& rows = own();
  if (storedRows() == 0) rows.width_ = std::max(captions_.size(), cells.size());
  std::size_t width = rows.width_;
  bool first = storedRows() == 0;
  std::size_t above = first ? 0 : rows.cells_.size() - width;
  for (std::size_t c = 0; c < width; ++c) {
    std::string_view text = c < cells.size() ? cells[c] : std::string_view();
    Cell over = first ? 0 : rows.cells_[above + c];
    rows.cells_.push_back(keep(rows, text, first ? nullptr : &over));
  }
  // New rows are ticked; the program never changes that afterwards.
  rows.ticked_.push_back(1);
}

void ResultsModel::appendRow(std::span<const std::string_view> cells) {
  store(cells);
}

void ResultsModel::publish() {
  if (shown_ == storedRows()) return;
  beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(storedRows()) - 1);
  shown_ = storedRows();
  endInsertRows();
}

void ResultsModel::appendRows(const RowBatch& rows) {
  std::vector<std::string_view> cells;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    rows.cells(r, cells);
    store(cells);
  }
  // A step at least a quarter of the rows shown, so that steps stay few however many
  // batches the rows come in; but not more rows than the view takes in well within a
  // frame, as its work for a step follows the rows the step brings.
  std::size_t step = std::min(std::max<std::size_t>(1, shown_ / 4), kLargestStep);
  if (storedRows() - shown_ >= step) publish();
}

void ResultsModel::truncateRows(std::size_t count) {
  publish();
  if (count >= storedRows()) return;
  beginRemoveRows({}, static_cast<int>(count), static_cast<int>(storedRows()) - 1);
  Rows& rows = own();
  rows.cells_.resize(count * rows.width_);
  rows.ticked_.resize(count);
  shown_ = count;
  endRemoveRows();
}

void ResultsModel::setFirstCaption(const std::string& caption) {
  if (captions_.empty()) return;
  captions_[0] = caption;
  emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void ResultsModel::dropRows() {
  // New rows, not cleared ones: a long list's storage goes back to the system (once rows
  // taken from it are let go). Letting go of millions of cells takes a tenth of a second:
  // a pool thread does it.
  std::size_t width = rows_->width_;
  QThreadPool::globalInstance()->start([old = std::move(rows_)]() mutable {
    old.reset();
    malloc_trim(0);
  });
  rows_ = std::make_shared<Rows>();
  rows_->width_ = width;
  free_ = nullptr;
  freeSize_ = 0;
  shown_ = 0;
}

void ResultsModel::setColumns(const std::vector<results::Column>& columns) {
  beginResetModel();
  dropRows();
  captions_.clear();
  for (const auto& c : columns)
    captions_.push_back(c.caption);
  rows_->width_ = captions_.size();
  endResetModel();
  // After the reset: the views let go of their records of the rows only then.
  malloc_trim(0);
}

void ResultsModel::clearRows() {
  beginResetModel();
  dropRows();
  endResetModel();
  setFirstCaption("Results");
  malloc_trim(0);
}

void ResultsModel::removeRowAt(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= shown_) return;
  removeRowsAt({row});
}

void ResultsModel::setTicked(int row, bool ticked) {
  if (row < 0 || static_cast<std::size_t>(row) >= shown_) return;
  own().ticked_[static_cast<std::size_t>(row)] = ticked ? 1 : 0;
  emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
}

void ResultsModel::removeRowsAt(std::vector<int> rows) {
  publish();
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the bottom up, a run of neighbouring rows at a time.
  std::size_t i = 0;
  while (i < rows.size()) {
    int last = rows[i];
    int first = last;
    while (++i < rows.size() && rows[i] == first - 1)
      first = rows[i];
    if (first < 0 || static_cast<std::size_t>(last) >= shown_) continue;
    beginRemoveRows({}, first, last);
    auto from = static_cast<std::size_t>(first);
    auto to = static_cast<std::size_t>(last) + 1;
    Rows& kept = own();
    kept.cells_.erase(kept.cells_.begin() + static_cast<std::ptrdiff_t>(from * kept.width_),
                      kept.cells_.begin() + static_cast<std::ptrdiff_t>(to * kept.width_));
    kept.ticked_.erase(kept.ticked_.begin() + first, kept.ticked_.begin() + last + 1);
    shown_ -= to - from;
    endRemoveRows();
  }
}

void ResultsModel::setTickedRows(const std::vector<int>& rows, bool ticked) {
  if (frozen_) return;
  int top = -1;
  int bottom = -1;
  for (int row : rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= shown_) continue;
    own().ticked_[static_cast<std::size_t>(row)] = ticked ? 1 : 0;
    top = top < 0 ? row : std::min(top, row);
    bottom = std::max(bottom, row);
  }
  if (top >= 0) emit dataChanged(index(top, 0), index(bottom, 0), {Qt::CheckStateRole});
}

std::string_view ResultsModel::cell(std::size_t row, std::size_t column) const {
  if (row >= storedRows()) throw std::out_of_range("ResultsModel::cell");
  return rows_->cell(row, column);
}

std::string_view ResultsModel::Rows::cell(std::size_t row, std::size_t column) const {
  if (column >= width_) return {};
  return text(cells_[row * width_ + column]);
}

}  // namespace lexitally::app
