#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QStringList>
#include <QTest>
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
  static void click(MainWindow& w, const char* name) {
    QTest::mouseClick(child<QAbstractButton>(w, name), Qt::LeftButton);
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
