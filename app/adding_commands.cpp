#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

#include "app/main_window.h"
#include "app/window_helpers.h"
#include "app/window_progress.h"
#include "filelist/file_list.h"
#include "filelist/folder_walk.h"
#include "filelist/samples.h"

namespace lexitally::app {

using window::barText;
using window::fromUtf8;
using window::px;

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
  WindowProgress progress(*this);
  hooks.progress = &progress;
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

}  // namespace lexitally::app
