#include <QClipboard>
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

// Passes a writer's progress on, noting whether it ever set the bar's text.
class NotingProgress : public core::ProgressSink {
 public:
  NotingProgress(core::ProgressSink& inner, bool& textSet) : inner_(inner), textSet_(textSet) {}
  void setValue(double percent) override { inner_.setValue(percent); }
  void setText(const std::string& text) override {
    textSet_ = true;
    inner_.setText(text);
  }
  bool keepGoing() override { return inner_.keepGoing(); }

 private:
  core::ProgressSink& inner_;
  bool& textSet_;
};

}  // namespace

void MainWindow::saveResultsAsText() {
  saveResultsAs(kSaveAsText);
}

void MainWindow::saveResultsAsCommaDelimited() {
  saveResultsAs(kSaveAsCommaDelimited);
}

void MainWindow::saveResultsAs(const SaveCommand& command) {
  if (busy_) return;
  core::StepRunner runner(command.procedure, this);
  QString name;
  runner.step(100, [&] { name = chooseSaveFile(); });
  if (name.isEmpty()) return;
  runner.step(106, [&] { setBusy(true); });
  // The worker reads the rows as they are now, never the list's models, which the window
  // goes on changing.
  auto rows = resultsTools_->shown().takeShown();
  const results::OutputFormat* format = results::findOutputFormat(command.format);
  std::string path = name.toStdString();
  // Whether the writer put a text on the bar, which is then set back when it ends.
  auto textShown = std::make_shared<bool>(false);
  startRun(
      RunKind::Other,
      [command, format, rows, path, textShown](BackgroundRun::Channel& channel) {
        NotingProgress progress(channel, *textShown);
        // A failure of the writer itself is reported under the writer's name.
        core::StepRunner writer(command.writerProcedure, &channel);
        writer.step(command.writeStep,
                    [&] { results::writeOutputFile(*format, *rows, path, &progress); });
        return true;
      },
      [this, command, textShown](bool) {
        core::StepRunner runner(command.procedure, this);
        progressBar1_->setValue(0);
        if (*textShown) progressBar1_->setFormat("Progress Bar");
        runner.step(command.writeStep + 2, [&] { setBusy(false); });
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
  if (resultsTools_->shown().rowCount() == 0) return;
  runner.step(104, [&] { setBusy(true); });
  auto rows = resultsTools_->shown().takeShown();
  auto path = std::make_shared<std::string>();
  startRun(
      RunKind::Other,
      [path, rows](BackgroundRun::Channel& channel) {
        core::StepRunner runner("Form1.PushButton2_Click", &channel);
        runner.step(106, [&] { *path = results::exportResultsWorkbook(*rows, &channel); });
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
  if (busy_) return;
  results_.publish();
  auto copied = [this] {
    core::StepRunner runner("Form1.PushButton3_Click", this);
    runner.step(102, [&] {
      services_.dialogs->message(
          applicationTitle(),
          "Results have been copied to the clipboard.\r\rClick a text area where you normally "
          "type and press Ctrl+V to paste the clipboard.");
    });
  };
  // With no row shown the clipboard keeps what it had, and the message is the same.
  if (resultsTools_->shown().rowCount() == 0) return copied();
  setBusy(true);
  auto rows = resultsTools_->shown().takeShown();
  // The text of a long list is made on the worker; only handing it over happens here.
  auto text = std::make_shared<QString>();
  startRun(
      RunKind::Other,
      [rows, text](BackgroundRun::Channel& channel) {
        core::StepRunner runner("Form1.PushButton3_Click", &channel);
        runner.step(100, [&] { *text = fromUtf8(results::clipboardText(*rows)); });
        return true;
      },
      [this, text, copied](bool) {
        core::StepRunner runner("Form1.PushButton3_Click", this);
        setBusy(false);
        if (text->isEmpty()) return;  // it failed, and has said so
        runner.step(100, [&] {
          QClipboard* clipboard = QGuiApplication::clipboard();
          // Another program may hold the clipboard for a moment: try again, a bounded number
          // of times, without a word.
          for (int attempt = 0; attempt < 1000; ++attempt) {
            clipboard->clear();
            if (clipboard->text().isEmpty()) break;
          }
          for (int attempt = 0; attempt < 1000; ++attempt) {
            clipboard->setText(*text);
            if (clipboard->text() == *text) break;
          }
          // The clipboard holds its own share of the text now.
          text->clear();
        });
        copied();
      });
}

}  // namespace lexitally::app
