/*
 * Adds paths to the file list from a file dialog, a folder walk for a chosen extension, a drop of
 * local files, or the sample files. Every command returns at once while busy_ is set. Folder walks
 * run on the worker through startRun and collect paths into a shared vector. The done callback
 * appends that vector to fileList_ on the window's thread, and only when the run was not stopped.
 * Window steps run under a core::StepRunner, so that a failure is reported under the command's
 * name and step number.
 */
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

#include "app/main_window.h"
#include "app/window_helpers.h"
#include "filelist/file_list.h"
#include "filelist/folder_walk.h"
#include "filelist/samples.h"

namespace lexitally::app {

using window::barText;
using window::fromUtf8;
using window::px;

// Asks for one or more workbooks. A single choice is appended as the dialog gave it. Several
// choices are each rebuilt from folder and name and normalised before being appended.
void MainWindow::addExcelFiles() {
  if (busy_) return;
  core::StepRunner runner("Form1.PushButton1_Click", this);
  QStringList chosen;
  runner.step(100, [&] {
    chosen = services_.dialogs->openFileNames("Add File(s) - Hold Ctrl to select multiple files",
                                              "Excel Files (*.xl*)|*.xl*|");
  });
  // A cancelled dialog gives an empty list, so nothing is added and no further step runs.
  if (chosen.isEmpty()) return;
  if (chosen.size() == 1) {
    runner.step(102, [&] { fileList_.append(chosen.front()); });
    return;
  }
  // Several files come from one folder: each is that folder and its name.
  QStringList paths;
  for (const QString& file : chosen) {
    QFileInfo info(file);
    // For a chosen "/data/a.xlsx", absolutePath gives "/data" and fileName gives "a.xlsx", so
    // "/data/a.xlsx" is what NormalisePath receives.
    std::string composed = info.absolutePath().toStdString() + "/" + info.fileName().toStdString();
    paths << QString::fromStdString(filelist::NormalisePath(composed));
  }
  // All the chosen paths go into the list in one append, under a single step.
  runner.step(104, [&] { fileList_.append(paths); });
}

// Walks each folder entry on the worker and appends every path found, in entry order, once the run
// ends unstopped. `done` runs either way. The strings are turned into std::string before the
// worker starts, so the worker lambda holds no QString.
void MainWindow::addTrees(std::vector<std::pair<QString, QString>> entries,
                          std::function<void()> done) {
  std::vector<std::pair<std::string, std::string>> work;
  for (const auto& [path, pattern] : entries)
    work.emplace_back(path.toStdString(), pattern.toStdString());
  // Shared by both lambdas: the worker fills it, and the window reads it only in the done
  // callback, after the worker's last message.
  auto found = std::make_shared<std::vector<std::string>>();
  startRun(
      RunKind::Other,
      [work = std::move(work), found](BackgroundRun::Channel& channel) {
        filelist::WalkHooks hooks;
        hooks.progress = &channel;
        hooks.reports = &channel;
        for (const auto& [path, pattern] : work) {
          // An empty pattern marks a plain file, which passes through unwalked at its place in the
          // order.
          if (pattern.empty()) {
            found->push_back(path);
            continue;
          }
          // A folder whose AddTree throws contributes nothing, and the paths from earlier entries
          // stay.
          try {
            std::vector<std::string> tree = filelist::AddTree(path, pattern, hooks);
            found->insert(found->end(), tree.begin(), tree.end());
          } catch (const std::exception&) {
            // A folder that vanished on the way: nothing to add for it.
          }
          // Checked after each entry, so a stop takes effect between folders. Returning false
          // makes the callback see stopped.
          if (!channel.keepGoing()) return false;
        }
        return true;
      },
      [this, found, done = std::move(done)](bool stopped) {
        // A stopped walk adds nothing at all, not even the entries already walked.
        if (!stopped) {
          QStringList paths;
          for (const auto& p : *found)
            paths << QString::fromStdString(p);
          fileList_.append(paths);
        }
        // Runs whether or not the walk was stopped, so the caller can always clear its busy state
        // here.
        done();
      });
}

// Asks for an extension, stored under "Extension" with "xl*" as default, and then for a folder,
// stored under "LastFolder". It then walks that folder's tree on the worker for files matching
// "*." plus the extension.
void MainWindow::addFolderFiles() {
  if (busy_) return;
  core::StepRunner runner("Form1.PushButton5_Click", this);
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
  // Cancel or an empty answer ends the command before anything is stored.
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
  // The walk's own failures are reported under its name; one that escapes it (a folder
  // whose files cannot be listed) belongs to this command's step 114.
  std::string pattern = "*." + answer->toStdString();
  // Root and pattern are captured by value, because the worker runs after this method has
  // returned. With the answer "txt" the pattern is "*.txt".
  std::string root = folder.toStdString();
  auto found = std::make_shared<std::vector<std::string>>();
  startRun(
      RunKind::Other,
      [root, pattern, found](BackgroundRun::Channel& channel) {
        core::StepRunner runner("Form1.PushButton5_Click", &channel);
        filelist::WalkHooks hooks;
        hooks.progress = &channel;
        hooks.reports = &channel;
        // The whole result replaces *found in one assignment. If AddTree throws, the assignment
        // never happens and found stays empty.
        runner.step(114, [&] { *found = filelist::AddTree(root, pattern, hooks); });
        // Returning keepGoing() makes a stop asked during the walk count as stopped, so the
        // callback discards what was found.
        return channel.keepGoing();
      },
      [this, found](bool stopped) {
        core::StepRunner runner("Form1.PushButton5_Click", this);
        if (!stopped) {
          QStringList paths;
          for (const auto& p : *found)
            paths << QString::fromStdString(p);
          fileList_.append(paths);
        }
        // Busy is cleared whether or not the walk was stopped.
        runner.step(116, [&] { setBusy(false); });
      });
}

// Handles both the drag events and the drop itself, and returns true for every event. Any event
// that is not a Drop is handled as a QDragMoveEvent; a QDragEnterEvent is one.
bool MainWindow::dropEvent(QEvent* event) {
  // Accepts only a non-empty list of URLs that are all local files. A single non-local URL refuses
  // the whole drag.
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
  // The drop is its own event, so the data and busy_ are tested again rather than trusting the
  // earlier drag answer.
  if (!acceptable(drop->mimeData()) || busy_) {
    drop->ignore();
    return true;
  }
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  QStringList paths;
  for (const QUrl& url : drop->mimeData()->urls())
    paths << url.toLocalFile();
  addPaths(paths);
  return true;
}

// When every path is a file, they are appended at once on the window's thread. When any path is a
// folder, all entries, files included, go through addTrees, so the dropped order is kept in the
// list.
void MainWindow::addPaths(const QStringList& paths) {
  if (busy_) return;
  // A folder brings every file of its tree; a file is appended as it is, unchecked.
  std::vector<std::pair<QString, QString>> entries;
  bool folders = false;
  for (const QString& path : paths) {
    bool folder = filelist::IsFolder(path.toStdString());
    folders = folders || folder;
    // "*.*" walks every file of a folder. An empty pattern tells addTrees to pass the path through
    // as a file.
    entries.emplace_back(path, folder ? QStringLiteral("*.*") : QString());
  }
  if (!folders) {
    for (const auto& entry : entries)
      fileList_.append(entry.first);
    return;
  }
  // Walking folders takes time: it runs on the worker, under the hourglass.
  setBusy(true);
  // The callback clears busy whether the walk finished or was stopped.
  addTrees(std::move(entries), [this] { setBusy(false); });
}

// Lets filelist::LoadSampleFiles grow a copy of the list's paths, then appends only the new
// entries to fileList_. AddingPrompts wraps the dialog-backed Prompts so that, before any
// question, the entries added so far reach the list.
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
  // Index of the first entry not yet appended to fileList_.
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
    // Appends entries from `before` to the end and advances `before`, so no entry is appended
    // twice. For example, with before 3 and five entries, entries 3 and 4 are appended and before
    // becomes 5.
    QStringList added;
    for (std::size_t i = before; i < entries.size(); ++i)
      added << QString::fromStdString(entries[i]);
    fileList_.append(added);
    before = entries.size();
  });
  filelist::LoadSampleFiles(entries, services_.applicationFolder.toStdString(), *services_.settings,
                            adding, hooks);
  // Whatever LoadSampleFiles added after the last question, or everything it added if it asked
  // none.
  QStringList rest;
  for (std::size_t i = before; i < entries.size(); ++i)
    rest << QString::fromStdString(entries[i]);
  fileList_.append(rest);
}

}  // namespace lexitally::app
