// Renders the window and the chart of the sample workbooks, off screen, into PNG files
// for the README:
//   lexitally-take-screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "app/chart_window.h"
#include "app/dialogs.h"
#include "app/find_bar.h"
#include "app/main_window.h"
#include "app/results_tools.h"
#include "app/settings_store.h"

namespace {

// Answers every dialog as if the user pressed OK or No.
class QuietDialogs : public lexitally::app::Dialogs {
 public:
  void message(const QString&, const QString&) override {}
  void errorReport(const QString& text) override {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  }
  bool question(const QString&, const QString&) override { return false; }
  std::optional<QString> inputText(const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  QStringList openFileNames(const QString&, const QString&) override { return {}; }
  QString saveFileName(const QString&, const QString&) override { return {}; }
  QString chooseFolder(const QString&, const QString&) override { return {}; }
  bool openExternally(const QUrl&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lexitally-take-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QTemporaryDir scratch;
  QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
  // Nothing of the user's: settings, working database and common words live in scratch.
  qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toLocal8Bit());

  QuietDialogs dialogs;
  lexitally::app::QtSettingsStore settings(scratch.filePath("settings.ini"));
  lexitally::app::Services services;
  services.dialogs = &dialogs;
  services.settings = &settings;
  services.spreadsheets = lexitally::workbook::makeFileReaderProvider();
  services.applicationFolder = QCoreApplication::applicationDirPath();
  services.dataFolderBase = scratch.filePath("data").toStdString();

  lexitally::app::MainWindow window(services);
  if (!window.startUp()) return 1;
  window.resize(560, 760);
  window.show();
  // Listed from the application folder, so the list shows short paths.
  QDir::setCurrent(services.applicationFolder);
  for (const QString& name : QDir("Samples").entryList(QDir::Files, QDir::Name))
    window.fileList().append("Samples/" + name);
  window.findChild<QRadioButton*>("Option4")->click();
  window.findChild<QAbstractButton*>("PushButton33")->click();
  // The count runs on the worker: its rows reach the list as the window takes its messages.
  while (window.isBusy()) {
    QApplication::processEvents();
    QThread::msleep(5);
  }

  auto* list = window.findChild<QTableView*>("ListView2");
  list->sortByColumn(1, Qt::DescendingOrder);
  auto& tools = window.resultsTools();
  tools.findBar().setHideCommonWords(true);
  tools.openFind();
  list->setFocus();
  list->setCurrentIndex(list->model()->index(2, 0));
  QApplication::processEvents();
  bool saved = window.grab().save(out.filePath("window.png"));

  auto& chart = tools.openChart();
  chart.resize(640, 640);
  chart.setTop(20);
  chart.refresh();
  QApplication::processEvents();
  saved = chart.grab().save(out.filePath("chart.png")) && saved;
  return saved ? 0 : 1;
}
