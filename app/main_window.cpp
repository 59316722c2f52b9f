#include "app/main_window.h"

#include <malloc.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTreeView>

#include "app/results_tools.h"
#include "app/window_helpers.h"
#include "app/window_polish.h"
#include "engine/provider_check.h"

namespace lexitally::app {

using window::barText;
using window::fromUtf8;
using window::kDesignHeight;
using window::kDesignWidth;
using window::px;

MainWindow::MainWindow(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  // Rows are made on the worker threads and let go here. Left to itself the allocator
  // raises its threshold for giving memory back after every large block freed, and the
  // workers' memory then stays with the program long after "Clear Results". Fixing that
  // threshold fixes the one for mapping blocks of their own too: at its 128 KB default,
  // reading each of thousands of small workbooks would map and unmap its buffers.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  buildControls();
  layOut();
  BackgroundRun::Handlers handlers;
  handlers.value = [this](double percent) {
    progressBar1_->setValue(percent >= 100 ? 100 : percent <= 0 ? 0 : static_cast<int>(percent));
  };
  // The bar's text is a format: a percent sign must stand doubled.
  handlers.text = [this](const std::string& text) { progressBar1_->setFormat(barText(text)); };
  handlers.rows = [this](RowBatch rows) { results_.appendRows(rows); };
  handlers.caption = [this](const std::string& caption) { results_.setFirstCaption(caption); };
  handlers.report = [this](const core::ErrorReport& r) { report(r); };
  run_ = std::make_unique<BackgroundRun>(std::move(handlers),
                                         std::chrono::milliseconds(services_.eventInterval));
}

MainWindow::~MainWindow() {
  // A run still going on stops, and its worker ends, before the window's parts go.
  run_.reset();
}

void MainWindow::buildControls() {
  setObjectName("Form1");
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(9);
  setFont(font);
  resize(px(kDesignWidth), px(kDesignHeight));
  // Smaller than the design, the lists shrink to a few rows and the buttons narrow.
  setMinimumSize(px(kDesignWidth) - 120, px(kDesignHeight) - 130);

  auto makeButton = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
  };
  auto makeList = [this](const char* name, QAbstractItemModel* model) {
    auto* v = new QTreeView(this);
    v->setObjectName(name);
    v->setModel(model);
    v->setRootIsDecorated(false);
    v->setUniformRowHeights(true);
    v->setItemsExpandable(false);
    v->setAllColumnsShowFocus(true);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->header()->setStretchLastSection(false);
    v->header()->setSectionsMovable(false);
    v->viewport()->installEventFilter(this);
    v->installEventFilter(this);
    return v;
  };

  listView1_ = makeList("ListView1", &fileList_);
  listView1_->setToolTip(
      "Drag and drop files here. Double-click item to remove it. Move | line to right and "
      "out of window to reveal full names.");
  listView1_->setDragEnabled(false);
  listView1_->setAcceptDrops(true);
  listView1_->viewport()->setAcceptDrops(true);
  addFiles_ = makeButton("PushButton1", "Add Excel Files");
  addFolder_ = makeButton("PushButton5", "Add All Excel Files In Folder");
  clearList_ = makeButton("PushButton7", "Clear List");
  loadSamples_ = makeButton("PushButton4", "Load Sample/Example Files");

  frame1_ = new QGroupBox("Options", this);
  frame1_->setObjectName("Frame1");
  option2_ = new QRadioButton("Give one count for all Excel files", frame1_);
  option2_->setObjectName("Option2");
  option1_ = new QRadioButton("Give separate counts for each Excel file", frame1_);
  option1_->setObjectName("Option1");
  check3_ = new QCheckBox("Ignore letter case", frame1_);
  check3_->setObjectName("Check3");

  frame2_ = new QGroupBox("Processing Speed Option", this);
  frame2_->setObjectName("Frame2");
  option3_ = new QRadioButton("MS Access Method (faster)", frame2_);
  option3_->setObjectName("Option3");
  option4_ = new QRadioButton("Regular Text Method (slower)", frame2_);
  option4_->setObjectName("Option4");
  // Each frame's pair is made exclusive by the handlers, so that start-up can leave both
  // unselected as a stored setting may say.
  for (auto* o : {option1_, option2_, option3_, option4_})
    o->setAutoExclusive(false);

  startCounting_ = makeButton("PushButton33", "Start Counting");
  // The results may run to millions of rows: a table view keeps no record per row, where a
  // tree view lays out (and holds) one per row at every step a run shows.
  listView2_ = new QTableView(this);
  listView2_->setObjectName("ListView2");
  listView2_->setModel(&results_);
  listView2_->setShowGrid(false);
  listView2_->setWordWrap(false);
  listView2_->setCornerButtonEnabled(false);
  listView2_->setTabKeyNavigation(false);
  listView2_->setSelectionBehavior(QAbstractItemView::SelectRows);
  listView2_->setSelectionMode(QAbstractItemView::SingleSelection);
  listView2_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listView2_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  listView2_->verticalHeader()->hide();
  listView2_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows as high as a list's: a ticked row of text, as the item delegate would size it.
  QStyleOptionViewItem row;
  row.initFrom(listView2_);
  row.font = listView2_->font();
  row.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
  row.text = QStringLiteral("Xg");
  int rowHigh =
      listView2_->style()->sizeFromContents(QStyle::CT_ItemViewItem, &row, {}, listView2_).height();
  listView2_->verticalHeader()->setMinimumSectionSize(1);
  listView2_->verticalHeader()->setDefaultSectionSize(rowHigh);
  listView2_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  listView2_->horizontalHeader()->setHighlightSections(false);
  listView2_->horizontalHeader()->setStretchLastSection(false);
  listView2_->horizontalHeader()->setSectionsMovable(false);
  listView2_->viewport()->installEventFilter(this);
  listView2_->installEventFilter(this);
  resultsTools_ = new ResultsTools(*this, listView2_, results_, *services_.dialogs,
                                   *services_.settings, [this] { return busy_; });
  listView2_->setToolTip(
      "Double-click item to remove it. Move | line to right and out of window to reveal full "
      "names.");
  saveText_ = makeButton("PushButton6", "Save Results As Text File");
  clearResults_ = makeButton("PushButton9", "Clear Results");
  saveWorkbook_ = makeButton("PushButton2", "Save Results As Excel File");
  copyResults_ = makeButton("PushButton3", "Copy Results To Clipboard");
  saveCsv_ = makeButton("PushButton12", "Save As Comma Delimited Text File");
  progressBar1_ = new QProgressBar(this);
  progressBar1_->setObjectName("ProgressBar1");
  progressBar1_->setRange(0, 100);
  progressBar1_->setValue(0);
  progressBar1_->setTextVisible(true);
  progressBar1_->setAlignment(Qt::AlignCenter);
  progressBar1_->setFormat("Progress Bar");
  polish::styleProgressBar(progressBar1_);

  // The design's defaults: one count for all files, the database method, letter case
  // ignored.
  option2_->setChecked(true);
  option3_->setChecked(true);
  check3_->setChecked(true);

  // The tab order of the design.
  QWidget* order[] = {listView1_,   addFiles_, addFolder_, clearList_,    startCounting_,
                      listView2_,   saveText_, saveCsv_,   saveWorkbook_, clearResults_,
                      frame1_,      check3_,   option1_,   option2_,      copyResults_,
                      loadSamples_, frame2_,   option3_,   option4_};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);
  progressBar1_->setFocusPolicy(Qt::NoFocus);

  setWindowIcon(polish::windowIcon());
  polish::makeRadioPair(option2_, option1_);
  polish::makeRadioPair(option3_, option4_);
  polish::rememberGeometry(*this, *services_.settings);

  connect(startCounting_, &QPushButton::clicked, this, &MainWindow::startCounting);
  connect(clearList_, &QPushButton::clicked, this, &MainWindow::clearList);
  connect(addFiles_, &QPushButton::clicked, this, &MainWindow::addExcelFiles);
  connect(addFolder_, &QPushButton::clicked, this, &MainWindow::addFolderFiles);
  connect(loadSamples_, &QPushButton::clicked, this, &MainWindow::loadSampleFiles);
  connect(saveText_, &QPushButton::clicked, this, &MainWindow::saveResultsAsText);
  connect(saveCsv_, &QPushButton::clicked, this, &MainWindow::saveResultsAsCommaDelimited);
  connect(saveWorkbook_, &QPushButton::clicked, this, &MainWindow::saveResultsAsWorkbook);
  connect(copyResults_, &QPushButton::clicked, this, &MainWindow::copyResultsToClipboard);
  connect(clearResults_, &QPushButton::clicked, this, &MainWindow::clearResults);
  connect(option1_, &QRadioButton::clicked, this, &MainWindow::selectPerFileMode);
  connect(option2_, &QRadioButton::clicked, this, &MainWindow::selectCombinedMode);
  connect(option3_, &QRadioButton::clicked, this, &MainWindow::selectDatabaseMethod);
  connect(option4_, &QRadioButton::clicked, this, &MainWindow::selectMemoryMethod);
  connect(check3_, &QCheckBox::toggled, this, [this](bool on) { ignoreCase_ = on; });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &MainWindow::stopRun);
}

void MainWindow::layOut() {
  // The design places everything in twips; the two lists take whatever room the user
  // gives the window beyond its design size, and give up room down to the minimum size.
  int dx = width() - px(kDesignWidth);
  int dy = height() - px(kDesignHeight);
  // Growing, the results list takes the extra height; shrinking, both lists give some up.
  int dy1 = dy > 0 ? 0 : dy / 2;
  int half = dx / 2;
  auto place = [](QWidget* w, int left, int top, int wide, int high, int growX = 0, int shiftX = 0,
                  int shiftY = 0, int growY = 0) {
    w->setGeometry(px(left) + shiftX, px(top) + shiftY, px(wide) + growX, px(high) + growY);
  };
  place(listView1_, 120, 120, 7800, 1575, dx, 0, 0, dy1);
  place(addFiles_, 120, 1780, 3840, 405, half, 0, dy1);
  place(addFolder_, 4080, 1780, 3840, 405, dx - half, half, dy1);
  place(clearList_, 120, 2290, 3840, 405, half, 0, dy1);
  place(loadSamples_, 4080, 2290, 3840, 405, dx - half, half, dy1);
  place(frame1_, 120, 2730, 7800, 1395, dx, 0, dy1);
  place(option2_, 240, 300, 3750, 255);
  place(option1_, 240, 650, 3750, 255);
  place(check3_, 240, 1000, 1815, 255);
  place(frame2_, 120, 4230, 7800, 1020, dx, 0, dy1);
  place(option3_, 240, 300, 3840, 255);
  place(option4_, 240, 650, 4455, 255);
  place(startCounting_, 120, 5355, 7800, 405, dx, 0, dy1);
  place(listView2_, 120, 5865, 7800, 1665, dx, 0, dy1, dy - dy1);
  if (resultsTools_) resultsTools_->layOut();
  place(saveText_, 120, 7620, 3840, 405, half, 0, dy);
  place(clearResults_, 4080, 7620, 3840, 405, dx - half, half, dy);
  place(saveWorkbook_, 120, 8130, 3840, 405, half, 0, dy);
  place(copyResults_, 4080, 8130, 3840, 405, dx - half, half, dy);
  place(saveCsv_, 120, 8640, 7800, 405, dx, 0, dy);
  place(progressBar1_, 120, 9150, 7800, 405, dx, 0, dy);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing ends the whole program at once as the user sees it. Every setting was saved
  // when it changed; a run in progress is told to stop, and its worker unwinds (rolling
  // back the database, removing temporary files) while the program ends.
  event->accept();
  stopRun();
  hide();
  QApplication::closeAllWindows();
  QApplication::quit();
}

void MainWindow::stopRun() {
  if (isRunning()) run_->stop();
}

void MainWindow::startRun(RunKind kind, BackgroundRun::Work work,
                          std::function<void(bool stopped)> done) {
  runKind_ = kind;
  if (kind == RunKind::Counting) startCounting_->setText("Stop Counting");
  run_->start(std::move(work), [this, done = std::move(done)](bool stopped) {
    startCounting_->setText("Start Counting");
    done(stopped);
  });
}

void MainWindow::report(const core::ErrorReport& report) {
  services_.dialogs->errorReport(fromUtf8(report.text()));
}

void MainWindow::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  // A command on the worker may read the results: the user's ticks wait until it ends.
  results_.setFrozen(busy);
  // The hourglass stands over every widget, the hand pointer of the buttons included.
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

// ---------------------------------------------------------------- the lists

void MainWindow::clearList() {
  core::StepRunner runner("Form1.PushButton7_Click", this);
  runner.step(100, [&] {
    if (!busy_) fileList_.clear();
  });
}

void MainWindow::clearResults() {
  if (busy_) return;
  core::StepRunner runner("Form1.PushButton9_Click", this);
  runner.step(100, [&] { results_.clearRows(); });
}

void MainWindow::removeSelectedEntry() {
  if (busy_ || fileList_.count() == 0) return;
  QModelIndex current = listView1_->currentIndex();
  if (!current.isValid() || !listView1_->selectionModel()->isSelected(current)) return;
  fileList_.removeAt(current.row());
}

void MainWindow::removeSelectedResult() {
  if (busy_ || results_.rowCount(QModelIndex()) == 0) return;
  QModelIndex current = listView2_->currentIndex();
  if (!current.isValid() || !listView2_->selectionModel()->isSelected(current)) return;
  results_.removeRowAt(resultsTools_->sourceRow(current));
}

void MainWindow::selectPerFileMode() {
  // Changing the mode empties the results: not while a command works on them.
  if (busy_) {
    option1_->setChecked(perFileMode_);
    option2_->setChecked(!perFileMode_);
    return;
  }
  perFileMode_ = true;
  option1_->setChecked(true);
  option2_->setChecked(false);
  auto columns = results::columnsFor(results::ColumnSet::PerFile);
  results_.setColumns(columns);
  applyColumnWidths(columns);
}

void MainWindow::selectCombinedMode() {
  if (busy_) {
    option1_->setChecked(perFileMode_);
    option2_->setChecked(!perFileMode_);
    return;
  }
  perFileMode_ = false;
  option2_->setChecked(true);
  option1_->setChecked(false);
  auto columns = results::columnsFor(results::ColumnSet::Combined);
  results_.setColumns(columns);
  applyColumnWidths(columns);
}

namespace {
class WindowPrompts : public core::ProviderPrompts {
 public:
  WindowPrompts(Dialogs& dialogs, QString title) : dialogs_(dialogs), title_(std::move(title)) {}
  bool askYesNo(const std::string& text) override {
    return dialogs_.question(title_, QString::fromStdString(text));
  }
  void openAddress(const std::string& address) override {
    dialogs_.openExternally(QUrl(QString::fromStdString(address)));
  }

 private:
  Dialogs& dialogs_;
  QString title_;
};
}  // namespace

void MainWindow::selectDatabaseMethod() {
  engine::CountMethodChoice choice{true, false};
  WindowPrompts prompts(*services_.dialogs, applicationTitle());
  engine::SelectDatabaseMethod(choice, providerAvailable_, services_.providerProbe, prompts,
                               *services_.settings);
  option3_->setChecked(choice.database);
  option4_->setChecked(choice.memory);
}

void MainWindow::selectMemoryMethod() {
  option4_->setChecked(true);
  option3_->setChecked(false);
  engine::SelectMemoryMethod({false, true}, *services_.settings);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (listView1_ == nullptr || listView2_ == nullptr) return false;  // still being built
  bool fileList = watched == listView1_ || watched == listView1_->viewport();
  bool resultList = watched == listView2_ || watched == listView2_->viewport();
  if (event->type() == QEvent::KeyPress && watched == listView1_) {
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
      removeSelectedEntry();
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonDblClick) {
    // A double-click anywhere on a list removes its selected entry.
    if (fileList) {
      removeSelectedEntry();
      return true;
    }
    if (resultList) {
      removeSelectedResult();
      return true;
    }
  }
  if (watched == listView1_->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return dropEvent(event);
      default:
        return fileListEvent(event);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Moving an entry by dragging it: each step exchanges the dragged text with the entry
// under the pointer, so the dragged path travels row by row.
bool MainWindow::fileListEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      dragButtonDown_ = true;
      QModelIndex hit = listView1_->indexAt(e->position().toPoint());
      if (hit.isValid()) {
        listView1_->setCurrentIndex(hit);
        dragItem_ = fileList_.index(hit.row(), 0);
        listView1_->viewport()->setCursor(dragPointer_);
      }
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!dragButtonDown_) return false;
      QModelIndex hover = listView1_->indexAt(e->position().toPoint());
      if (!hover.isValid() || !dragItem_.isValid()) return true;
      int from = dragItem_.row();
      int to = hover.row();
      QString dragged = fileList_.path(from);
      QString hovered = fileList_.path(to);
      if (dragged == hovered) return true;
      fileList_.setPath(from, hovered);
      fileList_.setPath(to, dragged);
      QModelIndex moved = fileList_.index(to, 0);
      listView1_->setCurrentIndex(moved);
      dragItem_ = moved;
      // Scrolling by the pointer's height on the screen.
      int screenY = e->globalPosition().toPoint().y();
      if (screenY < 305 && to > 0) {
        listView1_->scrollTo(fileList_.index(to - 1, 0));
      } else if (screenY > 364 && to + 1 < fileList_.count()) {
        listView1_->scrollTo(fileList_.index(to + 1, 0));
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      dragButtonDown_ = false;
      listView1_->viewport()->setCursor(Qt::ArrowCursor);
      return true;
    default:
      return false;
  }
}

}  // namespace lexitally::app
