/*
 * Drives the main window through the fixture's `open`, `click` and `workbook` helpers, checking
 * the designed controls and defaults, counting runs in both modes and both methods, what is
 * refused while a run is busy, progress during runs, dragging in the file list, the stored method
 * choice and start-up failures. The fixture's `dialogs` records each dialog shown and hands out
 * queued answers from `answers`, so tests clear `shown` before the step they check. `services`,
 * `settings` and `provider` are set before `open` to shape start-up, and `started` tells whether
 * start-up finished. Three tests use `ResultsModel` and `ResultsProxy` directly, with no window,
 * to check memory use, cells of any length and how the shown rows follow the list.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <malloc.h>

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/results_proxy.h"
#include "tests/app/window_fixture.h"

namespace lexitally::app {
namespace {

TEST_F(WindowTest, StartsWithTheDesignsControlsAndDefaults) {
  auto w = open();
  ASSERT_TRUE(started);
  EXPECT_EQ(w->windowTitle(), "Lexitally");
  // Pairs of object name and caption; each is looked up as a `QAbstractButton`, so push buttons,
  // radio buttons and the check box are checked alike.
  const std::pair<const char*, const char*> buttons[] = {
      {"PushButton1", "Add Excel Files"},
      {"PushButton5", "Add All Excel Files In Folder"},
      {"PushButton7", "Clear List"},
      {"PushButton4", "Load Sample/Example Files"},
      {"PushButton33", "Start Counting"},
      {"PushButton6", "Save Results As Text File"},
      {"PushButton9", "Clear Results"},
      {"PushButton2", "Save Results As Excel File"},
      {"PushButton3", "Copy Results To Clipboard"},
      {"PushButton12", "Save As Comma Delimited Text File"},
      {"Option1", "Give separate counts for each Excel file"},
      {"Option2", "Give one count for all Excel files"},
      {"Check3", "Ignore letter case"},
      {"Option3", "MS Access Method (faster)"},
      {"Option4", "Regular Text Method (slower)"},
  };
  for (const auto& [name, caption] : buttons) {
    EXPECT_EQ(child<QAbstractButton>(*w, name)->text(), caption);
  }
  EXPECT_TRUE(child<QRadioButton>(*w, "Option2")->isChecked());
  EXPECT_FALSE(child<QRadioButton>(*w, "Option1")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(*w, "Check3")->isChecked());
  EXPECT_TRUE(child<QRadioButton>(*w, "Option3")->isChecked());
  EXPECT_FALSE(child<QRadioButton>(*w, "Option4")->isChecked());
  EXPECT_EQ(child<QProgressBar>(*w, "ProgressBar1")->format(), "Progress Bar");
  auto* files = child<QTreeView>(*w, "ListView1");
  EXPECT_EQ(files->model()->headerData(0, Qt::Horizontal).toString(), "Excel File(s)");
  // Integer division gives a first column 466 pixels wide.
  EXPECT_EQ(files->columnWidth(0), 7000 / 15);
  EXPECT_EQ(w->results().caption(0), " Word");
  EXPECT_EQ(w->results().caption(1), "Count");
  EXPECT_EQ(child<QWidget>(*w, "PushButton33")->geometry(), QRect(8, 357, 520, 27));
  // Opening the window leaves a database file in the data folder under the test directory.
  EXPECT_TRUE(fs::exists(dir + "/data/Tarnwell/Lexitally/dbData.mdb"));
  EXPECT_TRUE(dialogs.shown.empty());
  // The lists take the room of a larger window.
  w->resize(800, 900);
  // At width 800 the list must be 520 + (800 - 536) = 784 pixels, so it gains every pixel the
  // window gains past 536.
  EXPECT_EQ(files->width(), 520 + (800 - 536));
  // The results list must be taller than 1665 / 15 = 111 pixels once the window is 900 high.
  EXPECT_GT(child<QTableView>(*w, "ListView2")->height(), 1665 / 15);
}

TEST_F(WindowTest, PointersAndTheOptionalSkinComeFromTheApplicationFolder) {
  {
    auto w = open();
    // The default application folder holds the pointer files, so the hand pointer is a bitmap with
    // its hot spot at (6, 1).
    EXPECT_EQ(w->handPointer().shape(), Qt::BitmapCursor);
    EXPECT_EQ(w->handPointer().hotSpot(), QPoint(6, 1));
    EXPECT_EQ(child<QWidget>(*w, "PushButton33")->cursor().shape(), Qt::BitmapCursor);
    // The default folder has no skin, so no style sheet is set.
    EXPECT_TRUE(w->styleSheet().isEmpty());
  }
  // An application folder of its own: a skin, and no pointer files.
  std::string folder = dir + "/app";
  fs::create_directories(folder + "/x");
  // The blank database is copied into the new folder so that start-up can still succeed there, as
  // `started` confirms.
  fs::copy_file(std::string(LEXITALLY_BIN_DIR) + "/dbBlank.mdb", folder + "/dbBlank.mdb");
  // The skin's text becomes the window's style sheet exactly as written.
  std::ofstream(folder + "/x/o.cjs") << "QPushButton { font-weight: bold; }";
  services.applicationFolder = QString::fromStdString(folder);
  auto w = open();
  EXPECT_TRUE(started);
  EXPECT_EQ(w->styleSheet(), "QPushButton { font-weight: bold; }");
  // With a skin the window background takes the button colour.
  EXPECT_EQ(w->palette().color(QPalette::Window), w->palette().color(QPalette::Button));
  // With no pointer files the hand pointer falls back to Qt's pointing hand, and no error is
  // shown.
  EXPECT_EQ(w->handPointer().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(dialogs.texts("error").empty());
}

TEST_F(WindowTest, CountsEndToEndInBothModesAndMethods) {
  std::string a = workbook("a.xlsx", {{"Apple pie", "apple"}, {"zebra"}});
  std::string b = workbook("b.xlsx", {{"apple", "Banana"}});
  auto w = open();
  // Each method runs the full sequence; the list is cleared at the end of each pass, so both
  // passes start alike.
  for (const char* method : {"Option4", "Option3"}) {
    click(*w, method);
    click(*w, "Option2");
    w->fileList().append(QStringList{QString::fromStdString(a), QString::fromStdString(b)});
    // Cleared so that only this run's "Done." is counted.
    dialogs.shown.clear();
    click(*w, "PushButton33");
    // Ignoring case, a.xlsx gives Apple, pie, apple, zebra and b.xlsx gives apple, Banana: apple 3
    // and the rest 1, six words in all. The rows come by count, then by word.
    EXPECT_EQ(rows(*w), (Rows{{"banana", "1"}, {"pie", "1"}, {"zebra", "1"}, {"apple", "3"}}))
        << method;
    EXPECT_EQ(w->results().caption(0), "Results - Word Count: 6");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Done.");
    EXPECT_EQ(dialogs.shown[0].title, "Lexitally");
    EXPECT_FALSE(w->isBusy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(child<QProgressBar>(*w, "ProgressBar1")->value(), 0);
    EXPECT_EQ(child<QProgressBar>(*w, "ProgressBar1")->format(), "Progress Bar");

    click(*w, "Option1");
    // Changing the mode empties the results and sets the per-file header.
    EXPECT_EQ(w->results().rowCount(), 0u);
    EXPECT_EQ(w->results().caption(0), "Filename");
    click(*w, "Check3");  // letter case counts now
    click(*w, "PushButton33");
    // Counting by case, the rows are grouped by file and ordered by word, capitals before lower
    // case.
    Rows expected = {{a, "Apple", "1"}, {a, "apple", "1"},  {a, "pie", "1"},
                     {a, "zebra", "1"}, {b, "Banana", "1"}, {b, "apple", "1"}};
    if (std::string(method) == "Option3") {
      // The database groups letter case together and orders without regard to it.
      expected = {
          {a, "pie", "1"}, {a, "zebra", "1"}, {a, "*", "2"}, {b, "apple", "1"}, {b, "Banana", "1"}};
    }
    Rows got = rows(*w);
    ASSERT_EQ(got.size(), expected.size()) << method;
    for (std::size_t r = 0; r < got.size(); ++r) {
      // The single database row may be spelled either way, so "*" accepts the spelling that was
      // actually returned.
      if (expected[r][1] == "*") expected[r][1] = got[r][1] == "Apple" ? "Apple" : "apple";
      EXPECT_EQ(got[r], expected[r]) << method;
    }
    // Letter case is ignored again so that the next pass starts from the design default.
    click(*w, "Check3");
    click(*w, "PushButton9");
    EXPECT_EQ(w->results().caption(0), "Results");
    EXPECT_EQ(w->results().rowCount(), 0u);
    click(*w, "PushButton7");
  }
}

TEST_F(WindowTest, StartCountingRefusesAnEmptyListAndWarnsOfAnOpenWorkbook) {
  auto w = open();
  click(*w, "PushButton33");
  // With no files the run stops at a message and counts nothing.
  ASSERT_EQ(dialogs.texts("message"), std::vector<QString>{"No files added."});
  EXPECT_EQ(w->results().rowCount(), 0u);

  std::string a = workbook("open.xlsx", {{"word"}});
  // A lock file beside the workbook is what makes the run ask before it starts.
  std::ofstream(dir + "/.~lock.open.xlsx#") << "someone,host,0;";
  w->fileList().append(QString::fromStdString(a));
  dialogs.shown.clear();
  // The queued false answers "no", so the run is abandoned and the results stay empty.
  dialogs.answers = {false};
  click(*w, "PushButton33");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, "question");
  EXPECT_EQ(dialogs.shown[0].text,
            "Excel may be open. It is recommended that you close Excel first.\r"
            "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
            "Would you like to proceed anyway?");
  EXPECT_EQ(w->results().rowCount(), 0u);

  // Answering "yes" lets the same run go ahead.
  dialogs.answers = {true};
  click(*w, "PushButton33");
  EXPECT_EQ(rows(*w), (Rows{{"word", "1"}}));
}

TEST_F(WindowTest, CommandsThatWouldChangeTheListsAreRefusedDuringARun) {
  std::string a = workbook("a.xlsx", {{"one two"}});
  auto w = open();
  w->fileList().append(QStringList{QString::fromStdString(a), QString::fromStdString(a)});
  // The worker holds still when it opens the first workbook, until the test has tried.
  std::atomic<bool> entered = false, released = false;
  // The provider calls this hook on the worker; it spins until the test sets `released`, which
  // keeps the run busy for as long as the test needs.
  provider->hook = [&] {
    entered = true;
    while (!released)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  click(*w, "Option4");
  // `press` is used so the test can act while the run is still going, as the wait below shows.
  press(*w, "PushButton33");
  ASSERT_TRUE(waitFor([&] { return entered.load(); }));
  EXPECT_TRUE(w->isBusy());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  auto* list = child<QTreeView>(*w, "ListView1");
  list->setCurrentIndex(w->fileList().index(0, 0));
  // Delete on the selected entry would remove it if the window were idle.
  QTest::keyClick(list, Qt::Key_Delete);
  for (const char* refused :
       {"PushButton7", "Option1", "PushButton9", "PushButton5", "PushButton6"})
    click(*w, refused);
  // None of the refused commands changed the file list or the count mode.
  EXPECT_EQ(w->fileList().count(), 2);
  EXPECT_TRUE(child<QRadioButton>(*w, "Option2")->isChecked());
  EXPECT_TRUE(dialogs.shown.empty()) << "no command asked anything";
  released = true;
  // Once released, the run ends and the window is idle again.
  waitUntilIdle(*w);
  EXPECT_EQ(dialogs.texts("message").size(), 1u) << "one run, one \"Done.\"";
  // The same workbook is listed twice, so each word counts 2.
  EXPECT_EQ(rows(*w), (Rows{{"one", "2"}, {"two", "2"}}));
  // Idle again: the same commands work.
  list->setCurrentIndex(w->fileList().index(0, 0));
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(w->fileList().count(), 1);
  // A letter key removes nothing.
  QTest::keyClick(list, Qt::Key_A);
  EXPECT_EQ(w->fileList().count(), 1);
}

TEST_F(WindowTest, TheWindowStaysAliveDuringALongRun) {
  std::vector<std::vector<std::string>> cells;
  for (int r = 0; r < 4000; ++r) {
    // The row number is not counted as a word, so each row gives 8: row, of, many, words, here,
    // and, more, text.
    cells.push_back({"row " + std::to_string(r) + " of many words here", "and more text"});
  }
  std::string big = workbook("big.xlsx", cells);
  services.eventInterval = 0;  // every progress update of the run reaches the window
  auto w = open();
  click(*w, "Option4");
  // Twelve copies of the workbook make the run long enough to span many timer ticks.
  for (int i = 0; i < 12; ++i)
    w->fileList().append(QString::fromStdString(big));
  auto* bar = child<QProgressBar>(*w, "ProgressBar1");
  std::set<int> values;
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { values.insert(v); });
  std::set<QString> texts;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(5);
  // The timer can only fire if events run while `click` waits for the run, and each tick samples
  // the bar's text.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    texts.insert(bar->format());
  });
  timer.start();
  click(*w, "PushButton33");
  timer.stop();
  EXPECT_GT(ticks, 0) << "events ran during the run";
  EXPECT_GT(values.size(), 2u) << "the bar moved";
  EXPECT_TRUE(texts.count("Processing: big.xlsx")) << "the file being read is shown";
  // 12 workbooks × 4000 rows × 8 words = 384000.
  EXPECT_EQ(w->results().caption(0), "Results - Word Count: " + std::to_string(12 * 4000 * 8));
}

TEST_F(WindowTest, WhileSmallWorkbooksAreReadTheBarShowsTheShareRead) {
  // Workbooks too small to move the bar from inside: only the share read can move it.
  const int n = 8;
  QStringList files;
  for (int i = 0; i < n; ++i)
    files << QString::fromStdString(workbook("f" + std::to_string(i) + ".xlsx", {{"word"}}));
  services.eventInterval = 0;
  auto w = open();
  auto* bar = child<QProgressBar>(*w, "ProgressBar1");
  for (const char* method : {"Option4", "Option3"}) {
    for (const char* mode : {"Option1", "Option2"}) {
      click(*w, method);
      click(*w, mode);
      w->fileList().append(files);
      // The value reached while each workbook's "Processing:" text is shown.
      std::vector<std::pair<QString, int>> seen;
      // Only values set while a run is busy and the bar shows a workbook name are kept.
      auto c = QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
        if (w->isBusy() && bar->format().startsWith("Processing: "))
          seen.emplace_back(bar->format(), v);
      });
      click(*w, "PushButton33");
      QObject::disconnect(c);
      for (int i = 0; i < n; ++i) {
        // After workbook i of 8 the bar shows (i + 1) × 100 / 8, which is 12, 25, 37, 50, 62, 75,
        // 87 and 100.
        auto shown =
            std::make_pair("Processing: f" + QString::number(i) + ".xlsx", (i + 1) * 100 / n);
        EXPECT_NE(std::find(seen.begin(), seen.end(), shown), seen.end())
            << method << " " << mode << " workbook " << i;
      }
      // The share read never goes back during a run.
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }))
          << method << " " << mode;
      // The list is cleared so that the next pass appends the eight workbooks to an empty list.
      click(*w, "PushButton7");
    }
  }
}

// What the list itself holds; the view keeps the room of its own layout for the next rows.
TEST(ResultsList, ClearResultsGivesItsMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizer the numbers below would not show the rows' memory.
  GTEST_SKIP() << "the sanitizer's allocator keeps no statistics of the system allocator's";
#endif
  auto inUse = [] {
    // `uordblks` counts bytes in use in the heap arenas and `hblkhd` counts bytes in mapped
    // blocks, so together they cover small and large allocations.
    struct mallinfo2 m = mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
  };
  ResultsModel list;
  list.setColumns(results::columnsFor(results::ColumnSet::PerFile));
  const std::int64_t before = inUse();
  // Rows as a per-file run makes them: a path repeated, a word and a count each.
  const std::string path = "/home/someone/a rather long folder name/and a workbook name.xlsx";
  for (int r = 0; r < 200000; ++r) {
    std::string word = "word" + std::to_string(r);
    std::string_view cells[] = {path, word, "1"};
    list.appendRow(cells);
  }
  list.publish();
  const std::int64_t held = inUse() - before;
  EXPECT_GT(held, 5'000'000) << "the rows took memory";
  // Compact: under what a row of three separate strings would take.
  EXPECT_LT(held, 200000 * 100);
  list.clearRows();
  EXPECT_EQ(list.rowCount(), 0u);
  // A pool thread lets the rows go.
  QThreadPool::globalInstance()->waitForDone();
  // Almost all of the memory must come back once the pool has finished.
  EXPECT_LT(inUse() - before, 100'000);
}

// Texts live in blocks of 1 MB; a longer one gets a block of its own and must still read back
// whole, beside short ones before and after it.
TEST(ResultsList, KeepsEveryCellWhateverItsLength) {
  ResultsModel list;
  list.setColumns(results::columnsFor(results::ColumnSet::PerFile));
  // 1 MB is the block size; the sizes below test one byte short of it, exactly it, one byte past
  // it and several blocks.
  const std::size_t mb = std::size_t{1} << 20;
  std::vector<std::string> words;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, mb - 1, mb, mb + 1, 3 * mb + 5, std::size_t{7}, 2 * mb})
    words.push_back(std::string(size, static_cast<char>('a' + words.size())));
  for (const std::string& word : words) {
    std::string_view cells[] = {"/same/path.xlsx", word, "1"};
    list.appendRow(cells);
  }
  list.publish();
  ASSERT_EQ(list.rowCount(), words.size());
  for (std::size_t r = 0; r < words.size(); ++r) {
    EXPECT_EQ(list.cell(r, 0), "/same/path.xlsx");
    // `EXPECT_TRUE` keeps a failure from printing megabytes of text.
    EXPECT_TRUE(list.cell(r, 1) == words[r]) << "row " << r << " of size " << words[r].size();
    EXPECT_EQ(list.cell(r, 2), "1");
  }
}

// The rows shown follow the list through appends, removals and ticks, sorted or narrowed or
// neither, as a fresh sort and filter of the list would show them; the current row stays on
// its row of the list.
TEST(ResultsList, TheRowsShownFollowTheListSortedAndNarrowed) {
  struct Case {
    int column;
    Qt::SortOrder order;
    std::string contains;
  };
  // A column of -1 leaves the rows unsorted, and an empty `contains` narrows nothing.
  const Case cases[] = {{-1, Qt::AscendingOrder, ""}, {-1, Qt::AscendingOrder, "a"},
                        {1, Qt::DescendingOrder, ""}, {0, Qt::AscendingOrder, "e"},
                        {1, Qt::AscendingOrder, "a"}, {0, Qt::DescendingOrder, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " " + c.contains);
    ResultsModel list;
    list.setColumns(results::columnsFor(results::ColumnSet::Combined));
    // The proxy shows the list through the current filter and sort, and the view reads only the
    // proxy.
    ResultsProxy shown(list);
    QTableView view;
    view.setModel(&shown);
    auto add = [&](std::vector<std::pair<std::string, std::string>> rows) {
      for (const auto& [word, count] : rows) {
        std::string_view cells[] = {word, count};
        list.appendRow(cells);
      }
      list.publish();
    };
    results::RowFilter filter;
    filter.contains = c.contains;
    int column = c.column;
    auto text = [](const results::ResultsView& v, std::size_t r) {
      return std::string(v.cell(r, 0)) + " " + std::string(v.cell(r, 1)) +
             (v.ticked(r) ? "" : " unticked");
    };
    // Rebuilds from the list what a fresh filter and sort would show: counts are compared as
    // numbers through `countValue` so that "10" sorts after "2", words are compared in lower case,
    // and the stable sort keeps list order for ties.
    auto expected = [&] {
      std::vector<std::size_t> rows;
      for (std::size_t r = 0; r < list.rowCount(); ++r)
        if (filter.keeps(list, r)) rows.push_back(r);
      auto less = [&](std::size_t a, std::size_t b) {
        if (column == 1)
          return results::countValue(list.cell(a, 1)) < results::countValue(list.cell(b, 1));
        QString x = QString::fromStdString(std::string(list.cell(a, 0))).toLower();
        return x < QString::fromStdString(std::string(list.cell(b, 0))).toLower();
      };
      if (column >= 0) {
        std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
          return c.order == Qt::AscendingOrder ? less(a, b) : less(b, a);
        });
      }
      std::vector<std::string> out;
      for (std::size_t r : rows)
        out.push_back(text(list, r));
      return out;
    };
    auto actual = [&] {
      std::vector<std::string> out;
      for (std::size_t r = 0; r < shown.rowCount(); ++r)
        out.push_back(text(shown, r));
      // The proxy's count must also match what the Qt side reports to the view.
      EXPECT_EQ(view.model()->rowCount(), static_cast<int>(out.size()));
      return out;
    };

    add({{"pear", "2"}, {"Apple", "1"}, {"fig", "2"}, {"banana", "10"}, {"kiwi", "1"}});
    shown.setFilter(filter);
    shown.sort(c.column, c.order);
    EXPECT_EQ(actual(), expected());
    view.setCurrentIndex(shown.index(1, 0));
    // `sourceRow` maps the current proxy row back to its row in the list, so the next checks can
    // see whether it followed that row.
    int current = shown.sourceRow(view.currentIndex().row());
    // Words that agree on their first eight letters, and on all of them but for letter case.
    add({{"apple", "3"},
         {"cherry", "1"},
         {"date", "2"},
         {"grape", "2"},
         {"Strawberry", "2"},
         {"strawberries", "1"},
         {"STRAWBERRY", "2"},
         {"strawber", "2"},
         {"strawberr", "1"}});
    EXPECT_EQ(actual(), expected());
    EXPECT_EQ(shown.sourceRow(view.currentIndex().row()), current);
    // Removes list rows 1, 5 and 6, which are not adjacent.
    list.removeRowsAt({1, 5, 6});
    EXPECT_EQ(actual(), expected());
    // Unticking rows 0 and 3 must show up in the text of the rows shown, even with no reordering.
    list.setTickedRows({0, 3}, false);
    EXPECT_EQ(actual(), expected());
    shown.setFilter({});
    shown.sort(-1);
    // The expectation drops its filter and sort too, so both sides compare the plain list order.
    filter = {};
    column = -1;
    EXPECT_EQ(actual(), expected());
    EXPECT_EQ(actual().size(), list.rowCount());
  }
}

TEST_F(WindowTest, DraggingAnEntryMovesItRowByRow) {
  auto w = open();
  w->fileList().append(QStringList{"A", "B", "C", "D", "E", "C"});
  auto* list = child<QTreeView>(*w, "ListView1");
  QWidget* viewport = list->viewport();
  auto centre = [&](int row) { return list->visualRect(w->fileList().index(row, 0)).center(); };
  QTest::mousePress(viewport, Qt::LeftButton, {}, centre(0));
  // The pointer passes each row in turn, so the dragged entry moves one row at a time.
  for (int row = 1; row <= 3; ++row)
    QTest::mouseMove(viewport, centre(row));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre(3));
  // A went from the first row to the fourth, and the rows it passed moved up one.
  EXPECT_EQ(entries(*w), (QStringList{"B", "C", "D", "A", "E", "C"}));
  // The current row follows the entry that was moved.
  EXPECT_EQ(list->currentIndex().row(), 3);
  // Over an entry of the same text nothing moves.
  QTest::mousePress(viewport, Qt::LeftButton, {}, centre(1));
  // The first C is dragged over the other C.
  QTest::mouseMove(viewport, centre(5));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre(5));
  EXPECT_EQ(entries(*w), (QStringList{"B", "C", "D", "A", "E", "C"}));
  // A double-click removes the selected entry (its first click selects it).
  QTest::mouseClick(viewport, Qt::LeftButton, {}, centre(0));
  // The first click selects the entry and the double-click then removes it.
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, centre(0));
  EXPECT_EQ(entries(*w), (QStringList{"C", "D", "A", "E", "C"}));
}

// Dragging scrolls by where the pointer is on the screen: below 364 pixels from the top
// the list scrolls on downwards, above 305 it does not.
TEST_F(WindowTest, DraggingScrollsByThePointersHeightOnTheScreen) {
  // The window is tested at the top of the screen and again 400 pixels lower, on either side of
  // the scrolling line.
  for (int top : {0, 400}) {
    auto w = open();
    w->move(0, top);
    QStringList many;
    for (int i = 0; i < 40; ++i)
      many << QString("entry %1").arg(i, 2, 10, QChar('0'));
    w->fileList().append(many);
    auto* list = child<QTreeView>(*w, "ListView1");
    QWidget* viewport = list->viewport();
    // The number of whole rows that fit in the viewport.
    int visible = list->viewport()->height() / list->visualRect(w->fileList().index(0, 0)).height();
    auto centre = [&](int row) { return list->visualRect(w->fileList().index(row, 0)).center(); };
    QTest::mousePress(viewport, Qt::LeftButton, {}, centre(0));
    for (int row = 1; row < visible; ++row)
      QTest::mouseMove(viewport, centre(row));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre(visible - 1));
    // Where the rows sit on the screen decides whether the drag scrolls, so the test first checks
    // that the window really is on the intended side of the line.
    int screenY = viewport->mapToGlobal(centre(1)).y();
    if (top == 0) {
      ASSERT_LT(screenY, 305);
      EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    } else {
      ASSERT_GT(screenY, 364);
      EXPECT_GT(list->verticalScrollBar()->value(), 0);
    }
    // In both cases "entry 00" ends on the last row the pointer reached.
    EXPECT_EQ(w->fileList().path(visible - 1), "entry 00");
  }
}

TEST_F(WindowTest, ResultRowsAreTickedAndRemovedByDoubleClick) {
  // One cell gives x with count 1 and y with count 2.
  std::string a = workbook("a.xlsx", {{"x y y"}});
  auto w = open();
  click(*w, "Option4");
  w->fileList().append(QString::fromStdString(a));
  click(*w, "PushButton33");
  ASSERT_EQ(w->results().rowCount(), 2u);
  // Every result row starts ticked.
  EXPECT_TRUE(w->results().ticked(0) && w->results().ticked(1));
  auto* list = child<QTableView>(*w, "ListView2");
  QPoint first = list->visualRect(list->model()->index(0, 1)).center();
  list->setCurrentIndex(list->model()->index(0, 0));
  // Double-clicking the first row, which is also the current row, removes it.
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first);
  EXPECT_EQ(rows(*w), (Rows{{"y", "2"}}));
}

TEST_F(WindowTest, CountingMethodSurvivesARestart) {
  {
    auto w = open();
    click(*w, "Option4");
  }
  // Closing the window stores the method choice as the texts "True" and "False".
  EXPECT_EQ(settings->value("Option3"), "False");
  EXPECT_EQ(settings->value("Option4"), "True");
  auto w = open();
  EXPECT_FALSE(child<QRadioButton>(*w, "Option3")->isChecked());
  EXPECT_TRUE(child<QRadioButton>(*w, "Option4")->isChecked());
  // The count mode and letter case always start from the design.
  EXPECT_TRUE(child<QRadioButton>(*w, "Option2")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(*w, "Check3")->isChecked());
}

TEST_F(WindowTest, WithoutTheProviderTheMemoryMethodIsUsed) {
  // The probe fails as the provider would when it is absent, with error number 3706.
  services.providerProbe = [] {
    throw engine::ProviderFailure(3706,
                                  "Provider cannot be found. It may not be properly installed.");
  };
  auto w = open();
  // Start-up quietly falls back to the memory method.
  EXPECT_TRUE(dialogs.shown.empty()) << "nothing is said at start-up";
  EXPECT_FALSE(child<QRadioButton>(*w, "Option3")->isChecked());
  EXPECT_TRUE(child<QRadioButton>(*w, "Option4")->isChecked());

  // The queued answer says yes to the question, which leads to two link openings.
  dialogs.answers = {true};
  click(*w, "Option3");
  ASSERT_EQ(dialogs.texts("question").size(), 1u);
  EXPECT_TRUE(dialogs.texts("question")[0].startsWith("Error #3706: Provider cannot be found."));
  EXPECT_EQ(dialogs.texts("open-url").size(), 2u);
  // Even after "yes" the database method stays unselected and the stored choice stays false.
  EXPECT_FALSE(child<QRadioButton>(*w, "Option3")->isChecked());
  EXPECT_TRUE(child<QRadioButton>(*w, "Option4")->isChecked());
  EXPECT_EQ(settings->value("Option3"), "False");

  // A stored choice of the database method still counts in memory.
  settings->setValue("Option3", "True");
  settings->setValue("Option4", "False");
  auto again = open();
  std::string a = workbook("a.xlsx", {{"Word word"}});
  again->fileList().append(QString::fromStdString(a));
  click(*again, "Check3");
  click(*again, "PushButton33");
  // With letter case counted, Word and word are separate rows of 1, which shows the memory method
  // was used.
  EXPECT_EQ(rows(*again), (Rows{{"Word", "1"}, {"word", "1"}}));
}

TEST_F(WindowTest, NoWorkbookReaderEndsTheProgram) {
  provider->missing = true;
  auto w = open();
  // Without a workbook reader, start-up stops after one message.
  EXPECT_FALSE(started);
  ASSERT_EQ(dialogs.texts("message").size(), 1u);
  EXPECT_EQ(dialogs.texts("message")[0],
            "Error 842001. A normal instance of Excel could not be created.\r\n\r\n"
            "1. Please make sure Excel is installed on this computer.\r\n\r\n"
            "2. Please open Excel normally and make sure a blank spreadsheet opens immediately "
            "without any interrupting window (such as an Excel file recovery window).\r\n\r\n"
            "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens "
            "normally without any interrupting messages.\r\n\r\n"
            "4. All versions of Excel are supported by this software except for the rare Excel "
            "Starter and Student editions.");
  // The same check, asked directly, reports false and shows its own message.
  EXPECT_FALSE(w->SaveResultsAsExcelFileIsExcelInstalled());
  EXPECT_EQ(dialogs.texts("message")[1],
            "Excel is not installed on this computer. You need to have it installed to use this "
            "software without error.");
}

TEST_F(WindowTest, UnreadableStoredChoiceIsReportedAndTheDefaultKept) {
  // A stored value that is neither "True" nor "False".
  settings->setValue("Option3", "maybe");
  auto w = open();
  ASSERT_EQ(dialogs.texts("error").size(), 1u);
  EXPECT_TRUE(dialogs.texts("error")[0].contains("Form1.Form_Load at line 144"));
  // After one error dialog the design default stays selected.
  EXPECT_TRUE(child<QRadioButton>(*w, "Option3")->isChecked());
}

}  // namespace
}  // namespace lexitally::app
