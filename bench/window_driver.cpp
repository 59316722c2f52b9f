// lexitally-bench-window: drives the real window offscreen (or on whatever display Qt is
// given) through one count, as a user would: the list is filled from a folder, "Start
// Counting" is clicked, and the time runs until "Done." is shown. A timer on the window's
// thread asks for a reply every few milliseconds; the longest wait for it is the longest
// freeze. With --exports the results are then copied to the clipboard, saved as a text file
// and as a workbook, each timed with its own longest freeze. Results are cleared afterwards
// and the memory held then is reported too, beside the memory held before the run.
//
// usage: lexitally-bench-window FOLDER (memory|database) (combined|perfile) [--exports]
// prints one line: seconds=S peak_kb=K freeze_ms=F before_kb=B after_clear_kb=C clear_ms=M
// rows=R files=N, and with --exports also copy_s= copy_freeze_ms= save_s= save_freeze_ms=
// workbook_s= workbook_freeze_ms=
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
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
    if (text.startsWith("Results have been copied")) copied = true;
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
  QString saveFileName(const QString&, const QString&) override { return saveName; }
  QString chooseFolder(const QString&, const QString&) override { return {}; }
  bool openExternally(const QUrl&) override { return true; }

  QString done;
  bool copied = false;
  QString saveName;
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
  bool exports = argc == 5 && std::strcmp(argv[4], "--exports") == 0;
  if (argc != 4 && !exports) {
    std::fprintf(stderr, "usage: %s FOLDER (memory|database) (combined|perfile) [--exports]\n",
                 argv[0]);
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
  // The workbook export writes into the cache folder.
  qputenv("XDG_CACHE_HOME", (home + "/cache").toLocal8Bit());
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
  // Runs `command` with the probe on until `finished`; its seconds and longest freeze.
  auto timed = [&](const std::function<void()>& command, const std::function<bool()>& finished) {
    longest = 0;
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    probe.start();
    command();
    while (!finished())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    probe.stop();
    // The probe's tick due at the end counts too.
    longest = std::max(longest, sinceTick.elapsed() - kTick);
    return std::pair(seconds, longest);
  };

  long before = statusKb("VmRSS:");
  auto [seconds, freeze] =
      timed([&] { click(window, "PushButton33"); }, [&] { return !answers.done.isEmpty(); });
  std::size_t rows = window.results().rowCount();
  // An export may refuse a list too long for it and say so; only the run's reports count.
  int runErrors = answers.errors;

  std::string extra;
  if (exports) {
    auto idle = [&] { return !window.isBusy(); };
    auto [copyS, copyF] = timed([&] { click(window, "PushButton3"); },
                                [&] { return answers.copied && !window.isBusy(); });
    answers.saveName = home + "/results.txt";
    QFile::remove(answers.saveName);
    auto [saveS, saveF] = timed([&] { click(window, "PushButton6"); }, idle);
    auto [bookS, bookF] = timed([&] { click(window, "PushButton2"); }, idle);
    char line[256];
    std::snprintf(line, sizeof line,
                  " copy_s=%.3f copy_freeze_ms=%lld save_s=%.3f save_freeze_ms=%lld "
                  "workbook_s=%.3f workbook_freeze_ms=%lld",
                  copyS, static_cast<long long>(copyF), saveS, static_cast<long long>(saveF), bookS,
                  static_cast<long long>(bookF));
    extra = line;
    // What the clipboard holds is not the list's: let it go before the memory is read.
    QApplication::clipboard()->clear();
  }

  QElapsedTimer clearClock;
  clearClock.start();
  click(window, "PushButton9");  // Clear Results
  QApplication::processEvents();
  qint64 clearMs = clearClock.elapsed();
  // The list's storage is let go on a pool thread; the memory is read once it has been.
  QThreadPool::globalInstance()->waitForDone();
  std::printf(
      "seconds=%.3f peak_kb=%ld freeze_ms=%lld before_kb=%ld after_clear_kb=%ld clear_ms=%lld "
      "rows=%zu files=%lld%s\n",
      seconds, statusKb("VmHWM:"), static_cast<long long>(freeze), before, statusKb("VmRSS:"),
      static_cast<long long>(clearMs), rows, static_cast<long long>(files.size()), extra.c_str());
  return runErrors == 0 && answers.done == "Done." ? 0 : 1;
}
