#pragma once

#include <QCursor>
#include <QPersistentModelIndex>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>

#include "app/background_run.h"
#include "app/dialogs.h"
#include "app/file_list_model.h"
#include "app/results_model.h"
#include "core/error_report.h"
#include "core/progress.h"
#include "engine/provider_check.h"
#include "workbook/spreadsheet_application.h"

class QCheckBox;
class QGroupBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableView;
class QTreeView;

namespace lexitally::app {

class ResultsTools;
struct SaveCommand;

// What the main window works with; production passes the desktop's, tests their own.
struct Services {
  Dialogs* dialogs = nullptr;
  core::SettingsStore* settings = nullptr;
  std::shared_ptr<workbook::SpreadsheetProvider> spreadsheets;
  engine::ConnectionProbe providerProbe = engine::OpenTestConnection;
  // The program's data folder (engine::ApplicationFolder): template database, pointers,
  // samples, skin.
  QString applicationFolder;
  // The base of the DataFolder ($XDG_DATA_HOME or ~/.local/share).
  std::string dataFolderBase;
  // How often, in milliseconds, a long command's progress reaches the window: often
  // enough to repaint smoothly, seldom enough not to slow the command down.
  qint64 eventInterval = 30;
};

// The one window of the program: the FileList with its buttons, the count options, the
// counting methods, "Start Counting", the ResultsList with its buttons and the progress
// bar. Every command is a handler of this window.
class MainWindow : public QWidget, private core::ReportSink {
  Q_OBJECT
 public:
  explicit MainWindow(Services services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up: skin, pointers, sample list, titles, columns, DataFolder, provider check,
  // counting method, spreadsheet check. Returns false when the program must end (no
  // workbook reader can be created); the message has been shown then.
  bool startUp();

  // The hourglass shows: a command runs, and lists are not to be changed.
  bool isBusy() const { return busy_; }
  // A long command works on the worker thread now.
  bool isRunning() const { return run_ && run_->running(); }
  bool providerAvailable() const { return providerAvailable_; }
  QString applicationTitle() const { return QStringLiteral("Lexitally"); }

  FileListModel& fileList() { return fileList_; }
  ResultsModel& results() { return results_; }
  // Sorting, finding and ticking in bulk in the ResultsList; the rows shown.
  ResultsTools& resultsTools() { return *resultsTools_; }
  const QCursor& handPointer() const { return handPointer_; }

  // Paths handed to the program (its command line, "Open With" of a file manager) are
  // appended as dropped ones are: a folder brings every file of its tree, a file is
  // appended as it is.
  void addPaths(const QStringList& paths);

  // The public check the workbook export asks first: can a workbook application instance
  // be created? Shows its own message when not.
  bool SaveResultsAsExcelFileIsExcelInstalled();

  // A listed workbook is open in a spreadsheet program right now (its lock file stands
  // beside it).
  bool ExcelRunning() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void startCounting();
  void clearList();
  void clearResults();
  void selectPerFileMode();
  void selectCombinedMode();
  void selectDatabaseMethod();
  void selectMemoryMethod();
  void addExcelFiles();
  void addFolderFiles();
  void loadSampleFiles();
  void saveResultsAsText();
  void saveResultsAsCommaDelimited();
  void saveResultsAsWorkbook();
  void copyResultsToClipboard();
  // "Stop Counting" and Escape: asks the running command to stop.
  void stopRun();

 private:
  enum class RunKind { Counting, Other };

  void report(const core::ErrorReport& report) override;
  void buildControls();
  void layOut();
  void setBusy(bool busy);
  bool ExcelOpenWarning();
  void applySkin();
  void loadPointers();
  void restoreCountMethod(core::StepRunner& runner);
  bool ExcelStartCheck();
  void removeSelectedEntry();
  void removeSelectedResult();
  bool fileListEvent(QEvent* event);
  bool dropEvent(QEvent* event);
  // Starts a long command on the worker; `done` runs on this thread when it has ended.
  void startRun(RunKind kind, BackgroundRun::Work work, std::function<void(bool stopped)> done);
  void finishCounting(bool stopped, std::size_t rowsBefore, bool combined);
  // Appends, in the order given, the files of each folder tree (path and pattern) and each
  // single file (path and an empty pattern), once the walk on the worker has found them
  // all; nothing when it was stopped. `done` runs after that.
  void addTrees(std::vector<std::pair<QString, QString>> entries, std::function<void()> done);
  // The save dialog and overwrite question of both text exports; empty when cancelled.
  QString chooseSaveFile();
  // A text export: the dialog, then the rows shown copied, then written in the command's
  // layout on the worker.
  void saveResultsAs(const SaveCommand& command);
  void applyColumnWidths(const std::vector<results::Column>& columns);

  Services services_;
  FileListModel fileList_;
  ResultsModel results_;
  ResultsTools* resultsTools_ = nullptr;
  bool busy_ = false;
  bool providerAvailable_ = false;
  bool perFileMode_ = false;
  // "Ignore letter case" as the worker reads it, for each workbook anew.
  std::atomic<bool> ignoreCase_{true};
  RunKind runKind_ = RunKind::Other;
  QCursor handPointer_{Qt::PointingHandCursor};
  QCursor dragPointer_{Qt::DragMoveCursor};

  // Moving an entry by dragging it along the FileList.
  bool dragButtonDown_ = false;
  QPersistentModelIndex dragItem_;

  QTreeView* listView1_ = nullptr;
  QTableView* listView2_ = nullptr;
  QPushButton* addFiles_ = nullptr;     // PushButton1
  QPushButton* addFolder_ = nullptr;    // PushButton5
  QPushButton* clearList_ = nullptr;    // PushButton7
  QPushButton* loadSamples_ = nullptr;  // PushButton4
  QGroupBox* frame1_ = nullptr;
  QRadioButton* option1_ = nullptr;
  QRadioButton* option2_ = nullptr;
  QCheckBox* check3_ = nullptr;
  QGroupBox* frame2_ = nullptr;
  QRadioButton* option3_ = nullptr;
  QRadioButton* option4_ = nullptr;
  QPushButton* startCounting_ = nullptr;  // PushButton33
  QPushButton* saveText_ = nullptr;       // PushButton6
  QPushButton* clearResults_ = nullptr;   // PushButton9
  QPushButton* saveWorkbook_ = nullptr;   // PushButton2
  QPushButton* copyResults_ = nullptr;    // PushButton3
  QPushButton* saveCsv_ = nullptr;        // PushButton12
  QProgressBar* progressBar1_ = nullptr;
  // Last, so that it ends (and its worker with it) before anything the worker uses.
  std::unique_ptr<BackgroundRun> run_;
};

}  // namespace lexitally::app
