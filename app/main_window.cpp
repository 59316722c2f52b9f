#include "app/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <cstdlib>

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "engine/counting.h"
#include "engine/data_folder.h"
#include "filelist/file_list.h"
#include "filelist/folder_walk.h"
#include "filelist/samples.h"
#include "results/atomic_file.h"
#include "results/workbook_export.h"
#include "results/writers.h"

namespace lexitally::app {
namespace {

// The design is in twips; at 96 dots per inch a pixel is 15 of them.
constexpr int kTwipsPerPixel = 15;
int px(int twips) {
  return twips / kTwipsPerPixel;
}

// The design's client area.
constexpr int kDesignWidth = 8040;
constexpr int kDesignHeight = 9675;

QString fromUtf8(const std::string& s) {
  return QString::fromStdString(s);
}

// Reads the hot spot a .cur file names for its first image.
QPoint cursorHotSpot(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray head = file.read(14);
  if (head.size() < 14 || static_cast<unsigned char>(head[2]) != 2) return {};
  auto word = [&](int at) {
    return static_cast<unsigned char>(head[at]) | (static_cast<unsigned char>(head[at + 1]) << 8);
  };
  return {word(10), word(12)};
}

// Step numbers of the start-up's reports.
enum FormLoadStep {
  kSkinStep = 100,
  kHandPointerStep = 110,
  kSampleListStep = 114,
  kTitlesStep = 118,
  kColumnsStep = 122,
  kDataFolderBaseStep = 128,
  kTarnwellStep = 132,
  kLexitallyStep = 136,
  kTemplateStep = 140,
  kProviderStep = 142,
  kOption3Step = 144,
  kOption4Step = 146,
  kSpreadsheetCheckStep = 148,
};

// Step numbers of "Start Counting".
enum StartCountingStep {
  kFileListTestStep = 100,
  kWarningStep = 102,
  kHourglassStep = 104,
  kSortingDbStep = 110,
  kSortingTextStep = 112,
  kSortingTextFallbackStep = 116,
  kPointerResetStep = 118,
  kProgressValueStep = 120,
  kProgressTextStep = 122,
  kDoneStep = 124,
  kNoFilesStep = 126,
};

}  // namespace

// Turns the counting engine's progress into the progress bar and lets the window's events
// run now and then, so it repaints and answers while a long command works.
class MainWindow::WindowProgress : public engine::ProgressSink {
 public:
  explicit WindowProgress(MainWindow& window) : window_(window) { clock_.start(); }

  void setValue(double percent) override {
    int value = percent >= 100 ? 100 : percent <= 0 ? 0 : static_cast<int>(percent);
    window_.progressBar1_->setValue(value);
  }
  void setText(const std::string& text) override {
    // The bar's text is a format: a percent sign must stand doubled.
    window_.progressBar1_->setFormat(fromUtf8(text).replace('%', QStringLiteral("%%")));
  }
  bool yield() override {
    if (clock_.elapsed() >= 30) {
      window_.results_.publish();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      clock_.restart();
    }
    return !window_.closing_;
  }

 private:
  MainWindow& window_;
  QElapsedTimer clock_;
};

MainWindow::MainWindow(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
  buildControls();
  layOut();
}

MainWindow::~MainWindow() = default;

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
  listView2_ = makeList("ListView2", &results_);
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
}

void MainWindow::layOut() {
  // The design places everything in twips; the two lists take whatever room the user
  // gives the window beyond its design size, and give up room down to the minimum size.
  int dx = width() - px(kDesignWidth);
  int dy = height() - px(kDesignHeight);
  int dy1 = dy / 2;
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
  // Closing ends the whole program at once. Every setting was saved when it changed;
  // a run in progress stops at its next pause and its words are not kept.
  closing_ = true;
  event->accept();
  if (busy_) {
    QApplication::closeAllWindows();
    std::_Exit(0);
  }
  QApplication::quit();
}

void MainWindow::report(const engine::ErrorReport& report) {
  services_.dialogs->errorReport(fromUtf8(report.text()));
}

void MainWindow::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  // The hourglass stands over every widget, the hand pointer of the buttons included.
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

// ---------------------------------------------------------------- start-up

void MainWindow::applySkin() {
  QString skin = services_.applicationFolder + "/x/o.cjs";
  if (!QFileInfo(skin).isFile()) return;
  // A skin paints on the button face, as the window and its option controls do then.
  QColor face = palette().color(QPalette::Button);
  for (QWidget* w : std::initializer_list<QWidget*>{this, option1_, option2_, option3_, option4_,
                                                    check3_, frame1_, frame2_}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, face);
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  QFile file(skin);
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    setStyleSheet(QString::fromUtf8(file.readAll()));
  }
}

void MainWindow::loadPointers() {
  QString hand = services_.applicationFolder + "/HAND-M.CUR";
  if (QFileInfo::exists(hand)) {
    QPixmap image(hand);
    if (!image.isNull()) {
      QPoint spot = cursorHotSpot(hand);
      handPointer_ = QCursor(image, spot.x(), spot.y());
    }
  }
  for (QPushButton* b : findChildren<QPushButton*>())
    b->setCursor(handPointer_);
  QPixmap drag(services_.applicationFolder + "/drag.ico");
  if (!drag.isNull()) dragPointer_ = QCursor(drag, 0, 0);
}

void MainWindow::applyColumnWidths(const std::vector<results::Column>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    listView2_->setColumnWidth(static_cast<int>(i), px(columns[i].widthTwips));
  }
}

bool MainWindow::startUp() {
  engine::StepRunner runner("Form1.Form_Load", this);
  runner.step(kSkinStep, [&] { applySkin(); });
  runner.step(kHandPointerStep, [&] { loadPointers(); });
  bool noSnapshot = false;
  runner.step(kSampleListStep, [&] {
    noSnapshot =
        services_.settings->value(std::string(filelist::kSnapshotSetting)).value_or("").empty();
  });
  if (noSnapshot) {
    runner.step(kSampleListStep + 2, [&] {
      filelist::BuildSampleList(services_.applicationFolder.toStdString(), *services_.settings,
                                [] { QCoreApplication::processEvents(); });
    });
  }
  runner.step(kTitlesStep, [&] { setWindowTitle(QStringLiteral("Lexitally")); });
  runner.step(kColumnsStep, [&] {
    listView1_->setColumnWidth(0, px(7000));
    auto columns = results::columnsFor(results::ColumnSet::StartUp);
    results_.setColumns(columns);
    applyColumnWidths(columns);
  });
  const std::string& base = services_.dataFolderBase;
  runner.step(kTarnwellStep, [&] { engine::CreateTarnwellFolder(base); });
  runner.step(kLexitallyStep, [&] { engine::CreateLexitallyFolder(base); });
  runner.step(kTemplateStep, [&] {
    engine::CopyTemplateDatabase(base, services_.applicationFolder.toStdString());
  });
  runner.step(kProviderStep, [&] {
    class Silent : public engine::ProviderPrompts {
      bool askYesNo(const std::string&) override { return false; }
      void openAddress(const std::string&) override {}
    } silent;
    providerAvailable_ = engine::CheckProvider(true, services_.providerProbe, silent);
  });
  restoreCountMethod(runner);
  bool started = true;
  runner.step(kSpreadsheetCheckStep, [&] { started = ExcelStartCheck(); });
  return started;
}

void MainWindow::restoreCountMethod(engine::StepRunner& runner) {
  auto restore = [&](int step, const char* key, QRadioButton* option, QRadioButton* other) {
    runner.step(step, [&] {
      std::string text = services_.settings->value(key).value_or(
          engine::CountMethodDefault(key, providerAvailable_));
      std::optional<bool> selected = engine::TextToBoolean(text);
      if (!selected) throw std::runtime_error("Type mismatch");
      option->setChecked(*selected);
      if (*selected) other->setChecked(false);
    });
  };
  restore(kOption3Step, "Option3", option3_, option4_);
  restore(kOption4Step, "Option4", option4_, option3_);
}

bool MainWindow::ExcelStartCheck() {
  try {
    services_.spreadsheets->createInstance();
    return true;
  } catch (const std::exception&) {
  }
  const char* pieces[] = {
      "Error 842001. A normal instance of Excel could not be created.",
      "1. Please make sure Excel is installed on this computer.",
      "2. Please open Excel normally and make sure a blank spreadsheet opens immediately "
      "without any interrupting window (such as an Excel file recovery window).",
      "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens "
      "normally without any interrupting messages.",
      "4. All versions of Excel are supported by this software except for the rare Excel "
      "Starter and Student editions.",
  };
  QString text;
  for (const char* piece : pieces) {
    if (!text.isEmpty()) text += "\r\n\r\n";
    text += QString::fromUtf8(piece);
  }
  services_.dialogs->message(applicationTitle(), text);
  return false;
}

bool MainWindow::SaveResultsAsExcelFileIsExcelInstalled() {
  try {
    services_.spreadsheets->createInstance();
    return true;
  } catch (const std::exception&) {
    services_.dialogs->message(applicationTitle(),
                               "Excel is not installed on this computer. You need to have it "
                               "installed to use this software without error.");
    return false;
  }
}

// ---------------------------------------------------------------- Start Counting

bool MainWindow::ExcelRunning() const {
  // Spreadsheet programs keep a lock file beside a workbook they have open:
  // ".~lock.NAME#" (LibreOffice, OpenOffice) or "~$NAME" (Microsoft Office).
  for (const QString& path : fileList_.paths()) {
    QFileInfo info(path);
    QDir folder = info.dir();
    QString name = info.fileName();
    if (QFileInfo::exists(folder.filePath(".~lock." + name + "#")) ||
        QFileInfo::exists(folder.filePath("~$" + name))) {
      return true;
    }
  }
  return false;
}

bool MainWindow::ExcelOpenWarning() {
  if (!ExcelRunning()) return false;
  QString text = QStringLiteral(
      "Excel may be open. It is recommended that you close Excel first.\r"
      "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
      "Would you like to proceed anyway?");
  return !services_.dialogs->question(applicationTitle(), text);
}

void MainWindow::startCounting() {
  // A run already going on is not started a second time.
  if (busy_) return;
  engine::StepRunner runner("Form1.PushButton33_Click", this);
  bool empty = false;
  runner.step(kFileListTestStep, [&] { empty = fileList_.count() <= 0; });
  if (empty) {
    runner.step(kNoFilesStep,
                [&] { services_.dialogs->message(applicationTitle(), "No files added."); });
    return;
  }
  bool stop = false;
  runner.step(kWarningStep, [&] { stop = ExcelOpenWarning(); });
  if (stop) return;
  runner.step(kHourglassStep, [&] { setBusy(true); });

  engine::CountRequest request;
  request.files = fileList_.pathsUtf8();
  request.mode = option2_->isChecked()   ? engine::CountMode::Combined
                 : option1_->isChecked() ? engine::CountMode::PerFile
                                         : engine::CountMode::None;
  QCheckBox* check = check3_;
  request.ignoreCase = [check] { return check->checkState() == Qt::Checked; };
  WindowProgress progress(*this);
  engine::RunContext context{*services_.spreadsheets, results_, this, &progress};
  if (option3_->isChecked()) {
    if (providerAvailable_) {
      runner.step(kSortingDbStep, [&] {
        engine::SortingDB(request, context, engine::WorkingDatabasePath(services_.dataFolderBase));
      });
    } else {
      runner.step(kSortingTextStep, [&] { engine::SortingText(request, context); });
    }
  } else if (option4_->isChecked()) {
    runner.step(kSortingTextFallbackStep, [&] { engine::SortingText(request, context); });
  }
  results_.publish();
  runner.step(kPointerResetStep, [&] { setBusy(false); });
  runner.step(kProgressValueStep, [&] { progressBar1_->setValue(0); });
  runner.step(kProgressTextStep, [&] { progressBar1_->setFormat("Progress Bar"); });
  runner.step(kDoneStep, [&] { services_.dialogs->message(applicationTitle(), "Done."); });
}

// ---------------------------------------------------------------- the lists

void MainWindow::clearList() {
  engine::StepRunner runner("Form1.PushButton7_Click", this);
  runner.step(100, [&] {
    if (!busy_) fileList_.clear();
  });
}

void MainWindow::clearResults() {
  if (busy_) return;
  engine::StepRunner runner("Form1.PushButton9_Click", this);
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
  results_.removeRowAt(current.row());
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
class WindowPrompts : public engine::ProviderPrompts {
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

// ---------------------------------------------------------------- adding files

void MainWindow::addExcelFiles() {
  if (busy_) return;
  engine::StepRunner runner("Form1.PushButton1_Click", this);
  QStringList chosen;
  runner.step(100, [&] {
    chosen = services_.dialogs->openFileNames("Add File(s) - Hold Ctrl to select multiple files",
                                              "Excel Files (*.xl*)|*.xl*|");
  });
  if (chosen.isEmpty()) return;
  if (chosen.size() == 1) {
    runner.step(102, [&] { fileList_.append(chosen.front()); });
    return;
  }
  // Several files come from one folder: each is that folder and its name.
  QStringList paths;
  for (const QString& file : chosen) {
    QFileInfo info(file);
    std::string composed = info.absolutePath().toStdString() + "/" + info.fileName().toStdString();
    paths << QString::fromStdString(filelist::NormalisePath(composed));
  }
  runner.step(104, [&] { fileList_.append(paths); });
}

void MainWindow::addTree(const QString& folder, const QString& pattern) {
  filelist::WalkHooks hooks;
  QElapsedTimer clock;
  clock.start();
  hooks.yield = [&] {
    if (clock.elapsed() >= 30) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      clock.restart();
    }
    return !closing_;
  };
  hooks.reports = this;
  std::vector<std::string> found =
      filelist::AddTree(folder.toStdString(), pattern.toStdString(), hooks);
  QStringList paths;
  for (const auto& p : found)
    paths << QString::fromStdString(p);
  fileList_.append(paths);
}

void MainWindow::addFolderFiles() {
  if (busy_) return;
  engine::StepRunner runner("Form1.PushButton5_Click", this);
  std::string extension = "xl*";
  runner.step(100, [&] { extension = services_.settings->value("Extension").value_or("xl*"); });
  std::optional<QString> answer;
  runner.step(102, [&] {
    answer = services_.dialogs->inputText(
        applicationTitle(),
        "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all "
        "doc files, etc.)",
        QString::fromStdString(extension));
  });
  if (!answer || answer->isEmpty()) return;
  runner.step(104, [&] { services_.settings->setValue("Extension", answer->toStdString()); });
  QString initial;
  runner.step(106, [&] {
    initial = QString::fromStdString(services_.settings->value("LastFolder").value_or(""));
  });
  QString folder;
  runner.step(108,
              [&] { folder = services_.dialogs->chooseFolder("Please select folder:", initial); });
  if (folder.isEmpty()) return;
  runner.step(110, [&] { services_.settings->setValue("LastFolder", folder.toStdString()); });
  runner.step(112, [&] { setBusy(true); });
  runner.step(114, [&] { addTree(folder, "*." + *answer); });
  runner.step(116, [&] { setBusy(false); });
}

bool MainWindow::dropEvent(QEvent* event) {
  auto acceptable = [](const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile()) return false;
    }
    return !data->urls().isEmpty();
  };
  if (event->type() != QEvent::Drop) {
    auto* e = static_cast<QDragMoveEvent*>(event);
    // Only a list of local files may land here; anything else shows that it cannot.
    if (acceptable(e->mimeData()) && !busy_) {
      e->setDropAction(Qt::CopyAction);
      e->accept();
    } else {
      e->ignore();
    }
    return true;
  }
  auto* drop = static_cast<QDropEvent*>(event);
  if (!acceptable(drop->mimeData()) || busy_) {
    drop->ignore();
    return true;
  }
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  const QList<QUrl> urls = drop->mimeData()->urls();
  for (const QUrl& url : urls) {
    QString path = url.toLocalFile();
    // A folder brings every file of its tree; a file is appended as it is, unchecked.
    try {
      if (filelist::IsFolder(path.toStdString())) {
        addTree(path, "*.*");
      } else {
        fileList_.append(path);
      }
    } catch (const std::exception&) {
      // A path that vanished on the way: nothing to add for it.
    }
  }
  return true;
}

void MainWindow::loadSampleFiles() {
  if (busy_) return;
  class Prompts : public filelist::SamplePrompts {
   public:
    Prompts(Dialogs& dialogs, QString title) : dialogs_(dialogs), title_(std::move(title)) {}
    bool askYesNo(const std::string& text) override {
      return dialogs_.question(title_, QString::fromStdString(text));
    }
    void openFolder(const std::string& path) override {
      dialogs_.openExternally(QUrl::fromLocalFile(QString::fromStdString(path)));
    }

   private:
    Dialogs& dialogs_;
    QString title_;
  } prompts(*services_.dialogs, applicationTitle());
  std::vector<std::string> entries = fileList_.pathsUtf8();
  std::size_t before = entries.size();
  filelist::SampleHooks hooks;
  hooks.reports = this;
  // The paths are added before the question is asked.
  class AddingPrompts : public filelist::SamplePrompts {
   public:
    AddingPrompts(filelist::SamplePrompts& inner, std::function<void()> addNow)
        : inner_(inner), addNow_(std::move(addNow)) {}
    bool askYesNo(const std::string& text) override {
      addNow_();
      return inner_.askYesNo(text);
    }
    void openFolder(const std::string& path) override { inner_.openFolder(path); }

   private:
    filelist::SamplePrompts& inner_;
    std::function<void()> addNow_;
  } adding(prompts, [&] {
    QStringList added;
    for (std::size_t i = before; i < entries.size(); ++i)
      added << QString::fromStdString(entries[i]);
    fileList_.append(added);
    before = entries.size();
  });
  filelist::LoadSampleFiles(entries, services_.applicationFolder.toStdString(), *services_.settings,
                            adding, hooks);
  QStringList rest;
  for (std::size_t i = before; i < entries.size(); ++i)
    rest << QString::fromStdString(entries[i]);
  fileList_.append(rest);
}

// ---------------------------------------------------------------- saving the results

void MainWindow::breathe() {
  if (!breathClock_.isValid() || breathClock_.elapsed() >= 30) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    breathClock_.restart();
  }
}

QString MainWindow::chooseSaveFile() {
  QString name =
      services_.dialogs->saveFileName("Save List", "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
  if (name.isEmpty()) return {};
  if (filelist::PathExists(name.toStdString()) &&
      !services_.dialogs->question(applicationTitle(),
                                   "Are you sure you wish to overwrite " + name + " ?")) {
    return {};
  }
  return name;
}

void MainWindow::saveResultsAsText() {
  if (busy_) return;
  engine::StepRunner runner("Form1.PushButton6_Click", this);
  QString name;
  runner.step(100, [&] { name = chooseSaveFile(); });
  if (name.isEmpty()) return;
  runner.step(106, [&] { setBusy(true); });
  results_.publish();
  // A failure of the writer itself is reported under the writer's name.
  engine::StepRunner writer("Main.SaveListviewProperlySpaced", this);
  writer.step(106, [&] {
    std::string path = name.toStdString();
    results::writeFileAtomically(path, [&](std::ostream& out) {
      results::writeAlignedText(results_, out, path, [&](double value, const std::string& text) {
        progressBar1_->setValue(value >= 100 ? 100 : static_cast<int>(value));
        progressBar1_->setFormat(fromUtf8(text).replace('%', QStringLiteral("%%")));
        breathe();
      });
    });
  });
  progressBar1_->setValue(0);
  progressBar1_->setFormat("Progress Bar");
  runner.step(108, [&] { setBusy(false); });
}

void MainWindow::saveResultsAsCommaDelimited() {
  if (busy_) return;
  engine::StepRunner runner("Form1.PushButton12_Click", this);
  QString name;
  runner.step(100, [&] { name = chooseSaveFile(); });
  if (name.isEmpty()) return;
  runner.step(106, [&] { setBusy(true); });
  results_.publish();
  runner.step(108, [&] {
    results::writeFileAtomically(name.toStdString(), [&](std::ostream& out) {
      results::writeCommaDelimited(results_, out, [&](double value) {
        progressBar1_->setValue(value >= 100 ? 100 : static_cast<int>(value));
        breathe();
      });
    });
  });
  progressBar1_->setValue(0);
  runner.step(110, [&] { setBusy(false); });
}

void MainWindow::saveResultsAsWorkbook() {
  if (busy_) return;
  engine::StepRunner runner("Form1.PushButton2_Click", this);
  if (!SaveResultsAsExcelFileIsExcelInstalled()) {
    services_.dialogs->message(applicationTitle(),
                               "Excel is not installed on this computer. You need to have it "
                               "installed to use this feature.");
    return;
  }
  results_.publish();
  if (results_.rowCount() == 0) return;
  runner.step(104, [&] { setBusy(true); });
  std::string path;
  runner.step(106, [&] { path = results::exportResultsWorkbook(results_); });
  if (!path.empty()) {
    runner.step(116, [&] {
      // The new workbook is shown by whatever the desktop opens workbooks with.
      if (!services_.dialogs->openExternally(QUrl::fromLocalFile(fromUtf8(path)))) {
        services_.dialogs->message(applicationTitle(),
                                   "The results were saved as " + fromUtf8(path) +
                                       ", but no program could be found to open it.");
      }
    });
  }
  runner.step(118, [&] { setBusy(false); });
  runner.step(120, [&] { services_.dialogs->message(applicationTitle(), "Done."); });
}

void MainWindow::copyResultsToClipboard() {
  engine::StepRunner runner("Form1.PushButton3_Click", this);
  results_.publish();
  runner.step(100, [&] {
    if (results_.rowCount() == 0) return;  // the clipboard keeps what it had
    QString text = fromUtf8(results::clipboardText(results_));
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Another program may hold the clipboard for a moment: try again, a bounded number of
    // times, without a word.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      clipboard->clear();
      if (clipboard->text().isEmpty()) break;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
      clipboard->setText(text);
      if (clipboard->text() == text) break;
    }
  });
  runner.step(102, [&] {
    services_.dialogs->message(
        applicationTitle(),
        "Results have been copied to the clipboard.\r\rClick a text area where you normally "
        "type and press Ctrl+V to paste the clipboard.");
  });
}

}  // namespace lexitally::app
