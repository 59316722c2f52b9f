#include "app/results_model.h"

#include <algorithm>
#include <functional>

namespace lexitally::app {

int ResultsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    auto column = static_cast<std::size_t>(index.column());
    return column < row.cells.size() ? QString::fromStdString(row.cells[column]) : QString();
  }
  if (role == Qt::CheckStateRole && index.column() == 0) {
    return row.ticked ? Qt::Checked : Qt::Unchecked;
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
  return f;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  auto column = static_cast<std::size_t>(section);
  return column < captions_.size() ? QString::fromStdString(captions_[column]) : QVariant();
}

void ResultsModel::appendRow(std::span<const std::string_view> cells) {
  // New rows are ticked; the program never changes that afterwards.
  pending_.push_back({std::vector<std::string>(cells.begin(), cells.end()), true});
}

void ResultsModel::publish() {
  if (pending_.empty()) return;
  int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(pending_.size()) - 1);
  for (auto& row : pending_)
    rows_.push_back(std::move(row));
  pending_.clear();
  endInsertRows();
}

void ResultsModel::appendRows(std::vector<results::ResultRow> rows) {
  publish();
  if (rows.empty()) return;
  int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  for (auto& row : rows)
    rows_.push_back(std::move(row));
  endInsertRows();
}

void ResultsModel::truncateRows(std::size_t count) {
  publish();
  if (count >= rows_.size()) return;
  beginRemoveRows({}, static_cast<int>(count), static_cast<int>(rows_.size()) - 1);
  rows_.resize(count);
  endRemoveRows();
}

void ResultsModel::setFirstCaption(const std::string& caption) {
  if (captions_.empty()) return;
  captions_[0] = caption;
  emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void ResultsModel::setColumns(const std::vector<results::Column>& columns) {
  beginResetModel();
  rows_.clear();
  pending_.clear();
  captions_.clear();
  for (const auto& c : columns)
    captions_.push_back(c.caption);
  endResetModel();
}

void ResultsModel::clearRows() {
  beginResetModel();
  rows_.clear();
  pending_.clear();
  endResetModel();
  setFirstCaption("Results");
}

void ResultsModel::removeRowAt(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

void ResultsModel::setTicked(int row, bool ticked) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  rows_[static_cast<std::size_t>(row)].ticked = ticked;
  emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
}

void ResultsModel::removeRowsAt(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the bottom up, a run of neighbouring rows at a time.
  std::size_t i = 0;
  while (i < rows.size()) {
    int last = rows[i];
    int first = last;
    while (++i < rows.size() && rows[i] == first - 1)
      first = rows[i];
    if (first < 0 || static_cast<std::size_t>(last) >= rows_.size()) continue;
    beginRemoveRows({}, first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
  }
}

void ResultsModel::setTickedRows(const std::vector<int>& rows, bool ticked) {
  if (frozen_) return;
  int top = -1;
  int bottom = -1;
  for (int row : rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) continue;
    rows_[static_cast<std::size_t>(row)].ticked = ticked;
    top = top < 0 ? row : std::min(top, row);
    bottom = std::max(bottom, row);
  }
  if (top >= 0) emit dataChanged(index(top, 0), index(bottom, 0), {Qt::CheckStateRole});
}

std::string_view ResultsModel::cell(std::size_t row, std::size_t column) const {
  const auto& cells = rows_.at(row).cells;
  return column < cells.size() ? std::string_view(cells[column]) : std::string_view();
}

}  // namespace lexitally::app
