/*
 * Wires the results table view to a ResultsProxy and adds the tools around it: the find bar, whose
 * text and common-words switch become the proxy's RowFilter; the context menu and shortcuts for
 * ticking, copying and removing rows; the chart window; and column widths saved per number of
 * columns. Commands act on ResultsModel rows, mapping shown or selected rows through the proxy
 * before setTickedRows or removeRowsAt. Two single-shot timers delay work, narrowing a long list
 * until typing pauses and writing resized widths. shown() flushes a pending narrowing first, and
 * settingWidths_ marks widths set by code, which are not saved.
 */
#include "app/results_tools.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <algorithm>

#include "app/chart_window.h"
#include "app/dialogs.h"
#include "app/find_bar.h"
#include "app/results_model.h"
#include "app/results_proxy.h"
#include "engine/provider_check.h"

namespace lexitally::app {
namespace {

// Stored as "True" or "False"; any other value, or none, reads as off.
constexpr const char* kHideCommonWordsKey = "HideCommonWords";
// Rows from which narrowing the list takes long enough to get in the way of typing.
constexpr std::size_t kLongList = 50000;

// Widths are kept per number of columns: the combined list shares them with the list of
// the start.
std::string widthsKey(int columns) {
  // E.g. three columns gives "ResultColumnWidths3".
  return "ResultColumnWidths" + std::to_string(columns);
}

}  // namespace

ResultsTools::ResultsTools(QWidget& window, QTableView* list, ResultsModel& rows, Dialogs& dialogs,
                           core::SettingsStore& settings, std::function<bool()> busy)
    : QObject(&window),
      window_(window),
      list_(list),
      rows_(rows),
      dialogs_(dialogs),
      settings_(settings),
      busy_(std::move(busy)) {
  // Parented to this object, so it lives as long as the tools.
  shown_ = new ResultsProxy(rows_, this);
  list_->setModel(shown_);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // A per-file path keeps its file name in sight; the tool-tip shows the whole path.
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->horizontalHeader()->setStretchLastSection(true);
  // No column is sorted until the user asks: the list shows the run's own order.
  list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Enabling sorting sorts at once by the header's sort indicator, which is why the indicator is
  // cleared first.
  list_->setSortingEnabled(true);
  // Lets eventFilter take the space key before the view does.
  list_->installEventFilter(this);

  findBar_ = new FindBar(busy_, &window_);
  findBar_->attachTo(list_);
  findBar_->setHideCommonWords(settings_.value(kHideCommonWordsKey).value_or("") == "True");
  // Each change narrows the list at once, but a long list only once typing pauses.
  filterTimer_ = new QTimer(this);
  filterTimer_->setSingleShot(true);
  filterTimer_->setInterval(250);
  connect(filterTimer_, &QTimer::timeout, this, &ResultsTools::applyFilter);
  connect(findBar_, &FindBar::changed, this, [this] {
    // start() restarts a running timer, so each change pushes narrowing another 250 ms away; the
    // bar is placed now so it appears at once. A hidden bar, or a list of at most kLongList rows,
    // narrows at once.
    if (findBar_->isVisible() && rows_.rowCount() > kLongList) {
      placeFindBar();
      filterTimer_->start();
    } else {
      applyFilter();
    }
  });
  auto* find = new QShortcut(QKeySequence::Find, &window_);
  connect(find, &QShortcut::activated, this, &ResultsTools::openFind);

  // The find bar's counts follow every change of the rows shown.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(shown_, signal, this, &ResultsTools::showCounts);
  }
  connect(shown_, &QAbstractItemModel::modelReset, this, &ResultsTools::showCounts);
  connect(shown_, &QAbstractItemModel::layoutChanged, this, &ResultsTools::showCounts);
  // A reset lays the columns out anew; those widths are not the user's.
  connect(&rows_, &QAbstractItemModel::modelAboutToBeReset, this,
          [this] { settingWidths_ = true; });
  connect(&rows_, &QAbstractItemModel::modelReset, this, &ResultsTools::rowsReset);

  widthsTimer_ = new QTimer(this);
  widthsTimer_->setSingleShot(true);
  widthsTimer_->setInterval(300);
  connect(widthsTimer_, &QTimer::timeout, this, &ResultsTools::rememberColumnWidths);
  connect(list_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    int columns = static_cast<int>(rows_.columnCount());
    // Skipped while code sets widths, for fewer than two columns, or while the header's sections
    // differ in number from the model's columns.
    if (settingWidths_ || columns < 2 || list_->horizontalHeader()->count() != columns) return;
    QStringList widths;
    // The last column fills the rest of the list's width; only the others are kept.
    for (int c = 0; c + 1 < columns; ++c)
      widths << QString::number(list_->columnWidth(c));
    // E.g. widths 120 and 80 of three columns are kept as "120,80" under 3, and written 300 ms
    // after the last resize.
    pendingWidths_[columns] = widths.join(',').toStdString();
    widthsTimer_->start();
  });

  tickAll_ = addAction("TickAll", "Tick All");
  untickAll_ = addAction("UntickAll", "Untick All");
  tickSelected_ = addAction("TickSelected", "Tick Selected");
  untickSelected_ = addAction("UntickSelected", "Untick Selected");
  copyWords_ = addAction("CopySelectedWords", "Copy Selected Words");
  copyWords_->setShortcut(QKeySequence::Copy);
  removeSelected_ = addAction("RemoveSelected", "Remove Selected");
  removeSelected_->setShortcut(QKeySequence::Delete);
  chartAction_ = addAction("ChartOfTheMostFrequentWords",
                           QString::fromUtf8("Chart of the Most Frequent Words\u2026"));
  connect(tickAll_, &QAction::triggered, this, [this] { tickAll(true); });
  connect(untickAll_, &QAction::triggered, this, [this] { tickAll(false); });
  connect(tickSelected_, &QAction::triggered, this, [this] { tickSelected(true); });
  connect(untickSelected_, &QAction::triggered, this, [this] { tickSelected(false); });
  connect(copyWords_, &QAction::triggered, this, &ResultsTools::copySelectedWords);
  connect(removeSelected_, &QAction::triggered, this, &ResultsTools::removeSelected);
  connect(chartAction_, &QAction::triggered, this, [this] { openChart(); });
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, &ResultsTools::showMenu);
}

ResultsTools::~ResultsTools() = default;

QAction* ResultsTools::addAction(const char* name, const QString& text) {
  auto* action = new QAction(text, list_);
  action->setObjectName(name);
  // Copy and Delete act only while the list has focus, leaving those keys to other widgets
  // elsewhere.
  action->setShortcutContext(Qt::WidgetShortcut);
  list_->addAction(action);
  return action;
}

void ResultsTools::showMenu(const QPoint& at) {
  bool any = shown_->rowCount() > 0;
  bool selected = list_->selectionModel()->hasSelection();
  tickAll_->setEnabled(any);
  untickAll_->setEnabled(any);
  tickSelected_->setEnabled(selected);
  untickSelected_->setEnabled(selected);
  copyWords_->setEnabled(selected);
  // Removing is refused while a command runs.
  removeSelected_->setEnabled(selected && !busy_());
  chartAction_->setEnabled(any);
  QMenu menu(list_);
  menu.addActions({tickAll_, untickAll_});
  menu.addSeparator();
  menu.addActions({tickSelected_, untickSelected_});
  menu.addSeparator();
  menu.addActions({copyWords_, removeSelected_});
  menu.addSeparator();
  menu.addAction(chartAction_);
  menu.exec(list_->viewport()->mapToGlobal(at));
  // The shortcuts work whatever the menu last showed.
  for (QAction* a : list_->actions())
    a->setEnabled(true);
}

bool ResultsTools::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Only a bare space toggles ticks; with a modifier the view handles the key as usual.
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      toggleSelected();
      // Returning true keeps the view from also acting on the key.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void ResultsTools::openFind() {
  findBar_->open();
  placeFindBar();
}

std::vector<int> ResultsTools::shownRows() const {
  std::vector<int> rows;
  int n = shown_->rowCount(QModelIndex());
  rows.reserve(static_cast<std::size_t>(n));
  for (int row = 0; row < n; ++row)
    rows.push_back(shown_->sourceRow(row));
  return rows;
}

std::vector<int> ResultsTools::selectedRows() const {
  QModelIndexList picked = list_->selectionModel()->selectedRows();
  // selectedRows() follows the selection's own order; sorting by shown row puts them in the order
  // shown.
  std::sort(picked.begin(), picked.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(picked.size()));
  for (const QModelIndex& index : picked)
    rows.push_back(shown_->mapToSource(index).row());
  return rows;
}

void ResultsTools::tickAll(bool ticked) {
  rows_.setTickedRows(shownRows(), ticked);
}

void ResultsTools::tickSelected(bool ticked) {
  rows_.setTickedRows(selectedRows(), ticked);
}

void ResultsTools::toggleSelected() {
  std::vector<int> rows = selectedRows();
  // An empty selection counts as all ticked, so setTickedRows gets no rows and false.
  bool allTicked = std::all_of(rows.begin(), rows.end(), [&](int row) {
    return rows_.ticked(static_cast<std::size_t>(row));
  });
  rows_.setTickedRows(rows, !allTicked);
}

void ResultsTools::copySelectedWords() {
  std::size_t column = results::rowLayout(rows_).word;
  QString text;
  for (int row : selectedRows()) {
    text += QString::fromStdString(std::string(rows_.cell(static_cast<std::size_t>(row), column)));
    // Each word, the last too, ends in CR LF.
    text += "\r\n";
  }
  // No selection leaves the clipboard as it was.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void ResultsTools::removeSelected() {
  // Checked here as well, since the Delete shortcut is enabled again after the menu closes.
  if (busy_()) return;
  rows_.removeRowsAt(selectedRows());
}

ResultsProxy& ResultsTools::shown() {
  // A narrowing still waiting on filterTimer_ is applied first, so readers of the proxy see the
  // find bar's current text.
  if (filterTimer_->isActive()) applyFilter();
  return *shown_;
}

int ResultsTools::sourceRow(const QModelIndex& shownIndex) const {
  return shown_->mapToSource(shownIndex).row();
}

ChartWindow* ResultsTools::chartWindow() {
  return chart_;
}

ChartWindow& ResultsTools::openChart() {
  // chart_ is a QPointer: once the chart window is destroyed it reads null and a new window is
  // made.
  if (!chart_) chart_ = new ChartWindow(*shown_, dialogs_, &window_);
  chart_->show();
  chart_->raise();
  chart_->activateWindow();
  return *chart_;
}

void ResultsTools::layOut() {
  // The geometry the window gave the list becomes the room the list and find bar share.
  listRoom_ = list_->geometry();
  placeFindBar();
}

void ResultsTools::placeFindBar() {
  // Until layOut has run there is no room to share.
  if (!listRoom_.isValid()) return;
  if (findBar_->isHidden()) {
    list_->setGeometry(listRoom_);
    return;
  }
  int high = findBar_->sizeHint().height();
  // E.g. room 400 high and bar 30: the list gets 370 and the bar sits at y + 370. The list keeps
  // at least its minimum height, even if the bar then reaches past the room.
  int listHigh = std::max(listRoom_.height() - high, list_->minimumSizeHint().height());
  list_->setGeometry(listRoom_.x(), listRoom_.y(), listRoom_.width(), listHigh);
  findBar_->setGeometry(listRoom_.x(), listRoom_.y() + listHigh, listRoom_.width(), high);
}

void ResultsTools::applyFilter() {
  // A direct call also cancels a pending narrowing, so it is not applied twice.
  filterTimer_->stop();
  placeFindBar();
  std::string hide = findBar_->hideCommonWords() ? "True" : "False";
  // Written only when it differs, so each keystroke does not rewrite the settings.
  if (settings_.value(kHideCommonWordsKey) != hide) settings_.setValue(kHideCommonWordsKey, hide);
  // Common words hide only while the bar is visible; closing it shows them again, though the
  // switch and setting stay on.
  bool hideCommon = findBar_->isVisible() && findBar_->hideCommonWords();
  if (!hideCommon) {
    // Read again the next time, so that an edited list of words takes effect.
    commonWords_.reset();
  } else if (!commonWords_) {
    try {
      // Loaded once and kept while the switch stays on; a load that throws leaves it null.
      commonWords_ = std::make_shared<const results::StopWords>(results::commonWords());
    } catch (const std::exception& e) {
      dialogs_.message("Lexitally", QString::fromStdString(e.what()));
      findBar_->setHideCommonWords(false);  // comes back here through changed()
      return;
    }
  }
  results::RowFilter filter;
  filter.contains = findBar_->text().toStdString();
  filter.stopWords = hideCommon ? commonWords_ : nullptr;
  shown_->setFilter(std::move(filter));
  showCounts();
}

void ResultsTools::showCounts() {
  if (shown_->sourceGone()) return;  // the window is closing
  findBar_->setCounts(shown_->rowCount(), rows_.rowCount());
}

void ResultsTools::rowsReset() {
  // Ends the quiet that the source's modelAboutToBeReset began.
  settingWidths_ = false;
  // The view's row header keeps room for as many rows as the list had: a new one holds none.
  if (rows_.rowCount() == 0) {
    QHeaderView* old = list_->verticalHeader();
    auto* header = new QHeaderView(Qt::Vertical, list_);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setMinimumSectionSize(old->minimumSectionSize());
    header->setDefaultSectionSize(old->defaultSectionSize());
    header->setHidden(old->isHidden());
    list_->setVerticalHeader(header);  // the old one goes
  }
  // A count mode brings other columns: the sort of a column that may now mean something
  // else goes, and the list shows the run's order again.
  int columns = static_cast<int>(rows_.columnCount());
  // columns_ starts at 0, so the first reset bringing columns also clears the sort.
  if (columns != columns_) {
    columns_ = columns;
    list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    shown_->sort(-1);
  }
}

void ResultsTools::setColumnWidths(const std::vector<int>& widths) {
  // settingWidths_ stays true until this returns, so sectionResized does not save these widths as
  // the user's.
  QScopedValueRollback quiet(settingWidths_, true);
  int columns = static_cast<int>(widths.size());
  for (int c = 0; c < columns; ++c)
    list_->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
  // Widths given a moment ago and not yet written count as well as written ones.
  auto pending = pendingWidths_.find(columns);
  // A pending entry wins over the stored one, being newer.
  auto own = pending != pendingWidths_.end() ? std::optional(pending->second)
                                             : settings_.value(widthsKey(columns));
  if (!own) return;
  QStringList kept = QString::fromStdString(*own).split(',');
  // At most columns - 1 widths apply, as the last column stretches; e.g. "120,abc,90" for four
  // columns sets column 0 to 120, skips column 1 and sets column 2 to 90.
  for (int c = 0; c < std::min<int>(static_cast<int>(kept.size()), columns - 1); ++c) {
    bool ok = false;
    int width = kept[c].toInt(&ok);
    // Widths outside 8 to 4000 pixels are ignored, leaving the width given in widths.
    if (ok && width >= 8 && width <= 4000) list_->setColumnWidth(c, width);
  }
}

void ResultsTools::rememberColumnWidths() {
  for (const auto& [columns, widths] : pendingWidths_) {
    // Only changed values are written; the map is then emptied, so setColumnWidths reads the
    // settings again.
    if (settings_.value(widthsKey(columns)) != widths)
      settings_.setValue(widthsKey(columns), widths);
  }
  pendingWidths_.clear();
}

}  // namespace lexitally::app
