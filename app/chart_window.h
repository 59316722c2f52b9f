#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <utility>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace lexitally::app {

class Dialogs;
class ResultsProxy;

// A horizontal bar chart of the most frequent words among the rows the ResultsList shows,
// most frequent at the top, each bar labelled with its count. It follows the list: its
// find bar, its common words switch, new runs and removed rows.
class ChartWindow : public QWidget {
  Q_OBJECT
 public:
  ChartWindow(ResultsProxy& shown, Dialogs& dialogs, QWidget* parent);

  // How many words the chart shows at most.
  int top() const;
  void setTop(int words);
  // In per-file mode: the workbooks to choose from, and the one shown.
  QStringList workbooks() const;
  void chooseWorkbook(const QString& path);
  // The bars drawn, from the top down.
  std::vector<std::pair<QString, std::uint64_t>> bars() const { return bars_; }
  QChart* chart() const { return chart_; }

  // Writes the chart as an SVG drawing when the name ends in ".svg", else as a PNG image,
  // whole or not at all. Says why and returns false when that failed.
  bool saveTo(const QString& path);

 public slots:
  // Draws the chart again from the rows shown now.
  void refresh();
  // Asks for a file name and saves the chart there.
  void saveChart();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshSoon();
  void refreshWorkbooks();

  ResultsProxy& shown_;
  Dialogs& dialogs_;
  QSpinBox* top_ = nullptr;
  QLabel* workbookLabel_ = nullptr;
  QComboBox* workbook_ = nullptr;
  QPushButton* save_ = nullptr;
  QChart* chart_ = nullptr;
  QChartView* view_ = nullptr;
  std::vector<std::pair<QString, std::uint64_t>> bars_;
  bool refreshPending_ = false;
};

}  // namespace lexitally::app
