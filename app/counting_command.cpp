/*
 * Runs the "Start Counting" command. It checks for an empty file list and for open spreadsheets,
 * then counts the listed files on the worker by the database method or the memory method, and
 * reports the end in a message. A click while a count runs stops it instead. Window steps run
 * under a StepRunner with the StartCountingStep numbers, and the method's call is reported under
 * the step that matches how it was chosen. finishCounting runs on the window's thread after the
 * worker's last message.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QRadioButton>

#include "app/main_window.h"
#include "app/window_helpers.h"
#include "engine/counting.h"
#include "engine/data_folder.h"

namespace lexitally::app {

using window::barText;
using window::fromUtf8;
using window::px;

namespace {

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

// True when any listed file has a lock file of either form beside it. Running processes are not
// looked at.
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
  // Returns true, meaning do not count, when the user answers no.
  return !services_.dialogs->question(applicationTitle(), text);
}

void MainWindow::startCounting() {
  // While a count runs, the button reads "Stop Counting"; another command that runs keeps
  // the click refused.
  if (busy_) {
    // While busy, the click stops a counting run only; during another kind of run it does nothing.
    if (isRunning() && runKind_ == RunKind::Counting) stopRun();
    return;
  }
  core::StepRunner runner("Form1.PushButton33_Click", this);
  bool empty = false;
  // A count of zero or less counts as an empty list.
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
  // Option 2 wins over option 1; with neither checked the mode is None.
  request.mode = option2_->isChecked()   ? engine::CountMode::Combined
                 : option1_->isChecked() ? engine::CountMode::PerFile
                                         : engine::CountMode::None;
  ignoreCase_ = check3_->checkState() == Qt::Checked;
  std::atomic<bool>* ignoreCase = &ignoreCase_;
  // The worker reads the atomic each time it asks, not a copy taken when the run starts.
  request.ignoreCase = [ignoreCase] { return ignoreCase->load(); };
  // Which method runs, and the step under which its call is reported.
  enum class Method { None, Database, Memory } method = Method::None;
  int callStep = 0;
  // Option 3 uses the database when a provider is available, else the memory method under step
  // 112. Option 4 uses memory under step 116. With neither, no method runs.
  if (option3_->isChecked()) {
    method = providerAvailable_ ? Method::Database : Method::Memory;
    callStep = providerAvailable_ ? kSortingDbStep : kSortingTextStep;
  } else if (option4_->isChecked()) {
    method = Method::Memory;
    callStep = kSortingTextFallbackStep;
  }
  // Kept so that a stopped combined count can be cut back to the rows it started with.
  std::size_t rowsBefore = results_.rowCount();
  bool combined = request.mode == engine::CountMode::Combined;
  std::string database = engine::WorkingDatabasePath(services_.dataFolderBase);
  // Copied into the worker lambda, so the worker holds its own reference to the provider.
  std::shared_ptr<workbook::SpreadsheetProvider> spreadsheets = services_.spreadsheets;
  startRun(
      RunKind::Counting,
      [request = std::move(request), method, callStep, database,
       spreadsheets](BackgroundRun::Channel& channel) {
        engine::RunContext context{*spreadsheets, channel, &channel, &channel};
        core::StepRunner calls("Form1.PushButton33_Click", &channel);
        // Stays true when no method was chosen, so such a run ends with "Done.".
        bool finished = true;
        if (method == Method::Database) {
          calls.step(callStep, [&] { finished = engine::SortingDB(request, context, database); });
        } else if (method == Method::Memory) {
          calls.step(callStep, [&] { finished = engine::SortingText(request, context); });
        }
        return finished;
      },
      [this, rowsBefore, combined](bool stopped) {
        finishCounting(stopped, rowsBefore, combined);
      });
}

void MainWindow::finishCounting(bool stopped, std::size_t rowsBefore, bool combined) {
  core::StepRunner runner("Form1.PushButton33_Click", this);
  // Publishing first lets truncateRows see every row the run added before cutting.
  results_.publish();  // the rows of the last step not shown yet
  // A stopped combined count adds nothing; a per-file one keeps the workbooks it finished.
  if (stopped && combined) results_.truncateRows(rowsBefore);
  runner.step(kPointerResetStep, [&] { setBusy(false); });
  runner.step(kProgressValueStep, [&] { progressBar1_->setValue(0); });
  runner.step(kProgressTextStep, [&] { progressBar1_->setFormat("Progress Bar"); });
  runner.step(kDoneStep, [&] {
    // The message tells a stopped run from a finished one.
    services_.dialogs->message(applicationTitle(), stopped ? "Counting stopped." : "Done.");
  });
}

}  // namespace lexitally::app
