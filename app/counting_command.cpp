#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QRadioButton>

#include "app/main_window.h"
#include "app/window_helpers.h"
#include "app/window_progress.h"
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

}  // namespace lexitally::app
