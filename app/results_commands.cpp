#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProgressBar>

#include "app/main_window.h"
#include "app/results_proxy.h"
#include "app/results_tools.h"
#include "app/window_helpers.h"
#include "filelist/file_list.h"
#include "results/formats.h"
#include "results/workbook_export.h"
#include "results/writers.h"

namespace lexitally::app {

using window::barText;
using window::fromUtf8;
using window::px;

void MainWindow::breathe() {
  if (!breathClock_.isValid() || breathClock_.elapsed() >= services_.eventInterval) {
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

// The text exports of the window, each a layout of the format table under the names and
// step numbers its reports give.
struct SaveCommand {
  const char* format;
  const char* procedure;        // reports of the command itself
  const char* writerProcedure;  // reports of the writer
  int writeStep;                // the writer's step; the pointer is restored two steps later
};

namespace {

constexpr SaveCommand kSaveAsText{"text", "Form1.PushButton6_Click",
                                  "Main.SaveListviewProperlySpaced", 106};
constexpr SaveCommand kSaveAsCommaDelimited{"csv", "Form1.PushButton12_Click",
                                            "Form1.PushButton12_Click", 108};

}  // namespace

void MainWindow::saveResultsAsText() {
  saveResultsAs(kSaveAsText);
}

void MainWindow::saveResultsAsCommaDelimited() {
  saveResultsAs(kSaveAsCommaDelimited);
}

void MainWindow::saveResultsAs(const SaveCommand& command) {
  if (busy_) return;
  engine::StepRunner runner(command.procedure, this);
  QString name;
  runner.step(100, [&] { name = chooseSaveFile(); });
  if (name.isEmpty()) return;
  runner.step(106, [&] { setBusy(true); });
  results_.publish();
  const results::OutputFormat& format = *results::findOutputFormat(command.format);
  bool textShown = false;
  engine::StepRunner writer(command.writerProcedure, this);
  writer.step(command.writeStep, [&] {
    // The rows shown, in the order shown.
    results::writeOutputFile(
        format, resultsTools_->shown(), name.toStdString(),
        [&](double value, const std::string& text) {
          progressBar1_->setValue(value >= 100 ? 100 : static_cast<int>(value));
          if (!text.empty()) {
            progressBar1_->setFormat(barText(text));
            textShown = true;
          }
          breathe();
        });
  });
  progressBar1_->setValue(0);
  if (textShown) progressBar1_->setFormat("Progress Bar");
  runner.step(command.writeStep + 2, [&] { setBusy(false); });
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
  const results::ResultsView& shown = resultsTools_->shown();
  if (shown.rowCount() == 0) return;
  runner.step(104, [&] { setBusy(true); });
  std::string path;
  runner.step(106, [&] { path = results::exportResultsWorkbook(shown); });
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
    const results::ResultsView& shown = resultsTools_->shown();
    if (shown.rowCount() == 0) return;  // the clipboard keeps what it had
    QString text = fromUtf8(results::clipboardText(shown));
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
