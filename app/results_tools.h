#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "results/common_words.h"

class QAction;
class QTimer;
class QTableView;
class QWidget;

namespace lexitally::core {
class SettingsStore;
}

namespace lexitally::app {

class ChartWindow;
class Dialogs;
class FindBar;
class ResultsModel;
class ResultsProxy;

// Everything that helps the user work with the ResultsList: sorting by a column, the find
// bar with its common-words switch, ticking and removing many rows at once, copying words,
// the chart, and the column widths kept between starts. The list shows its rows through a
// ResultsProxy, which the exports read.
class ResultsTools : public QObject {
  Q_OBJECT
 public:
  // `busy` says whether a command runs; rows are not removed then.
  ResultsTools(QWidget& window, QTableView* list, ResultsModel& rows, Dialogs& dialogs,
               core::SettingsStore& settings, std::function<bool()> busy);
  ~ResultsTools() override;

  // The rows shown, the find bar's latest text applied.
  ResultsProxy& shown();
  // The row of the ResultsList that an index of the list's view stands for.
  int sourceRow(const QModelIndex& shownIndex) const;
  FindBar& findBar() { return *findBar_; }
  // Null until the chart is first asked for.
  ChartWindow* chartWindow();

  void openFind();
  // Every row shown, or the selected ones.
  void tickAll(bool ticked);
  void tickSelected(bool ticked);
  // Ticks the selected rows, or unticks them when all of them are ticked.
  void toggleSelected();
  void copySelectedWords();
  void removeSelected();
  ChartWindow& openChart();

  // The window has placed the list: the find bar, when open, takes the bottom of its room.
  void layOut();
  // The widths of a new column set, in pixels, unless the user gave such columns widths of
  // their own, now or at an earlier start.
  void setColumnWidths(const std::vector<int>& widths);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAction* addAction(const char* name, const QString& text);
  void showMenu(const QPoint& at);
  void placeFindBar();
  void applyFilter();
  void showCounts();
  void rowsReset();
  void rememberColumnWidths();
  // The selected rows, as rows of the ResultsList, in the order shown.
  std::vector<int> selectedRows() const;
  std::vector<int> shownRows() const;

  QWidget& window_;
  QTableView* list_;
  ResultsModel& rows_;
  Dialogs& dialogs_;
  core::SettingsStore& settings_;
  std::function<bool()> busy_;
  ResultsProxy* shown_ = nullptr;
  FindBar* findBar_ = nullptr;
  QPointer<ChartWindow> chart_;
  std::shared_ptr<const results::StopWords> commonWords_;
  QRect listRoom_;
  QTimer* widthsTimer_ = nullptr;
  QTimer* filterTimer_ = nullptr;
  // Widths not yet written, by number of columns: taken at once, since the columns may
  // change before they are written.
  std::map<int, std::string> pendingWidths_;
  bool settingWidths_ = false;
  int columns_ = 0;
  QAction* tickAll_ = nullptr;
  QAction* untickAll_ = nullptr;
  QAction* tickSelected_ = nullptr;
  QAction* untickSelected_ = nullptr;
  QAction* copyWords_ = nullptr;
  QAction* removeSelected_ = nullptr;
  QAction* chartAction_ = nullptr;
};

}  // namespace lexitally::app
