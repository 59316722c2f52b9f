#include <gtest/gtest.h>

#include <QAction>
#include <QChart>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/chart_window.h"
#include "app/find_bar.h"
#include "app/results_proxy.h"
#include "app/results_tools.h"
#include "app/window_helpers.h"
#include "tests/app/window_fixture.h"
#include "workbook/spreadsheet_application.h"

namespace lexitally::app {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A window that has counted one workbook in memory: in the run's order (fewest first, then
// by word) the rows are and 1, banana 1, cherry 2, date 2, apple 3, the 4.
class ToolsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    window = open();
    click(w(), "Option4");
    count(
        {{"the apple and the Banana", "apple"}, {"cherry date the", "date cherry"}, {"the Apple"}});
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
  }

  void count(const Rows& cells) {
    std::string path = workbook("book" + std::to_string(++books) + ".xlsx", cells);
    w().fileList().append(QString::fromStdString(path));
    click(w(), "PushButton33");
    click(w(), "PushButton7");  // the list is empty again for the next count
  }
  // The same, doing `during` on the window's thread while the worker holds still at the
  // opening of the workbook.
  void countWhile(const Rows& cells, const std::function<void()>& during) {
    std::string path = workbook("book" + std::to_string(++books) + ".xlsx", cells);
    w().fileList().append(QString::fromStdString(path));
    std::atomic<bool> entered = false, released = false;
    provider->hook = [&] {
      entered = true;
      while (!released)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    press(w(), "PushButton33");
    bool holding = waitFor([&] { return entered.load(); });
    if (holding) during();
    released = true;
    waitUntilIdle(w());
    EXPECT_TRUE(holding) << "the worker never opened the workbook";
    click(w(), "PushButton7");
  }

  MainWindow& w() { return *window; }
  QTableView* list() { return child<QTableView>(w(), "ListView2"); }
  ResultsTools& tools() { return w().resultsTools(); }
  FindBar& findBar() { return tools().findBar(); }

  // The rows as the list shows them, top to bottom, each as "word count".
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    const ResultsProxy& view = tools().shown();
    for (std::size_t r = 0; r < view.rowCount(); ++r) {
      out.push_back(std::string(view.cell(r, view.columnCount() - 2)) + " " +
                    std::string(view.cell(r, view.columnCount() - 1)));
    }
    return out;
  }
  void clickHeader(int section) {
    QHeaderView* header = list()->horizontalHeader();
    QPoint at(header->sectionViewportPosition(section) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }
  void select(const std::vector<int>& rows) {
    list()->selectionModel()->clear();
    for (int row : rows) {
      list()->selectionModel()->select(list()->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  void trigger(const char* action) { child<QAction>(w(), action)->trigger(); }
  std::vector<bool> ticks() {
    std::vector<bool> out;
    for (std::size_t r = 0; r < tools().shown().rowCount(); ++r)
      out.push_back(tools().shown().ticked(r));
    return out;
  }
  void type(const QString& text) {
    auto* edit = child<QLineEdit>(w(), "FindText");
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  std::string saveCsv() {
    std::string path = dir + "/out" + std::to_string(++saves) + ".csv";
    dialogs.saveNames = {QString::fromStdString(path)};
    click(w(), "PushButton12");
    return readFile(path);
  }

  std::unique_ptr<MainWindow> window;
  int books = 0;
  int saves = 0;
};

TEST_F(ToolsTest, HeadersSortTheRowsShownAndTheExportsFollow) {
  const std::vector<std::string> runOrder = {"and 1",  "banana 1", "cherry 2",
                                             "date 2", "apple 3",  "the 4"};
  EXPECT_EQ(shown(), runOrder);
  EXPECT_EQ(list()->horizontalHeader()->sortIndicatorSection(), -1) << "no column sorted at first";
  EXPECT_TRUE(list()->horizontalHeader()->isSortIndicatorShown());

  // Counts sort as numbers, most frequent first at the first click; equal counts keep the
  // run's order in both directions.
  clickHeader(1);
  EXPECT_EQ(shown(), (std::vector<std::string>{"the 4", "apple 3", "cherry 2", "date 2", "and 1",
                                               "banana 1"}));
  EXPECT_EQ(list()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
  clickHeader(1);
  EXPECT_EQ(shown(), runOrder);
  clickHeader(0);
  EXPECT_EQ(shown(), (std::vector<std::string>{"and 1", "apple 3", "banana 1", "cherry 2", "date 2",
                                               "the 4"}));
  clickHeader(0);
  EXPECT_EQ(shown().front(), "the 4");

  // The ResultsList itself keeps the run's order; a new run appends to it and its rows
  // take their places in the sorted list.
  clickHeader(1);
  count({{"zebra zebra zebra zebra zebra"}});
  EXPECT_EQ(rows(w()).back(), (std::vector<std::string>{"zebra", "5"}));
  EXPECT_EQ(shown().front(), "zebra 5");
  EXPECT_EQ(w().results().caption(0), "Results - Word Count: 5") << "the caption is the run's";

  // The exports write the ticked rows shown, in the order shown; the text file measures its
  // columns over the rows shown.
  w().results().setTicked(1, false);  // banana
  tools().openFind();
  EXPECT_EQ(saveCsv(),
            "Results - Word Count: 5,Count\r\nzebra,5\r\nthe,4\r\napple,3\r\ncherry,2\r\ndate,2\r\n"
            "and,1\r\n");
  type("e");
  dialogs.saveNames = {QString::fromStdString(dir + "/out.txt")};
  click(w(), "PushButton6");
  EXPECT_EQ(readFile(dir + "/out.txt"),
            "Results - Word Count: 5\tCount\t\r\nzebra                  \t5    \t\r\n"
            "the                    \t4    \t\r\napple                  \t3    \t\r\n"
            "cherry                 \t2    \t\r\ndate                   \t2    \t\r\n");
  click(w(), "PushButton3");
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "zebra \t5\r\nthe   \t4\r\napple \t3\r\ncherry\t2\r\ndate  \t2\r\n");

  // A new count mode brings new columns, and the run's order again.
  click(w(), "Option1");
  EXPECT_EQ(list()->horizontalHeader()->sortIndicatorSection(), -1);
}

// The exports read, on the worker, the rows shown when they began; the window may change the
// list meanwhile.
TEST_F(ToolsTest, RowsTakenForAnExportStayAsTheyWereWhileTheListChanges) {
  clickHeader(1);  // Count: the most frequent first
  std::shared_ptr<const results::ResultsView> taken = tools().shown().takeShown();
  auto rowsOf = [](const results::ResultsView& view) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < view.rowCount(); ++r)
      out.push_back(std::string(view.cell(r, 0)) + " " + std::string(view.cell(r, 1)) +
                    (view.ticked(r) ? "" : " unticked"));
    return out;
  };
  const std::vector<std::string> before{"the 4",  "apple 3", "cherry 2",
                                        "date 2", "and 1",   "banana 1"};
  EXPECT_EQ(rowsOf(*taken), before);
  EXPECT_EQ(taken->caption(0), "Results - Word Count: 13");
  w().results().setTicked(0, false);
  select({0});
  trigger("RemoveSelected");
  count({{"fig fig"}});
  EXPECT_EQ(rowsOf(*taken), before);
  EXPECT_EQ(shown().front(), "apple 3") << "the list itself changed";
  click(w(), "PushButton9");
  EXPECT_EQ(tools().shown().rowCount(), 0u);
  EXPECT_EQ(rowsOf(*taken), before);
  EXPECT_EQ(taken->caption(0), "Results - Word Count: 13");
}

TEST_F(ToolsTest, TheFindBarShowsTheWordsHoldingItsText) {
  EXPECT_TRUE(findBar().isHidden());
  QApplication::setActiveWindow(&w());
  list()->setFocus();
  QTest::keyClick(list(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(findBar().isVisible());
  auto* edit = child<QLineEdit>(w(), "FindText");
  EXPECT_TRUE(edit->hasFocus());
  // The bar sits below the list, inside the list's old room.
  EXPECT_EQ(findBar().geometry().top(), list()->geometry().bottom() + 1);
  EXPECT_EQ(findBar().geometry().bottom(), child<QWidget>(w(), "PushButton6")->y() - 7);

  list()->setFocus();
  QTest::keyClick(list(), Qt::Key_Tab);
  EXPECT_TRUE(edit->hasFocus()) << "Tab leads from the list into the bar";
  QTest::keyClicks(edit, "AN");
  EXPECT_EQ(shown(), (std::vector<std::string>{"and 1", "banana 1"}));
  EXPECT_EQ(child<QLabel>(w(), "FindCount")->text(), "2 of 6 words");
  EXPECT_EQ(saveCsv(), "Results - Word Count: 13,Count\r\nand,1\r\nbanana,1\r\n");
  click(w(), "PushButton2");
  ASSERT_EQ(dialogs.texts("open-url").size(), 1u);
  auto book =
      workbook::openWorkbookFile(QUrl(dialogs.texts("open-url")[0]).toLocalFile().toStdString());
  std::vector<std::string> cells;
  for (const auto& v : workbook::ExtractValueList(*book))
    cells.push_back(workbook::textForm(workbook::CellValue{v.type, v.number, v.text, -1}));
  EXPECT_EQ(cells, (std::vector<std::string>{"Results - Word Count: 13", "Count", "and", "1",
                                             "banana", "1"}));
  type("x");
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(child<QLabel>(w(), "FindCount")->text(), "0 of 6 words");
  // With no row shown the clipboard keeps what it had.
  QGuiApplication::clipboard()->setText("before");
  click(w(), "PushButton3");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

  // While a run goes on, Escape is not the find bar's: it stops the run, which adds
  // nothing, and the bar stays. Afterwards it closes the bar, which shows every row again.
  type("a");
  bool duringRun = false;
  dialogs.shown.clear();
  countWhile({{"grape"}}, [&] {
    duringRun = true;
    ASSERT_TRUE(w().isBusy());
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(findBar().isVisible());
  });
  EXPECT_TRUE(duringRun);
  EXPECT_EQ(dialogs.texts("message"), std::vector<QString>{"Counting stopped."});
  EXPECT_TRUE(findBar().isVisible());
  EXPECT_EQ(shown().size(), 4u) << "and banana date apple";
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_TRUE(findBar().isHidden());
  EXPECT_EQ(shown().size(), 6u);
  EXPECT_EQ(list()->geometry().height(), window::px(1665)) << "the list has its room back";
  // Opened again, the bar starts empty.
  tools().openFind();
  EXPECT_EQ(edit->text(), "");
}

TEST_F(ToolsTest, CommonWordsHideFromTheBuiltInListOrTheUsersOwn) {
  tools().openFind();
  auto* hide = child<QCheckBox>(w(), "HideCommonWords");
  EXPECT_FALSE(hide->isChecked());
  hide->click();
  EXPECT_EQ(shown(), (std::vector<std::string>{"banana 1", "cherry 2", "date 2", "apple 3"}));
  EXPECT_EQ(child<QLabel>(w(), "FindCount")->text(), "4 of 6 words");
  EXPECT_EQ(w().results().caption(0), "Results - Word Count: 13");
  EXPECT_EQ(settings->value("HideCommonWords"), "True");

  // The user's own list replaces the built-in one; it is read again each time the switch
  // is turned on.
  fs::create_directories(dir + "/config/Tarnwell");
  std::ofstream(dir + "/config/Tarnwell/Lexitally-stopwords.txt") << "Apple\r\ndate\r\n";
  hide->click();
  hide->click();
  EXPECT_EQ(shown(), (std::vector<std::string>{"and 1", "banana 1", "cherry 2", "the 4"}));

  // Closing the bar shows every row; the switch is remembered for the next start.
  findBar().dismiss();
  EXPECT_EQ(shown().size(), 6u);
  auto again = open();
  EXPECT_TRUE(child<QCheckBox>(*again, "HideCommonWords")->isChecked());

  // A list that cannot be read is named, and the switch goes off.
  fs::remove(dir + "/config/Tarnwell/Lexitally-stopwords.txt");
  fs::create_directories(dir + "/config/Tarnwell/Lexitally-stopwords.txt");
  tools().openFind();
  EXPECT_TRUE(dialogs.texts("message").back().contains("Lexitally-stopwords.txt\" is not a file"))
      << dialogs.texts("message").back().toStdString();
  EXPECT_FALSE(hide->isChecked());
  EXPECT_EQ(shown().size(), 6u);
}

TEST_F(ToolsTest, RowsAreTickedRemovedAndCopiedInBulk) {
  clickHeader(1);  // the 4, apple 3, cherry 2, date 2, and 1, banana 1
  auto* viewport = list()->viewport();
  auto centre = [&](int row) {
    return list()->visualRect(list()->model()->index(row, 1)).center();
  };
  // Shift and Ctrl extend the selection.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, centre(1));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, centre(3));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, centre(5));
  EXPECT_EQ(list()->selectionModel()->selectedRows().size(), 4);

  // Space unticks a selection that is all ticked, and ticks it when some row is not.
  QTest::keyClick(list(), Qt::Key_Space);
  EXPECT_EQ(ticks(), (std::vector<bool>{true, false, false, false, true, false}));
  select({0, 1});
  QTest::keyClick(list(), Qt::Key_Space);
  EXPECT_EQ(ticks(), (std::vector<bool>{true, true, false, false, true, false}));

  struct Step {
    const char* action;
    std::vector<int> selected;
    std::vector<bool> ticks;
  };
  const Step steps[] = {
      {"UntickAll", {}, {false, false, false, false, false, false}},
      {"TickSelected", {2, 4}, {false, false, true, false, true, false}},
      {"TickAll", {}, {true, true, true, true, true, true}},
      {"UntickSelected", {0, 5}, {false, true, true, true, true, false}},
  };
  for (const auto& step : steps) {
    select(step.selected);
    trigger(step.action);
    EXPECT_EQ(ticks(), step.ticks) << step.action;
  }

  // "Tick All" and "Untick All" work on the rows shown.
  tools().openFind();
  type("an");
  trigger("UntickAll");
  findBar().dismiss();
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true, true, true, false, false}));

  select({1, 3});
  trigger("CopySelectedWords");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "apple\r\ndate\r\n");

  // Removing is refused while a command runs, then takes the rows away for good.
  bool duringRun = false;
  countWhile({{"kiwi"}}, [&] {
    duringRun = true;
    select({0});
    trigger("RemoveSelected");
  });
  ASSERT_TRUE(duringRun);
  EXPECT_EQ(shown().size(), 7u);
  select({0, 1, 2});
  trigger("RemoveSelected");
  EXPECT_EQ(shown(), (std::vector<std::string>{"date 2", "and 1", "banana 1", "kiwi 1"}));
  EXPECT_EQ(saveCsv(), "Results - Word Count: 1,Count\r\ndate,2\r\nkiwi,1\r\n");

  // The keys of the menu's commands, on the list.
  QApplication::setActiveWindow(&w());
  list()->setFocus();
  select({0, 3});
  QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "date\r\nkiwi\r\n");
  QTest::keyClick(list(), Qt::Key_Delete);
  EXPECT_EQ(shown(), (std::vector<std::string>{"and 1", "banana 1"}));
}

// Counts the bars of the chart's colour in a picture: runs of rows, top to bottom, that
// hold a stretch of that colour.
int barsIn(const QImage& image) {
  const QRgb bar = qRgb(0x2f, 0x6d, 0xb5);
  int bars = 0;
  bool inBar = false;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    bool found = false;
    for (int x = 0; x < image.width() && !found; ++x) {
      run = image.pixel(x, y) == bar ? run + 1 : 0;
      found = run >= 3;
    }
    if (found && !inBar) ++bars;
    inBar = found;
  }
  return bars;
}

TEST_F(ToolsTest, TheChartShowsTheMostFrequentWordsShownAndSavesThem) {
  trigger("ChartOfTheMostFrequentWords");
  ChartWindow* chart = tools().chartWindow();
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->top(), 25);
  using Bars = std::vector<std::pair<QString, std::uint64_t>>;
  EXPECT_EQ(
      chart->bars(),
      (Bars{{"the", 4}, {"apple", 3}, {"cherry", 2}, {"date", 2}, {"and", 1}, {"banana", 1}}));
  EXPECT_EQ(chart->chart()->title(), "The 6 Most Frequent Words");

  // It follows the find bar and the common words switch.
  tools().openFind();
  child<QCheckBox>(w(), "HideCommonWords")->click();
  type("a");
  chart->refresh();
  EXPECT_EQ(chart->bars(), (Bars{{"apple", 3}, {"date", 2}, {"banana", 1}}));
  findBar().dismiss();

  chart->setTop(4);
  std::string png = dir + "/chart.png";
  dialogs.saveNames = {QString::fromStdString(dir + "/chart")};  // no ending: a PNG
  chart->findChild<QAbstractButton*>("SaveChart")->click();
  EXPECT_EQ(dialogs.shown.back().title, "Save Chart");
  QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), chart->findChild<QWidget*>("ChartView")->size());
  EXPECT_EQ(barsIn(image), 4);

  std::string svg = dir + "/chart.svg";
  ASSERT_TRUE(chart->saveTo(QString::fromStdString(svg)));
  std::string drawing = readFile(svg);
  EXPECT_NE(drawing.find("<svg"), std::string::npos);
  EXPECT_NE(drawing.find("The 4 Most Frequent Words"), std::string::npos);
  // An existing file is kept unless the user says so.
  dialogs.saveNames = {QString::fromStdString(svg)};
  dialogs.answers = {false};
  std::ofstream(svg) << "kept";
  chart->saveChart();
  EXPECT_EQ(readFile(svg), "kept");
  EXPECT_FALSE(chart->saveTo(QString::fromStdString(dir + "/no/such/folder/c.png")));
  EXPECT_TRUE(dialogs.texts("message").back().startsWith("The chart could not be saved as "));

  // Per file, the workbook is chosen from a list.
  click(w(), "Option1");
  count({{"one two two"}});
  count({{"three three three four"}});
  chart->refresh();
  ASSERT_EQ(chart->workbooks().size(), 2);
  EXPECT_EQ(chart->bars(), (Bars{{"two", 2}, {"one", 1}}));
  chart->chooseWorkbook(chart->workbooks()[1]);
  EXPECT_EQ(chart->bars(), (Bars{{"three", 3}, {"four", 1}}));
  EXPECT_TRUE(chart->chart()->title().endsWith(" of book3.xlsx"));

  // Empty results: no bars, and a title that says so.
  click(w(), "PushButton9");
  chart->refresh();
  EXPECT_TRUE(chart->bars().empty());
  EXPECT_EQ(chart->chart()->title(), "No words to show");
}

TEST_F(ToolsTest, TheWindowIsEasierToUseAndRemembersItsLayout) {
  EXPECT_FALSE(w().windowIcon().isNull());
  EXPECT_EQ(list()->textElideMode(), Qt::ElideMiddle);
  EXPECT_TRUE(list()->horizontalHeader()->stretchLastSection());

  // The arrow keys move the choice within each option group, as a click would.
  auto* option2 = child<QRadioButton>(w(), "Option2");
  option2->setFocus();
  QTest::keyClick(option2, Qt::Key_Down);
  EXPECT_TRUE(child<QRadioButton>(w(), "Option1")->isChecked());
  EXPECT_FALSE(option2->isChecked());
  EXPECT_EQ(w().results().caption(0), "Filename") << "the same as a click on it";
  QTest::keyClick(child<QRadioButton>(w(), "Option1"), Qt::Key_Up);
  EXPECT_TRUE(option2->isChecked());
  auto* option4 = child<QRadioButton>(w(), "Option4");
  QTest::keyClick(option4, Qt::Key_Left);
  EXPECT_TRUE(child<QRadioButton>(w(), "Option3")->isChecked());
  EXPECT_EQ(settings->value("Option3"), "True");

  // Growing, the results list takes the extra height.
  auto* files = child<QTreeView>(w(), "ListView1");
  int filesHigh = files->height();
  int resultsHigh = list()->height();
  w().resize(w().width(), w().height() + 200);
  EXPECT_EQ(files->height(), filesHigh);
  EXPECT_EQ(list()->height(), resultsHigh + 200);

  // Size, place and column widths come back at the next start; the count mode does not.
  list()->setColumnWidth(0, 250);
  w().move(30, 40);
  click(w(), "Option1");
  list()->setColumnWidth(0, 123);
  list()->setColumnWidth(1, 77);
  QTest::qWait(600);
  auto again = open();
  EXPECT_EQ(again->size(), w().size());
  EXPECT_EQ(again->pos(), w().pos());
  auto* list2 = child<QTableView>(*again, "ListView2");
  EXPECT_EQ(list2->columnWidth(0), 250);
  EXPECT_TRUE(child<QRadioButton>(*again, "Option2")->isChecked());
  click(*again, "Option1");
  EXPECT_EQ(list2->columnWidth(0), 123);
  EXPECT_EQ(list2->columnWidth(1), 77);
}

}  // namespace
}  // namespace lexitally::app
