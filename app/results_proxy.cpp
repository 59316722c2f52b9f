/*
 * Presents the ResultsModel's rows through a Qt proxy that can sort by one column and narrow by a
 * RowFilter, and hands fixed snapshots of what is shown to other code through ShownRows. While
 * neither sort nor filter is set, order_ stays empty and shown rows equal source rows, counted by
 * count_. Otherwise order_ lists source rows in shown order, and shownAt_ is its inverse, rebuilt
 * lazily. Source resets rebuild order_ from pickAll, inserts become insert signals or a relayout,
 * and removals become remove signals. mapFromSource relies on shownAtValid_ being cleared whenever
 * order_ changes.
 */
#include "app/results_proxy.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace lexitally::app {
namespace {

// A byte as texts are sorted: letters A to Z as small ones, every other byte as it is.
unsigned char folded(char c) {
  auto u = static_cast<unsigned char>(c);
  // Only the 26 ASCII capitals change, e.g. 'Q' (81) becomes 'q' (113); digits, punctuation and
  // bytes of 128 and above come back unchanged.
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Holds the shared rows and its own copy of the order, so the snapshot stays as taken while the
// proxy's order_ changes later; shown row i reads list row order[i], or i itself without an order.
class ShownRows : public results::ResultsView {
 public:
  ShownRows(std::vector<std::string> captions, std::shared_ptr<const ResultsModel::Rows> rows,
            std::optional<std::vector<std::uint32_t>> order)
      : captions_(std::move(captions)), rows_(std::move(rows)), order_(std::move(order)) {}

  std::size_t columnCount() const override { return captions_.size(); }
  std::string_view caption(std::size_t column) const override { return captions_.at(column); }
  // With an order the snapshot may show fewer rows than rows_ holds.
  std::size_t rowCount() const override { return order_ ? order_->size() : rows_->size(); }
  std::string_view cell(std::size_t row, std::size_t column) const override {
    return rows_->cell(listRow(row), column);
  }
  bool ticked(std::size_t row) const override { return rows_->ticked(listRow(row)); }

 private:
  std::size_t listRow(std::size_t row) const {
    // Checked against rowCount, not rows_->size(), so a shown row past the order's end throws
    // instead of reading a list row that is not shown.
    if (row >= rowCount()) throw std::out_of_range("ShownRows");
    return order_ ? (*order_)[row] : row;
  }

  std::vector<std::string> captions_;
  std::shared_ptr<const ResultsModel::Rows> rows_;
  // The list's rows in the order shown; none while every row shows in the run's order.
  std::optional<std::vector<std::uint32_t>> order_;
};

}  // namespace

// count_ starts at the source's row count because no order exists yet; the handlers below keep it
// equal to the rows passed through while order_ is empty.
ResultsProxy::ResultsProxy(ResultsModel& source, QObject* parent)
    : QAbstractProxyModel(parent), source_(source) {
  QAbstractProxyModel::setSourceModel(&source);
  count_ = static_cast<std::size_t>(source.rowCount(QModelIndex()));
  // The window's list may go before the views that show it do.
  connect(&source, &QObject::destroyed, this, [this] {
    // From here gone_ keeps columnCount, mapToSource and headerData from touching source_, and
    // zero rows show.
    beginResetModel();
    gone_ = true;
    order_.reset();
    count_ = 0;
    endResetModel();
  });
  // The reset is only begun here; it ends in the modelReset handler once count_ and order_ match
  // the new rows.
  connect(&source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  connect(&source, &QAbstractItemModel::modelReset, this, [this] {
    count_ = static_cast<std::size_t>(source_.rowCount(QModelIndex()));
    order_.reset();
    // Rebuilt directly, without relayOut, as a model reset already drops persistent indexes.
    if (sortColumn_ >= 0 || !filter_.empty()) order_ = pickAll();
    shownAtValid_ = false;
    endResetModel();
  });
  connect(&source, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { sourceRowsInserted(first, last); });
  connect(
      &source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
      [this](const QModelIndex&, int first, int last) { sourceRowsAboutToBeRemoved(first, last); });
  connect(&source, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex&, int first, int last) { sourceRowsRemoved(first, last); });
  connect(&source, &QAbstractItemModel::dataChanged, this, &ResultsProxy::sourceDataChanged);
  connect(&source, &QAbstractItemModel::headerDataChanged, this, &ResultsProxy::headerDataChanged);
}

QModelIndex ResultsProxy::index(int row, int column, const QModelIndex& parent) const {
  // Only top-level indexes inside the shown rows and the source's columns exist.
  if (parent.isValid() || row < 0 || column < 0 || row >= rowCount(QModelIndex()) ||
      column >= columnCount(QModelIndex()))
    return {};
  return createIndex(row, column);
}

QModelIndex ResultsProxy::parent(const QModelIndex&) const {
  return {};
}

bool ResultsProxy::hasChildren(const QModelIndex& parent) const {
  return !parent.isValid() && rowCount(parent) > 0;
}

int ResultsProxy::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(order_ ? order_->size() : count_);
}

int ResultsProxy::columnCount(const QModelIndex& parent) const {
  // Zero columns once the list is gone, so views ask nothing more of the destroyed source.
  return parent.isValid() || gone_ ? 0 : source_.columnCount(QModelIndex());
}

QModelIndex ResultsProxy::mapToSource(const QModelIndex& proxyIndex) const {
  // An index of another model, or any index after the list is gone, maps to nothing.
  if (!proxyIndex.isValid() || proxyIndex.model() != this || gone_) return {};
  int row = sourceRow(proxyIndex.row());
  return row < 0 ? QModelIndex() : source_.index(row, proxyIndex.column());
}

QModelIndex ResultsProxy::mapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid()) return {};
  int row = sourceIndex.row();
  if (order_) {
    // shownAt_[list row] is that row's shown row, or -1 when hidden; e.g. order_ {4, 0, 2} over
    // five rows gives {1, -1, 2, -1, 0}. It is built once per change of order and reused by later
    // calls.
    if (!shownAtValid_) {
      shownAt_.assign(static_cast<std::size_t>(source_.rowCount(QModelIndex())), -1);
      for (std::size_t at = 0; at < order_->size(); ++at)
        if ((*order_)[at] < shownAt_.size()) shownAt_[(*order_)[at]] = static_cast<int>(at);
      shownAtValid_ = true;
    }
    row = static_cast<std::size_t>(row) < shownAt_.size() ? shownAt_[static_cast<std::size_t>(row)]
                                                          : -1;
  } else if (static_cast<std::size_t>(row) >= count_) {
    row = -1;
  }
  return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

int ResultsProxy::sourceRow(int row) const {
  if (row < 0 || row >= rowCount(QModelIndex())) return -1;
  if (!order_) return row;
  std::uint32_t source = (*order_)[static_cast<std::size_t>(row)];
  // UINT32_MAX marks a row removed from the source whose shown row is not yet erased; see
  // sourceRowsRemoved.
  return source == UINT32_MAX ? -1 : static_cast<int>(source);
}

bool ResultsProxy::keeps(std::size_t sourceRow) const {
  // An empty filter keeps every row without asking the filter about each one.
  return filter_.empty() || filter_.keeps(source_, sourceRow);
}

std::vector<std::uint32_t> ResultsProxy::pick(std::size_t first, std::size_t last) const {
  std::vector<std::uint32_t> rows;
  // first and last are inclusive, as in Qt's row signals.
  for (std::size_t row = first; row <= last; ++row)
    if (keeps(row)) rows.push_back(static_cast<std::uint32_t>(row));
  sortRows(rows);
  return rows;
}

std::function<bool(std::uint32_t, std::uint32_t)> ResultsProxy::shownBefore() const {
  auto column = static_cast<std::size_t>(sortColumn_);
  bool down = sortOrder_ == Qt::DescendingOrder;
  // The count column compares by countValue, so a count of 10 follows 9 in ascending order instead
  // of going before it as text would.
  if (column == results::rowLayout(source_).count) {
    return [this, column, down](std::uint32_t a, std::uint32_t b) {
      auto x = results::countValue(source_.cell(a, column));
      auto y = results::countValue(source_.cell(b, column));
      return down ? y < x : x < y;
    };
  }
  return [this, column, down](std::uint32_t a, std::uint32_t b) {
    std::string_view x = source_.cell(a, column);
    std::string_view y = source_.cell(b, column);
    // Swapping the texts for descending order, rather than negating the result, keeps equal cells
    // false both ways, so stable sorts and merges leave them in their input order.
    if (down) std::swap(x, y);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [](char p, char q) { return folded(p) < folded(q); });
  };
}

bool ResultsProxy::sorted() const {
  // A sort column past the source's columns leaves rows unsorted.
  return sortColumn_ >= 0 && static_cast<std::size_t>(sortColumn_) < source_.columnCount();
}

void ResultsProxy::sortRows(std::vector<std::uint32_t>& rows) const {
  if (!sorted()) return;
  // Each row's cell is read once, into eight bytes that decide most comparisons: its count,
  // or its text's first eight bytes made small (zeros past its end), which order as the whole
  // texts do wherever they differ. Only rows whose texts agree there are compared whole.
  auto column = static_cast<std::size_t>(sortColumn_);
  const bool counts = column == results::rowLayout(source_).count;
  const bool down = sortOrder_ == Qt::DescendingOrder;
  struct Keyed {
    std::uint64_t key;
    std::uint32_t row;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (std::uint32_t row : rows) {
    std::string_view cell = source_.cell(row, column);
    std::uint64_t key = 0;
    if (counts) {
      key = results::countValue(cell);
    } else {
      // Bytes fill from the high end: "Ab" gives 0x6162000000000000 and "abc" 0x6162630000000000,
      // so the shorter text orders first as it would byte by byte. Texts longer than eight bytes,
      // or holding a zero byte, can tie with others and fall to the whole comparison.
      for (std::size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < cell.size() ? folded(cell[i]) : 0u);
    }
    keyed.push_back({key, row});
  }
  auto whole = shownBefore();
  // Rows come in the run's order, and a stable sort keeps it among equal cells.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    // For counts the key is the whole value, so equal keys mean equal cells and the function
    // returns false.
    if (a.key != b.key) return down ? b.key < a.key : a.key < b.key;
    return !counts && whole(a.row, b.row);
  });
  // rows keeps its size; only the order of its entries changes.
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = keyed[i].row;
}

// Persistent indexes, such as the selection and current item, are remembered as source rows before
// order_ changes and mapped back after; a row the new order no longer shows gets an invalid index.
void ResultsProxy::relayOut(std::optional<std::vector<std::uint32_t>> order) {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& index : before)
    rows.push_back(sourceRow(index.row()));
  order_ = std::move(order);
  // Without an order every source row shows, so count_ is retaken from the source.
  if (!order_) count_ = static_cast<std::size_t>(source_.rowCount(QModelIndex()));
  // Must precede the mapFromSource calls below, which would otherwise read the old order's table.
  shownAtValid_ = false;
  QModelIndexList after;
  after.reserve(before.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QModelIndex moved =
        rows[i] < 0 ? QModelIndex() : mapFromSource(source_.index(rows[i], before[i].column()));
    after.push_back(moved);
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

std::vector<std::uint32_t> ResultsProxy::pickAll() const {
  std::size_t rows = source_.rowCount();
  // Zero rows returns early because rows - 1 would wrap to the largest size_t.
  return rows == 0 ? std::vector<std::uint32_t>() : pick(0, rows - 1);
}

void ResultsProxy::rebuild() {
  // Neither sort nor filter: order_ goes and rows pass straight through again.
  if (sortColumn_ < 0 && filter_.empty()) return relayOut(std::nullopt);
  relayOut(pickAll());
}

void ResultsProxy::setFilter(results::RowFilter filter) {
  filter_ = std::move(filter);
  // One change of layout for the lot: a view handles that in one pass, where the removal of
  // every hidden stretch of rows, one after the other, costs it time in proportion to the
  // rows left for each.
  rebuild();
}

void ResultsProxy::sort(int column, Qt::SortOrder order) {
  // Any negative column becomes -1, the run's order.
  sortColumn_ = column < 0 ? -1 : column;
  sortOrder_ = order;
  rebuild();
}

void ResultsProxy::sourceRowsInserted(int first, int last) {
  if (!order_) {
    // Rows go after count_, whatever first is; e.g. count_ 5 and rows 5 to 7 added gives an insert
    // of 5 to 7 and count_ 8.
    beginInsertRows({}, static_cast<int>(count_), static_cast<int>(count_) + (last - first));
    count_ += static_cast<std::size_t>(last - first + 1);
    endInsertRows();
    return;
  }
  std::vector<std::uint32_t> added =
      pick(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
  // Rows the filter hides cause no signal at all.
  if (added.empty()) return;
  if (sortColumn_ < 0) {
    // Narrowed, in the run's order: the rows kept go below the others, as the list only
    // ever appends.
    int at = static_cast<int>(order_->size());
    beginInsertRows({}, at, at + static_cast<int>(added.size()) - 1);
    order_->insert(order_->end(), added.begin(), added.end());
    shownAtValid_ = false;
    endInsertRows();
    return;
  }
  // Sorted: the new rows, sorted among themselves, merge in among the others; of equal
  // cells the rows shown already come first, as they came first in the run.
  std::vector<std::uint32_t> merged;
  merged.reserve(order_->size() + added.size());
  // std::merge needs both inputs sorted by the same comparator: order_ already is, and pick sorted
  // added through sortRows.
  if (sorted()) {
    std::merge(order_->begin(), order_->end(), added.begin(), added.end(),
               std::back_inserter(merged), shownBefore());
  } else {
    merged = *order_;
    merged.insert(merged.end(), added.begin(), added.end());
  }
  // A relayout, not insert signals, because the new rows can land anywhere among the shown ones.
  relayOut(std::move(merged));
}

void ResultsProxy::sourceRowsAboutToBeRemoved(int first, int last) {
  // With an order, which shown rows go is only known after the removal, so the signals are sent
  // from sourceRowsRemoved.
  if (!order_) beginRemoveRows({}, first, last);
}

void ResultsProxy::sourceRowsRemoved(int first, int last) {
  auto removed = static_cast<std::uint32_t>(last - first + 1);
  if (!order_) {
    // E.g. count_ 10 and rows 3 to 5 removed leaves 7.
    count_ -= removed;
    endRemoveRows();
    return;
  }
  // Rows below the removed ones move up in the list; the removed ones go from the view
  // in stretches of neighbouring shown rows, from the bottom up.
  std::vector<int> gone;
  // E.g. order_ {7, 2, 4, 9} with rows 3 to 5 removed: 4 is marked and its position 2 noted, 7
  // becomes 4 and 9 becomes 6, while 2 stays.
  for (std::size_t at = 0; at < order_->size(); ++at) {
    std::uint32_t& row = (*order_)[at];
    if (row >= static_cast<std::uint32_t>(first) && row <= static_cast<std::uint32_t>(last)) {
      row = UINT32_MAX;
      gone.push_back(static_cast<int>(at));
    } else if (row != UINT32_MAX && row > static_cast<std::uint32_t>(last)) {
      row -= removed;
    }
  }
  shownAtValid_ = false;
  std::size_t i = gone.size();
  // gone holds positions in ascending order; erasing the highest stretch first leaves the lower
  // positions still to erase unmoved. E.g. gone {2, 3, 4, 7} removes shown row 7, then rows 2 to
  // 4.
  while (i > 0) {
    int bottom = gone[--i];
    int top = bottom;
    while (i > 0 && gone[i - 1] == top - 1)
      top = gone[--i];
    beginRemoveRows({}, top, bottom);
    order_->erase(order_->begin() + top, order_->begin() + bottom + 1);
    endRemoveRows();
  }
}

void ResultsProxy::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles) {
  // Nothing shown means no valid index for the range and nothing to tell.
  if (!topLeft.isValid() || rowCount(QModelIndex()) == 0) return;
  if (!order_) {
    // Without an order, shown rows equal source rows, so the range passes on unchanged.
    emit dataChanged(index(topLeft.row(), topLeft.column()),
                     index(bottomRight.row(), bottomRight.column()), roles);
    return;
  }
  // Only ticks change, which move no row: the shown rows are told in one stretch.
  emit dataChanged(index(0, topLeft.column()),
                   index(rowCount(QModelIndex()) - 1, bottomRight.column()), roles);
}

// The rows come from source_.takeRows() and the order is copied, so later sorting or narrowing in
// the window leaves the snapshot as it was.
std::shared_ptr<const results::ResultsView> ResultsProxy::takeShown() {
  std::shared_ptr<const ResultsModel::Rows> rows = source_.takeRows();
  std::vector<std::string> captions;
  for (std::size_t c = 0; c < source_.columnCount(); ++c)
    captions.emplace_back(source_.caption(c));
  std::optional<std::vector<std::uint32_t>> order = order_;
  // When count_ differs from the rows taken, an order 0 to count_ - 1 limits the snapshot to the
  // rows the view shows; e.g. count_ 3 of five rows gives {0, 1, 2}.
  if (!order && count_ != rows->size()) {
    order.emplace(count_);
    std::iota(order->begin(), order->end(), 0u);
  }
  return std::make_shared<ShownRows>(std::move(captions), std::move(rows), std::move(order));
}

QVariant ResultsProxy::headerData(int section, Qt::Orientation orientation, int role) const {
  if (gone_) return {};
  if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal) {
    bool count = static_cast<std::size_t>(section) == results::rowLayout(source_).count;
    return count ? Qt::DescendingOrder : Qt::AscendingOrder;
  }
  // Row headers are not taken from the source, whose row numbers differ from shown rows once
  // sorted or narrowed.
  if (orientation != Qt::Horizontal) return {};
  return source_.headerData(section, orientation, role);
}

std::size_t ResultsProxy::rowCount() const {
  return static_cast<std::size_t>(rowCount(QModelIndex()));
}

std::string_view ResultsProxy::cell(std::size_t row, std::size_t column) const {
  // The caller keeps row below rowCount(), since sourceRow returns -1 otherwise.
  return source_.cell(static_cast<std::size_t>(sourceRow(static_cast<int>(row))), column);
}

bool ResultsProxy::ticked(std::size_t row) const {
  return source_.ticked(static_cast<std::size_t>(sourceRow(static_cast<int>(row))));
}

}  // namespace lexitally::app
