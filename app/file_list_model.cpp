/*
 * Backs the file list view with a vector of path strings, shown as a flat one-column table in
 * which each row's display text and tooltip are its path. Every change is announced through
 * begin/end insert, remove or reset, or through dataChanged, so that attached views stay in step
 * with the vector.
 */
#include "app/file_list_model.h"

#include <algorithm>

namespace lexitally::app {

int FileListModel::rowCount(const QModelIndex& parent) const {
  // Only the invisible root has rows; a valid parent is itself a row, which has no children, so
  // the model stays flat.
  return parent.isValid() ? 0 : count();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 1;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return path(index.row());
  return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0) {
    return QStringLiteral("Excel File(s)");
  }
  return {};
}

void FileListModel::append(const QString& path) {
  append(QStringList{path});
}

void FileListModel::append(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // New rows go at the end: appending 3 paths to a list of 2 announces rows 2 to 4. The empty
  // check above avoids announcing a range whose last row comes before its first.
  beginInsertRows({}, count(), count() + static_cast<int>(paths.size()) - 1);
  for (const auto& p : paths)
    paths_.push_back(p);
  endInsertRows();
}

void FileListModel::removeAt(int row) {
  // Out-of-range rows are silently ignored.
  if (row < 0 || row >= count()) return;
  beginRemoveRows({}, row, row);
  paths_.erase(paths_.begin() + row);
  endRemoveRows();
}

void FileListModel::clear() {
  beginResetModel();
  paths_.clear();
  endResetModel();
}

void FileListModel::setPath(int row, const QString& text) {
  if (row < 0 || row >= count()) return;
  paths_[static_cast<std::size_t>(row)] = text;
  emit dataChanged(index(row, 0), index(row, 0));
}

std::vector<std::string> FileListModel::pathsUtf8() const {
  std::vector<std::string> out;
  out.reserve(paths_.size());
  for (const auto& p : paths_)
    out.push_back(p.toStdString());
  return out;
}

bool FileListModel::isListed(const QString& path) const {
  return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
}

}  // namespace lexitally::app
