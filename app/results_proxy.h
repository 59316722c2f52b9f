#pragma once

#include <QSortFilterProxyModel>
#include <memory>

#include "app/results_model.h"
#include "results/narrowing.h"

namespace lexitally::app {

// The rows of the ResultsList as the user sees them: sorted by the column whose header was
// clicked (in the run's own order until then) and narrowed by the find bar. The exports
// read the list through it, so they write the rows shown, in the order shown.
class ResultsProxy : public QSortFilterProxyModel, public results::ResultsView {
  Q_OBJECT
 public:
  explicit ResultsProxy(ResultsModel& source, QObject* parent = nullptr);

  ResultsModel& source() const { return source_; }
  // Shows only the rows the filter keeps.
  void setFilter(results::RowFilter filter);
  const results::RowFilter& filter() const { return filter_; }
  // The row of the ResultsList that shown row `row` is.
  int sourceRow(int row) const;
  // The rows shown, in the order shown, as they stand now: for a command on the worker to
  // read while the window goes on. Holds the list's rows and their order, no copies of texts.
  std::shared_ptr<const results::ResultsView> takeShown();

  // No default arguments: rowCount() and columnCount() without one are the exports' view.
  int rowCount(const QModelIndex& parent) const override {
    return QSortFilterProxyModel::rowCount(parent);
  }
  int columnCount(const QModelIndex& parent) const override {
    return QSortFilterProxyModel::columnCount(parent);
  }
  // A click on the Count header shows the most frequent first.
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  std::size_t columnCount() const override { return source_.columnCount(); }
  std::string_view caption(std::size_t column) const override { return source_.caption(column); }
  std::size_t rowCount() const override;
  std::string_view cell(std::size_t row, std::size_t column) const override;
  bool ticked(std::size_t row) const override;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  // Counts compare as numbers, other cells as text without regard to letter case. Equal
  // cells keep the run's order, whatever order the rows had before.
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  ResultsModel& source_;
  results::RowFilter filter_;
};

}  // namespace lexitally::app
