/*
 * Draws the most frequent words among the rows the results proxy shows as a horizontal bar chart,
 * and saves that chart as PNG or SVG. Every change in the proxy (rows inserted or removed, a
 * reset, a layout change or a data change) calls refreshSoon. While the window is visible,
 * refreshSoon queues one refresh on the event loop, so many small batches of rows cause a single
 * redraw. showEvent redraws when the window is shown. refresh narrows the rows to the top N in
 * descending order, for one workbook when the results are per file, fills bars_, and rebuilds the
 * series and both axes from scratch. The spin box and the workbook picker call refresh directly.
 */
#include "app/chart_window.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

#include "app/dialogs.h"
#include "app/results_proxy.h"
#include "results/narrowing.h"

namespace lexitally::app {
namespace {

// Number of bars when the window opens; the spin box allows 1 to 500.
constexpr int kDefaultTop = 25;
const QColor kBarColour(0x2f, 0x6d, 0xb5);

// A step between axis ticks of 1, 2 or 5 times a power of ten, giving about five ticks.
double tickStep(double largest) {
  // Aims at five ticks, never with a step below 1. For largest 730: raw is 146 and magnitude 100,
  // and 100 < 146 ≤ 200, so the step is 200.
  double raw = std::max(1.0, largest / 5);
  double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * magnitude >= raw) return factor * magnitude;
  }
  // Only reached when raw is past five times its magnitude. For example, raw 600 at magnitude 100
  // gives 1000.
  return 10 * magnitude;
}

}  // namespace

ChartWindow::ChartWindow(ResultsProxy& shown, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), shown_(shown), dialogs_(dialogs) {
  setObjectName("ChartWindow");
  setWindowTitle("Most Frequent Words");
  resize(640, 640);

  top_ = new QSpinBox(this);
  top_->setObjectName("ChartTop");
  top_->setRange(1, 500);
  top_->setValue(kDefaultTop);
  auto* topLabel = new QLabel("&Words:", this);
  topLabel->setBuddy(top_);
  workbook_ = new QComboBox(this);
  workbook_->setObjectName("ChartWorkbook");
  workbook_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  workbook_->setMinimumContentsLength(24);
  workbookLabel_ = new QLabel("W&orkbook:", this);
  workbookLabel_->setBuddy(workbook_);
  save_ = new QPushButton(QString::fromUtf8("&Save Chart\u2026"), this);
  save_->setObjectName("SaveChart");
  save_->setAutoDefault(false);

  // Created without a parent; handing it to the QChartView makes the view its owner.
  chart_ = new QChart();
  chart_->legend()->hide();
  QFont titleFont = chart_->titleFont();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  chart_->setTitleFont(titleFont);
  chart_->setAnimationOptions(QChart::NoAnimation);
  view_ = new QChartView(chart_, this);
  view_->setObjectName("ChartView");
  view_->setRenderHint(QPainter::Antialiasing);

  auto* controls = new QHBoxLayout();
  controls->addWidget(topLabel);
  controls->addWidget(top_);
  controls->addSpacing(12);
  controls->addWidget(workbookLabel_);
  controls->addWidget(workbook_, 1);
  controls->addStretch();
  controls->addWidget(save_);
  auto* column = new QVBoxLayout(this);
  column->addLayout(controls);
  column->addWidget(view_, 1);

  // Changing the number of words or the workbook redraws at once, without going through
  // refreshSoon.
  connect(top_, &QSpinBox::valueChanged, this, &ChartWindow::refresh);
  connect(workbook_, &QComboBox::currentIndexChanged, this, &ChartWindow::refresh);
  connect(save_, &QPushButton::clicked, this, &ChartWindow::saveChart);
  // A run adds rows in many small batches; the chart is drawn once they have come.
  connect(&shown_, &QAbstractItemModel::rowsInserted, this, &ChartWindow::refreshSoon);
  connect(&shown_, &QAbstractItemModel::rowsRemoved, this, &ChartWindow::refreshSoon);
  connect(&shown_, &QAbstractItemModel::modelReset, this, &ChartWindow::refreshSoon);
  connect(&shown_, &QAbstractItemModel::layoutChanged, this, &ChartWindow::refreshSoon);
  connect(&shown_, &QAbstractItemModel::dataChanged, this, &ChartWindow::refreshSoon);
  refresh();
}

int ChartWindow::top() const {
  return top_->value();
}

void ChartWindow::setTop(int words) {
  top_->setValue(words);
}

QStringList ChartWindow::workbooks() const {
  QStringList paths;
  for (int i = 0; i < workbook_->count(); ++i)
    paths << workbook_->itemData(i).toString();
  return paths;
}

// A path not among the items leaves the current choice unchanged.
void ChartWindow::chooseWorkbook(const QString& path) {
  int at = workbook_->findData(path);
  if (at >= 0) workbook_->setCurrentIndex(at);
}

void ChartWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

// refreshPending_ lets only one queued refresh wait at a time. A hidden window skips the redraw,
// and showEvent draws it on showing.
void ChartWindow::refreshSoon() {
  if (refreshPending_ || !isVisible()) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, &ChartWindow::refresh);
}

// Rebuilds the picker only when the list of workbooks changed. The signal blocker keeps the clear
// and refill from firing currentIndexChanged, and so from re-entering refresh, which is this
// method's caller.
void ChartWindow::refreshWorkbooks() {
  // The workbooks of the list in the order they were counted, whatever order the list is
  // sorted in; the one chosen stays chosen while it is there.
  QString chosen = workbook_->currentData().toString();
  QStringList paths;
  for (const auto& name : results::workbooksOf(shown_.source()))
    paths << QString::fromStdString(name);
  if (paths == workbooks()) return;
  QSignalBlocker quiet(workbook_);
  workbook_->clear();
  for (const QString& path : paths) {
    // Each item shows the file name and keeps the full path both as its data, which findData and
    // workbooks() use, and as its tooltip.
    workbook_->addItem(QFileInfo(path).fileName(), path);
    workbook_->setItemData(workbook_->count() - 1, path, Qt::ToolTipRole);
  }
  int at = workbook_->findData(chosen);
  // When the chosen workbook is gone, the first one is taken. With no workbooks, currentData gives
  // an empty path, which refresh treats as nothing to show.
  workbook_->setCurrentIndex(at >= 0 ? at : 0);
}

void ChartWindow::refresh() {
  refreshPending_ = false;
  // The workbook picker appears only when the row layout has a workbook column.
  bool perFile = results::rowLayout(shown_).workbook.has_value();
  workbookLabel_->setVisible(perFile);
  workbook_->setVisible(perFile);
  results::Narrowing narrowing;
  narrowing.order = results::SortOrder::Descending;
  // With order Descending, the first row narrowed is taken as the largest when the count axis is
  // sized below.
  narrowing.top = static_cast<std::size_t>(top_->value());
  QString workbook;
  if (perFile) {
    refreshWorkbooks();
    workbook = workbook_->currentData().toString();
    narrowing.filter.workbook = workbook.toStdString();
  }
  results::RowLayout layout = results::rowLayout(shown_);
  bars_.clear();
  for (std::size_t row : results::narrowRows(shown_, narrowing)) {
    bars_.emplace_back(QString::fromStdString(std::string(shown_.cell(row, layout.word))),
                       results::countValue(shown_.cell(row, layout.count)));
  }

  // removeAllSeries deletes the old series. removeAxis hands each axis back to the caller, so each
  // is deleted here.
  chart_->removeAllSeries();
  for (QAbstractAxis* axis : chart_->axes()) {
    chart_->removeAxis(axis);
    delete axis;
  }
  // With no rows, or per-file results with no workbook chosen, the chart keeps only this title and
  // has no axes.
  if (bars_.empty() || (perFile && workbook.isEmpty())) {
    chart_->setTitle("No words to show");
    return;
  }
  // For example, 25 bars for "a.xlsx" give the title "The 25 Most Frequent Words of a.xlsx".
  QString title = bars_.size() == 1 ? QString("The Most Frequent Word")
                                    : QString("The %1 Most Frequent Words").arg(bars_.size());
  if (perFile) title += " of " + QFileInfo(workbook).fileName();
  chart_->setTitle(title);

  // Categories run from the bottom up: the least frequent of the chosen goes first.
  auto* set = new QBarSet("Count");
  set->setColor(kBarColour);
  set->setBorderColor(kBarColour);
  set->setLabelColor(palette().color(QPalette::WindowText));
  QStringList words;
  // bars_ is walked in reverse because the first category sits at the bottom of a horizontal
  // series. This puts the largest count at the top.
  for (auto bar = bars_.rbegin(); bar != bars_.rend(); ++bar) {
    words << bar->first;
    *set << static_cast<qreal>(bar->second);
  }
  auto* series = new QHorizontalBarSeries();
  series->append(set);
  series->setBarWidth(0.7);
  series->setLabelsVisible(true);
  series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
  series->setLabelsFormat("@value");
  // A precision of 20 digits keeps large counts from being shortened in their labels.
  series->setLabelsPrecision(20);
  chart_->addSeries(series);

  auto* wordsAxis = new QBarCategoryAxis();
  wordsAxis->append(words);
  chart_->addAxis(wordsAxis, Qt::AlignLeft);
  series->attachAxis(wordsAxis);
  auto* countAxis = new QValueAxis();
  // For largest 730 with step 200: 730 × 1.15 = 839.5, and rounding up to whole steps gives the
  // range 0 to 1000.
  double largest = static_cast<double>(bars_.front().second);
  double step = tickStep(largest);
  // Room beyond the longest bar for its label.
  countAxis->setRange(0, std::ceil(largest * 1.15 / step) * step);
  // Dynamic ticks anchored at 0 fall on every multiple of the step.
  countAxis->setTickType(QValueAxis::TicksDynamic);
  countAxis->setTickAnchor(0);
  countAxis->setTickInterval(step);
  countAxis->setLabelFormat("%.0f");
  chart_->addAxis(countAxis, Qt::AlignBottom);
  series->attachAxis(countAxis);
}

void ChartWindow::saveChart() {
  QString title = "Lexitally";
  QString name =
      dialogs_.saveFileName("Save Chart", "PNG Image (*.png)|*.png|SVG Image (*.svg)|*.svg|");
  if (name.isEmpty()) return;
  // A name with no suffix is saved as PNG.
  if (QFileInfo(name).suffix().isEmpty()) name += ".png";
  if (QFileInfo::exists(name) &&
      !dialogs_.question(title, "Are you sure you wish to overwrite " + name + " ?")) {
    return;
  }
  saveTo(name);
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failure at any
// point leaves an existing file untouched.
bool ChartWindow::saveTo(const QString& path) {
  QSaveFile file(path);
  bool written = file.open(QIODevice::WriteOnly);
  // The suffix test ignores case, so "chart.SVG" is drawn as SVG. Any other suffix, such as
  // ".jpg", still receives PNG data.
  if (written && QFileInfo(path).suffix().compare("svg", Qt::CaseInsensitive) == 0) {
    QSvgGenerator drawing;
    drawing.setOutputDevice(&file);
    // Uses the view's current on-screen size, so the saved drawing matches what the window shows.
    drawing.setSize(view_->size());
    drawing.setViewBox(QRect(QPoint(0, 0), view_->size()));
    drawing.setTitle(chart_->title());
    drawing.setDescription("Made with Lexitally");
    QPainter painter;
    written = painter.begin(&drawing);
    if (written) {
      view_->render(&painter);
      written = painter.end();
    }
  } else if (written) {
    written = view_->grab().save(&file, "PNG");
  }
  // Commit only when drawing succeeded. An uncommitted QSaveFile discards its temporary file.
  if (written) written = file.commit();
  if (!written) {
    // When the file gives no error text, as when only the painter or the image failed, a general
    // reason is used.
    QString why =
        file.errorString().isEmpty() ? QString("it could not be written") : file.errorString();
    dialogs_.message("Lexitally", "The chart could not be saved as " + path + ": " + why);
  }
  return written;
}

}  // namespace lexitally::app
