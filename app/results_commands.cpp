#include <QClipboard>
#include <QGuiApplication>
#include <QProgressBar>

#include "app/main_window.h"
#include "app/window_helpers.h"
#include "filelist/file_list.h"
#include "results/atomic_file.h"
#include "results/workbook_export.h"
#include "results/writers.h"

namespace lexitally::app {

using window::barText;
using window::fromUtf8;
using window::px;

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
  core::StepRunner runner("Form1.PushButton6_Click", this);
  QString name;
  runner.step(100, [&] { name = chooseSaveFile(); });
  if (name.isEmpty()) return;
  runner.step(106, [&] { setBusy(true); });
  results_.publish();
  std::string path = name.toStdString();
  startRun(
      RunKind::Other,
      [this, path](BackgroundRun::Channel& channel) {
        // A failure of the writer itself is reported under the writer's name.
        core::StepRunner writer("Main.SaveListviewProperlySpaced", &channel);
        writer.step(106, [&] {
          results::writeFileAtomically(path, [&](std::ostream& out) {
            results::writeAlignedText(results_, out, path, channel);
          });
        });
        return true;
      },
      [this](bool) {
        core::StepRunner runner("Form1.PushButton6_Click", this);
        progressBar1_->setValue(0);
        progressBar1_->setFormat("Progress Bar");
        runner.step(108, [&] { setBusy(false); });
      });
}

void MainWindow::saveResultsAsCommaDelimited() {
  if (busy_) return;
  core::StepRunner runner("Form1.PushButton12_Click", this);
  QString name;
  runner.step(100, [&] { name = chooseSaveFile(); });
  if (name.isEmpty()) return;
  runner.step(106, [&] { setBusy(true); });
  results_.publish();
  std::string path = name.toStdString();
  startRun(
      RunKind::Other,
      [this, path](BackgroundRun::Channel& channel) {
        core::StepRunner runner("Form1.PushButton12_Click", &channel);
        runner.step(108, [&] {
          results::writeFileAtomically(path, [&](std::ostream& out) {
            results::writeCommaDelimited(results_, out, channel);
          });
        });
        return true;
      },
      [this](bool) {
        core::StepRunner runner("Form1.PushButton12_Click", this);
        progressBar1_->setValue(0);
        runner.step(110, [&] { setBusy(false); });
      });
}

void MainWindow::saveResultsAsWorkbook() {
  if (busy_) return;
  core::StepRunner runner("Form1.PushButton2_Click", this);
  if (!SaveResultsAsExcelFileIsExcelInstalled()) {
    services_.dialogs->message(applicationTitle(),
                               "Excel is not installed on this computer. You need to have it "
                               "installed to use this feature.");
    return;
  }
  results_.publish();
  if (results_.rowCount() == 0) return;
  runner.step(104, [&] { setBusy(true); });
  auto path = std::make_shared<std::string>();
  startRun(
      RunKind::Other,
      [this, path](BackgroundRun::Channel& channel) {
        core::StepRunner runner("Form1.PushButton2_Click", &channel);
        runner.step(106, [&] { *path = results::exportResultsWorkbook(results_, &channel); });
        return true;
      },
      [this, path](bool stopped) {
        core::StepRunner runner("Form1.PushButton2_Click", this);
        if (!path->empty()) {
          runner.step(116, [&] {
            // The new workbook is shown by whatever the desktop opens workbooks with.
            if (!services_.dialogs->openExternally(QUrl::fromLocalFile(fromUtf8(*path)))) {
              services_.dialogs->message(applicationTitle(),
                                         "The results were saved as " + fromUtf8(*path) +
                                             ", but no program could be found to open it.");
            }
          });
        }
        runner.step(118, [&] { setBusy(false); });
        if (stopped) return;  // the user stopped it: nothing was made to be done
        runner.step(120, [&] { services_.dialogs->message(applicationTitle(), "Done."); });
      });
}

void MainWindow::copyResultsToClipboard() {
  core::StepRunner runner("Form1.PushButton3_Click", this);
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
