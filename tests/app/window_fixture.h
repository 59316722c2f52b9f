#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QStringList>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "app/settings_store.h"
#include "engine/data_folder.h"
#include "tests/app/scripted_dialogs.h"
#include "tests/support/workbook_builder.h"

namespace lexitally::app {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Lets a test act while a run is under way, at the moment a workbook is opened.
class HookedProvider : public workbook::SpreadsheetProvider {
 public:
  std::unique_ptr<workbook::SpreadsheetApplication> createInstance() override {
    ++instances;
    if (missing) throw std::runtime_error("ActiveX component can't create object");
    if (hook) {
      auto h = std::move(hook);
      hook = nullptr;
      h();
    }
    return inner->createInstance();
  }
  std::shared_ptr<workbook::SpreadsheetProvider> inner = workbook::makeFileReaderProvider();
  std::function<void()> hook;
  bool missing = false;
  std::atomic<int> instances = 0;  // counted on the worker, read by the test
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::makeTempFolder();
    settings = std::make_unique<QtSettingsStore>(QString::fromStdString(dir + "/settings.ini"));
    provider = std::make_shared<HookedProvider>();
    services.dialogs = &dialogs;
    services.settings = settings.get();
    services.spreadsheets = provider;
    services.applicationFolder = LEXITALLY_BIN_DIR;
    services.dataFolderBase = dir + "/data";
  }

  std::unique_ptr<MainWindow> open() {
    auto window = std::make_unique<MainWindow>(services);
    started = window->startUp();
    window->show();
    return window;
  }

  template <typename T>
  static T* child(MainWindow& w, const char* name) {
    T* c = w.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // Clicks a button. A command that the click starts on the worker is waited for, as the
  // user waits for the hourglass to go.
  static void click(MainWindow& w, const char* name) {
    bool idle = !w.isBusy();
    press(w, name);
    if (idle) waitUntilIdle(w);
  }
  // Clicks without waiting.
  static void press(MainWindow& w, const char* name) {
    QTest::mouseClick(child<QAbstractButton>(w, name), Qt::LeftButton);
  }
  // Lets the window handle the worker's messages until the command has ended.
  static void waitUntilIdle(MainWindow& w) {
    QElapsedTimer clock;
    clock.start();
    while (w.isBusy() && clock.elapsed() < 120000)
      QTest::qWait(5);
    EXPECT_FALSE(w.isBusy()) << "the command never ended";
  }
  // Lets the window handle messages until `condition` holds.
  static bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 60000)
      QTest::qWait(2);
    return condition();
  }

  static Rows rows(MainWindow& w) {
    Rows out;
    ResultsModel& r = w.results();
    for (std::size_t i = 0; i < r.rowCount(); ++i) {
      std::vector<std::string> cells;
      for (std::size_t c = 0; c < r.columnCount(); ++c)
        cells.emplace_back(r.cell(i, c));
      out.push_back(cells);
    }
    return out;
  }
  static QStringList entries(MainWindow& w) {
    QStringList out;
    for (const auto& p : w.fileList().paths())
      out << p;
    return out;
  }

  std::string workbook(const std::string& name,
                       const std::vector<std::vector<std::string>>& cells) {
    std::string path = dir + "/" + name;
    testing::writeTextXlsx(path, cells);
    return path;
  }

  std::string dir;
  testing::ScriptedDialogs dialogs;
  std::unique_ptr<QtSettingsStore> settings;
  std::shared_ptr<HookedProvider> provider;
  Services services;
  bool started = false;
};

}  // namespace lexitally::app
