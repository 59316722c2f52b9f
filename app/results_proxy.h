#pragma once

#include <QAbstractProxyModel>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/results_model.h"
#include "results/narrowing.h"

namespace lexitally::app {

// The rows of the ResultsList as the user sees them: sorted by the column whose header was
// clicked (in the run's own order until then) and narrowed by the find bar. The exports
// read the list through it, so they write the rows shown, in the order shown.
//
// While nothing is sorted or narrowed it keeps nothing per row and passes rows added or
// removed straight on: a run that shows millions of rows costs it nothing for each step.
class ResultsProxy : public QAbstractProxyModel, public results::ResultsView {
  Q_OBJECT
 public:
  explicit ResultsProxy(ResultsModel& source, QObject* parent = nullptr);

  ResultsModel& source() const { return source_; }
  // Whether the list is gone (destroyed before the views that show it): it may not be asked.
  bool sourceGone() const { return gone_; }
  // Shows only the rows the filter keeps.
  void setFilter(results::RowFilter filter);
  const results::RowFilter& filter() const { return filter_; }
  // The row of the ResultsList that shown row `row` is.
  int sourceRow(int row) const;
  // The rows shown, in the order shown, as they stand now: for a command on the worker to
  // read while the window goes on. Holds the list's rows and their order, no copies of texts.
  std::shared_ptr<const results::ResultsView> takeShown();

  // Sorts by `column`, or shows the run's order again for -1. Counts compare as numbers,
  // other cells as text without regard to letter case; equal cells keep the run's order,
  // whichever way the list is sorted.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int sortColumn() const { return sortColumn_; }
  Qt::SortOrder sortOrder() const { return sortOrder_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  bool hasChildren(const QModelIndex& parent) const override;
  // No default arguments: rowCount() and columnCount() without one are the exports' view.
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
  // A click on the Count header shows the most frequent first.
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  std::size_t columnCount() const override { return source_.columnCount(); }
  std::string_view caption(std::size_t column) const override { return source_.caption(column); }
  std::size_t rowCount() const override;
  std::string_view cell(std::size_t row, std::size_t column) const override;
  bool ticked(std::size_t row) const override;

 private:
  bool keeps(std::size_t sourceRow) const;
  // The rows the filter keeps among `first` to `last`, sorted as the list is.
  std::vector<std::uint32_t> pick(std::size_t first, std::size_t last) const;
  std::vector<std::uint32_t> pickAll() const;
  void sortRows(std::vector<std::uint32_t>& rows) const;
  bool sorted() const;
  // Whether list row `a` shows above list row `b` by the sorted column (not for equal cells).
  std::function<bool(std::uint32_t, std::uint32_t)> shownBefore() const;
  // Shows `order` in place of the rows shown now, keeping the selection on the same rows.
  void relayOut(std::optional<std::vector<std::uint32_t>> order);
  // Everything again from the list's rows, filter and sort.
  void rebuild();
  void sourceRowsInserted(int first, int last);
  void sourceRowsAboutToBeRemoved(int first, int last);
  void sourceRowsRemoved(int first, int last);
  void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                         const QList<int>& roles);

  ResultsModel& source_;
  results::RowFilter filter_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  // The list's rows in the order shown; none while every row shows in the run's order, and
  // then `count_` rows show.
  std::optional<std::vector<std::uint32_t>> order_;
  std::size_t count_ = 0;
  // Where each list row shows, made when first asked for after a change.
  mutable std::vector<std::int32_t> shownAt_;
  mutable bool shownAtValid_ = false;
  bool gone_ = false;  // the list has been destroyed
};

}  // namespace lexitally::app
