#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <string>
#include <vector>

namespace lexitally::app {

// The FileList: the ordered paths a counting run reads, kept exactly as added
// (duplicates allowed), shown in one column headed "Excel File(s)".
class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void append(const QString& path);
  void append(const QStringList& paths);
  void removeAt(int row);
  void clear();
  // Puts `text` at `row`; used when an entry is dragged along the list.
  void setPath(int row, const QString& text);

  int count() const { return static_cast<int>(paths_.size()); }
  const QString& path(int row) const { return paths_.at(static_cast<std::size_t>(row)); }
  const std::vector<QString>& paths() const { return paths_; }
  std::vector<std::string> pathsUtf8() const;
  // True when some entry equals `path` character for character.
  bool isListed(const QString& path) const;

 private:
  std::vector<QString> paths_;
};

}  // namespace lexitally::app
