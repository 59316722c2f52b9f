#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "tests/app/window_fixture.h"

namespace lexitally::app {
namespace {

// A run that takes seconds: one generated workbook of some thousands of rows, listed many
// times over, after a small one.
class RunTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    small = workbook("small.xlsx", {{"first words"}});
    std::vector<std::vector<std::string>> cells;
    for (int r = 0; r < 20000; ++r)
      cells.push_back({"row " + std::to_string(r % 97) + " of many words", "and more text here"});
    big = workbook("big.xlsx", cells);
  }

  std::unique_ptr<MainWindow> openWithLongList() {
    auto w = open();
    w->fileList().append(QString::fromStdString(small));
    for (int i = 0; i < 400; ++i)
      w->fileList().append(QString::fromStdString(big));
    return w;
  }

  // Waits until the run is inside the big workbooks.
  static void waitUntilReading(MainWindow& w) {
    auto* bar = child<QProgressBar>(w, "ProgressBar1");
    ASSERT_TRUE(waitFor([&] { return bar->format().contains("big.xlsx"); }));
    ASSERT_TRUE(w.isBusy());
  }

  std::int64_t storedWords() {
    std::string database = engine::WorkingDatabasePath(services.dataFolderBase);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &query, nullptr);
    EXPECT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), "ok");
    sqlite3_finalize(query);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM tbWords", -1, &query, nullptr);
    std::int64_t n = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
    sqlite3_finalize(query);
    sqlite3_close(db);
    return n;
  }

  std::string small, big;
};

// The button reads "Stop Counting" while a count runs, and it and Escape both stop it: a
// combined count adds nothing, a per-file count keeps the workbooks it finished, the
// caption stays, the working database is left empty, and the window is idle again.
TEST_F(RunTest, AStoppedCountKeepsOnlyWhatWasFinished) {
  struct Case {
    const char* how;
    const char* mode;
    const char* method;
  };
  for (Case c : {Case{"button", "Option2", "Option4"}, Case{"escape", "Option1", "Option3"},
                 Case{"button", "Option1", "Option4"}, Case{"escape", "Option2", "Option3"}}) {
    SCOPED_TRACE(std::string(c.how) + " " + c.mode + " " + c.method);
    auto w = openWithLongList();
    click(*w, c.mode);
    click(*w, c.method);
    w->results().setFirstCaption("before");
    dialogs.shown.clear();
    auto* button = child<QPushButton>(*w, "PushButton33");
    press(*w, "PushButton33");
    waitUntilReading(*w);
    EXPECT_EQ(button->text(), "Stop Counting");
    if (std::string(c.how) == "button") {
      press(*w, "PushButton33");
    } else {
      w->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
      QTest::keyClick(w.get(), Qt::Key_Escape);
    }
    waitUntilIdle(*w);
    EXPECT_EQ(button->text(), "Start Counting");
    EXPECT_EQ(dialogs.texts("message"), std::vector<QString>{"Counting stopped."});
    EXPECT_TRUE(dialogs.texts("error").empty());
    EXPECT_EQ(w->results().caption(0), "before");
    if (std::string(c.mode) == "Option2") {
      EXPECT_EQ(w->results().rowCount(), 0u);
    } else {
      // The small workbook is whole; a big one, if finished, is whole too.
      Rows got = rows(*w);
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[0][0], small);
      EXPECT_EQ(got[1][0], small);
      std::size_t bigRows = got.size() - 2;
      EXPECT_EQ(bigRows % 8, 0u) << "a big workbook has eight words";
    }
    EXPECT_EQ(child<QProgressBar>(*w, "ProgressBar1")->format(), "Progress Bar");
    if (std::string(c.method) == "Option3") {
      EXPECT_EQ(storedWords(), 0);
    }
  }
}

// Closing the window during a run ends it at once; underneath, the worker stops, the
// database transaction is rolled back and nothing is left beside the database.
TEST_F(RunTest, ClosingDuringARunLeavesTheDatabaseIntactAndEmpty) {
  auto w = openWithLongList();
  click(*w, "Option3");
  press(*w, "PushButton33");
  waitUntilReading(*w);
  w->close();
  EXPECT_FALSE(w->isVisible());
  w.reset();  // the program ends: the worker is waited for
  EXPECT_EQ(storedWords(), 0);
  std::string folder = services.dataFolderBase + "/Tarnwell/Lexitally";
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // The journal of a finished transaction may stay, empty; nothing else may.
    if (name == "dbData.mdb-journal") {
      EXPECT_EQ(fs::file_size(entry.path()), 0u);
    } else {
      EXPECT_EQ(name, "dbData.mdb");
    }
  }
  EXPECT_TRUE(dialogs.texts("message").empty()) << "nothing is shown after closing";
}

// A report stops the worker until it is answered; then the run goes on with the next
// workbook, and "Done." follows the report.
TEST_F(RunTest, AReportIsAnsweredBeforeTheRunGoesOn) {
  auto w = open();
  int before = provider->instances;  // start-up made one
  std::string missing = dir + "/missing.xlsx";
  w->fileList().append(QStringList{QString::fromStdString(missing), QString::fromStdString(small)});
  int instancesWhileShown = -1;
  dialogs.onError = [&](const QString&) {
    // However long the user takes, the next workbook waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    instancesWhileShown = provider->instances - before;
  };
  click(*w, "Option4");
  click(*w, "PushButton33");
  EXPECT_EQ(instancesWhileShown, 1);
  EXPECT_EQ(provider->instances - before, 2);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].kind, "error");
  EXPECT_TRUE(dialogs.shown[0].text.contains(QString::fromStdString(missing)));
  EXPECT_EQ(dialogs.shown[1].text, "Done.");
  EXPECT_EQ(rows(*w), (Rows{{"first", "1"}, {"words", "1"}}));
}

}  // namespace
}  // namespace lexitally::app
