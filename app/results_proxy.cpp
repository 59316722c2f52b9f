#include "app/results_proxy.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace lexitally::app {
namespace {

class ShownRows : public results::ResultsView {
 public:
  ShownRows(std::vector<std::string> captions, std::shared_ptr<const ResultsModel::Rows> rows,
            std::optional<std::vector<std::uint32_t>> order)
      : captions_(std::move(captions)), rows_(std::move(rows)), order_(std::move(order)) {}

  std::size_t columnCount() const override { return captions_.size(); }
  std::string_view caption(std::size_t column) const override { return captions_.at(column); }
  std::size_t rowCount() const override { return order_ ? order_->size() : rows_->size(); }
  std::string_view cell(std::size_t row, std::size_t column) const override {
    return rows_->cell(listRow(row), column);
  }
  bool ticked(std::size_t row) const override { return rows_->ticked(listRow(row)); }

 private:
  std::size_t listRow(std::size_t row) const {
    if (row >= rowCount()) throw std::out_of_range("ShownRows");
    return order_ ? (*order_)[row] : row;
  }

  std::vector<std::string> captions_;
  std::shared_ptr<const ResultsModel::Rows> rows_;
  // The list's rows in the order shown; none while every row shows in the run's order.
  std::optional<std::vector<std::uint32_t>> order_;
};

}  // namespace

ResultsProxy::ResultsProxy(ResultsModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  setSourceModel(&source);
  setDynamicSortFilter(true);
}

void ResultsProxy::setFilter(results::RowFilter filter) {
  filter_ = std::move(filter);
  // One change of layout for the lot: a view handles that in one pass, where the removal of
  // every hidden stretch of rows, one after the other, costs it time in proportion to the
  // rows left for each.
  invalidate();
}

int ResultsProxy::sourceRow(int row) const {
  return mapToSource(index(row, 0)).row();
}

std::shared_ptr<const results::ResultsView> ResultsProxy::takeShown() {
  std::shared_ptr<const ResultsModel::Rows> rows = source_.takeRows();
  std::vector<std::string> captions;
  for (std::size_t c = 0; c < source_.columnCount(); ++c)
    captions.emplace_back(source_.caption(c));
  std::optional<std::vector<std::uint32_t>> order;
  int shown = QSortFilterProxyModel::rowCount(QModelIndex());
  if (sortColumn() >= 0 || !filter_.empty() || static_cast<std::size_t>(shown) != rows->size()) {
    order.emplace();
    order->reserve(static_cast<std::size_t>(shown));
    for (int row = 0; row < shown; ++row)
      order->push_back(static_cast<std::uint32_t>(sourceRow(row)));
  }
  return std::make_shared<ShownRows>(std::move(captions), std::move(rows), std::move(order));
}

QVariant ResultsProxy::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal) {
    bool count = static_cast<std::size_t>(section) == results::rowLayout(source_).count;
    return count ? Qt::DescendingOrder : Qt::AscendingOrder;
  }
  return QSortFilterProxyModel::headerData(section, orientation, role);
}

std::size_t ResultsProxy::rowCount() const {
  return static_cast<std::size_t>(QSortFilterProxyModel::rowCount(QModelIndex()));
}

std::string_view ResultsProxy::cell(std::size_t row, std::size_t column) const {
  return source_.cell(static_cast<std::size_t>(sourceRow(static_cast<int>(row))), column);
}

bool ResultsProxy::ticked(std::size_t row) const {
  return source_.ticked(static_cast<std::size_t>(sourceRow(static_cast<int>(row))));
}

bool ResultsProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (filter_.empty()) return true;
  return filter_.keeps(source_, static_cast<std::size_t>(sourceRow));
}

bool ResultsProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  auto column = static_cast<std::size_t>(left.column());
  std::string_view a = source_.cell(static_cast<std::size_t>(left.row()), column);
  std::string_view b = source_.cell(static_cast<std::size_t>(right.row()), column);
  // Equal cells keep the run's order whichever way the list is sorted: Qt asks the other
  // way round when sorting downwards.
  bool runOrder =
      sortOrder() == Qt::AscendingOrder ? left.row() < right.row() : left.row() > right.row();
  if (column == results::rowLayout(source_).count) {
    auto x = results::countValue(a), y = results::countValue(b);
    return x != y ? x < y : runOrder;
  }
  auto folded = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
  };
  auto less = [&](char x, char y) { return folded(x) < folded(y); };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), less)) return false;
  return runOrder;
}

}  // namespace lexitally::app
