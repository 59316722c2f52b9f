// lexitally-bench-window: drives the real window offscreen (or on whatever display Qt is
// given) through one count, as a user would: the list is filled from a folder, "Start
// Counting" is clicked, and the time runs until "Done." is shown. A timer on the window's
// thread asks for a reply every few milliseconds; the longest wait for it is the longest
// freeze. Results are cleared afterwards and the memory held then is reported too.
//
// usage: lexitally-bench-window FOLDER (memory|database) (combined|perfile)
// prints one line: seconds=S peak_kb=K freeze_ms=F after_clear_kb=C rows=R files=N
#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/settings_store.h"
#include "engine/data_folder.h"

namespace {

using lexitally::app::Dialogs;

// Answers every dialog at once; "Done." ends the timing.
class Answers : public Dialogs {
 public:
  void message(const QString&, const QString& text) override {
    if (text == "Done." || text == "Counting stopped.") done = text;
  }
  void errorReport(const QString& text) override {
    ++errors;
    if (errors <= 3) std::fprintf(stderr, "report: %s\n", text.toLocal8Bit().constData());
  }
  bool question(const QString&, const QString&) override { return true; }
  std::optional<QString> inputText(const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  QStringList openFileNames(const QString&, const QString&) override { return {}; }
  QString saveFileName(const QString&, const QString&) override { return {}; }
  QString chooseFolder(const QString&, const QString&) override { return {}; }
  bool openExternally(const QUrl&) override { return true; }

  QString done;
  int errors = 0;
};

// A figure of /proc/self/status, in kB.
long statusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t n = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n + 1));
  return -1;
}

void click(lexitally::app::MainWindow& w, const char* name) {
  auto* button = w.findChild<QAbstractButton*>(name);
  if (button == nullptr) {
    std::fprintf(stderr, "no control %s\n", name);
    std::exit(1);
  }
  button->click();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDER (memory|database) (combined|perfile)\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QString folder = QString::fromLocal8Bit(argv[1]);
  bool database = std::strcmp(argv[2], "database") == 0;
  bool combined = std::strcmp(argv[3], "combined") == 0;

  QStringList files;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext())
    files << it.next();
  files.sort();

  // Settings and the working database live in a folder of their own, not the user's.
  QString home = folder + "/../window-bench-home";
  QDir().mkpath(home);
  Answers answers;
  lexitally::app::QtSettingsStore settings(home + "/settings.ini");
  lexitally::app::Services services;
  services.dialogs = &answers;
  services.settings = &settings;
  services.spreadsheets = lexitally::workbook::makeFileReaderProvider();
  services.applicationFolder = QString::fromStdString(lexitally::engine::ApplicationFolder());
  services.dataFolderBase = (home + "/data").toStdString();
  lexitally::app::MainWindow window(services);
  if (!window.startUp()) return 1;
  window.show();
  click(window, database ? "Option3" : "Option4");
  click(window, combined ? "Option2" : "Option1");
  window.fileList().append(files);
  QApplication::processEvents();

  // The probe: the longest time between two of its ticks, less its own interval.
  constexpr int kTick = 10;
  QElapsedTimer sinceTick;
  qint64 longest = 0;
  QTimer probe;
  probe.setInterval(kTick);
  QObject::connect(&probe, &QTimer::timeout,
                   [&] { longest = std::max(longest, sinceTick.restart() - kTick); });

  QElapsedTimer clock;
  clock.start();
  sinceTick.start();
  probe.start();
  click(window, "PushButton33");
  while (answers.done.isEmpty())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  probe.stop();
  std::size_t rows = window.results().rowCount();

  click(window, "PushButton9");  // Clear Results
  QApplication::processEvents();
  std::printf("seconds=%.3f peak_kb=%ld freeze_ms=%lld after_clear_kb=%ld rows=%zu files=%lld\n",
              seconds, statusKb("VmHWM:"), static_cast<long long>(longest), statusKb("VmRSS:"),
              rows, static_cast<long long>(files.size()));
  return answers.errors == 0 && answers.done == "Done." ? 0 : 1;
}
