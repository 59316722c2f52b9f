/*
 * Drives the main window through its buttons, with scripted dialog answers that the WindowTest
 * fixture hands out in order and records in `dialogs.shown`. One group covers adding files: chosen
 * files, a folder walk filtered by extension, dragged files and folders, and the sample files.
 * ExportTest builds a fixed three-row per-file list with one row unticked. Against that list it
 * checks the exact bytes of the aligned text, comma-delimited, clipboard and workbook exports. The
 * remembered settings and the messages shown are checked too.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTreeView>
#include <fstream>

#include "filelist/samples.h"
#include "tests/app/window_fixture.h"
#include "workbook/spreadsheet_application.h"

namespace lexitally::app {
namespace {

// Reads in binary mode so that CR LF line ends reach the comparison unchanged.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WindowTest, AddExcelFilesAppendsTheChosenFiles) {
  auto w = open();
  // One entry per click, in order; the empty list in the middle plays the cancelled dialog.
  dialogs.files = {{"/data/one.xlsx"}, {}, {"/data/a.xls", "/data/b.xlsx"}};
  click(*w, "PushButton1");
  EXPECT_EQ(dialogs.shown.back().title, "Add File(s) - Hold Ctrl to select multiple files");
  EXPECT_EQ(dialogs.shown.back().text, "Excel Files (*.xl*)|*.xl*|");
  click(*w, "PushButton1");  // cancelled: nothing changes
  click(*w, "PushButton1");
  EXPECT_EQ(entries(*w), (QStringList{"/data/one.xlsx", "/data/a.xls", "/data/b.xlsx"}));
}

TEST_F(WindowTest, AddAllFilesInFolderWalksTheTreeAndRemembersTheAnswers) {
  fs::create_directories(dir + "/tree/sub");
  // The expected result keeps the upper-case "b.XLS", so the extension test ignores case. It drops
  // notes.txt and the "~$" name.
  for (const char* f : {"tree/a.xlsx", "tree/sub/b.XLS", "tree/notes.txt", "tree/~$a.xlsx"}) {
    std::ofstream(dir + "/" + f) << "x";
  }
  auto w = open();
  dialogs.inputs = {"xl*"};
  dialogs.folders = {QString::fromStdString(dir + "/tree")};
  click(*w, "PushButton5");
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].kind, "input");
  EXPECT_EQ(dialogs.shown[0].title, "Lexitally");
  EXPECT_EQ(dialogs.shown[0].text,
            "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all "
            "doc files, etc.)");
  EXPECT_EQ(dialogs.lastInitial, "xl*");
  EXPECT_EQ(dialogs.shown[1].title, "Please select folder:");
  EXPECT_EQ(entries(*w), (QStringList{QString::fromStdString(dir + "/tree/a.xlsx"),
                                      QString::fromStdString(dir + "/tree/sub/b.XLS")}));
  EXPECT_EQ(settings->value("Extension"), "xl*");
  EXPECT_EQ(settings->value("LastFolder"), dir + "/tree");
  EXPECT_FALSE(w->isBusy());

  // The answers come back as the defaults; an empty answer stops and keeps them.
  dialogs.shown.clear();
  dialogs.inputs = {"txt"};
  dialogs.folders = {};  // the folder choice is cancelled
  click(*w, "PushButton5");
  // The folder dialog opens on the folder remembered from the first run. The new extension is
  // saved even though the folder choice was cancelled.
  EXPECT_EQ(dialogs.shown[1].text, QString::fromStdString(dir + "/tree"));
  EXPECT_EQ(settings->value("Extension"), "txt");
  EXPECT_EQ(w->fileList().count(), 2);
  // An empty extension answer stops the command before anything is saved, so "txt" stays.
  dialogs.inputs = {""};
  click(*w, "PushButton5");
  EXPECT_EQ(settings->value("Extension"), "txt");
}

TEST_F(WindowTest, DroppedFilesAndFoldersAreAddedAndOtherDataRefused) {
  fs::create_directories(dir + "/dropped/inner");
  std::ofstream(dir + "/dropped/inner/notes.txt") << "x";
  std::ofstream(dir + "/dropped/a.doc") << "x";
  auto w = open();
  QWidget* viewport = child<QTreeView>(*w, "ListView1")->viewport();
  QPoint at(20, 20);

  QMimeData text;
  text.setText("just some text");
  // Plain text is refused as early as the drag entering the view.
  QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &refused);
  EXPECT_FALSE(refused.isAccepted());

  QMimeData files;
  // The first path need not exist: it is added as given. The folder is expanded into every file
  // below it, with no extension filter.
  files.setUrls({QUrl::fromLocalFile("/somewhere/report.txt"),
                 QUrl::fromLocalFile(QString::fromStdString(dir + "/dropped"))});
  QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  waitUntilIdle(*w);  // the folder is walked on the worker
  EXPECT_EQ(entries(*w),
            (QStringList{"/somewhere/report.txt", QString::fromStdString(dir + "/dropped/a.doc"),
                         QString::fromStdString(dir + "/dropped/inner/notes.txt")}));
}

TEST_F(WindowTest, SamplesAreRecordedAtFirstStartAndLoadedOnce) {
  auto w = open();
  ASSERT_TRUE(settings->value("Snapshot").has_value());
  EXPECT_FALSE(settings->value("Snapshot")->empty());
  // Consumed one per question. Both presses ask, and only the first, answered yes, leads to the
  // single open-url of the Samples folder.
  dialogs.answers = {true, false};
  click(*w, "PushButton4");
  int samples = w->fileList().count();
  EXPECT_GE(samples, 5);
  for (const QString& path : w->fileList().paths()) {
    EXPECT_TRUE(path.startsWith(QString(LEXITALLY_BIN_DIR) + "/Samples/")) << path.toStdString();
  }
  click(*w, "PushButton4");
  EXPECT_EQ(w->fileList().count(), samples) << "the second press adds nothing";
  auto questions = dialogs.texts("question");
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].toStdString(), filelist::kOpenSamplesQuestion);
  EXPECT_EQ(dialogs.texts("open-url"),
            std::vector<QString>{
                QUrl::fromLocalFile(QString(LEXITALLY_BIN_DIR) + "/Samples/").toString()});
  // And they count.
  click(*w, "Option4");
  click(*w, "PushButton33");
  EXPECT_GT(w->results().rowCount(), 50u);
  EXPECT_TRUE(dialogs.texts("error").empty());
}

// Uses a file name containing a comma to exercise CSV quoting. Row 1, "extraordinary", is
// unticked, yet at 13 characters it still sets the width of the word column.
class ExportTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window = open();
    w().results().setColumns(results::columnsFor(results::ColumnSet::PerFile));
    w().results().setFirstCaption("Results - Word Count: 6");
    for (auto row : std::vector<std::vector<std::string>>{{"/data/a,b.xlsx", "pie", "1"},
                                                          {"/data/a,b.xlsx", "extraordinary", "2"},
                                                          {"/data/c.xlsx", "apple", "3"}}) {
      std::vector<std::string_view> cells(row.begin(), row.end());
      w().results().appendRow(cells);
    }
    w().results().publish();
    w().results().setTicked(1, false);
  }
  MainWindow& w() { return *window; }
  std::unique_ptr<MainWindow> window;
};

TEST_F(ExportTest, TextFilesAskBeforeOverwritingAndHoldTheTickedRows) {
  std::string target = dir + "/out.txt";
  dialogs.saveNames = {QString::fromStdString(target)};
  click(w(), "PushButton6");
  EXPECT_EQ(dialogs.shown.back().title, "Save List");
  EXPECT_EQ(dialogs.shown.back().text, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
  // Column 0 is 23 wide from its caption, so "/data/a,b.xlsx" (14) gets 9 blanks. The word column
  // is 13 wide from the unticked row. The count column is 5 wide from "Count".
  EXPECT_EQ(readFile(target),
            "Results - Word Count: 6\tWord         \tCount\t\r\n"
            "/data/a,b.xlsx         \tpie          \t1    \t\r\n"
            "/data/c.xlsx           \tapple        \t3    \t\r\n");

  // The file exists now: No keeps it as it is.
  dialogs.shown.clear();
  dialogs.saveNames = {QString::fromStdString(target)};
  dialogs.answers = {false};
  // This button saves comma-delimited text; its overwrite question is answered No here and Yes
  // below.
  click(w(), "PushButton12");
  ASSERT_EQ(dialogs.texts("question").size(), 1u);
  EXPECT_EQ(dialogs.texts("question")[0],
            QString::fromStdString("Are you sure you wish to overwrite " + target + " ?"));
  EXPECT_EQ(readFile(target).substr(0, 10), "Results - ");
  dialogs.saveNames = {QString::fromStdString(target)};
  dialogs.answers = {true};
  click(w(), "PushButton12");
  // Only the first field holds a comma, so only it is quoted.
  EXPECT_EQ(
      readFile(target),
      "Results - Word Count: 6,Word,Count\r\n\"/data/a,b.xlsx\",pie,1\r\n/data/c.xlsx,apple,3\r\n");
  EXPECT_FALSE(w().isBusy());
  EXPECT_TRUE(dialogs.texts("message").empty()) << "no completion message";
}

TEST_F(ExportTest, AFailedWriteIsReportedAndKeepsTheEarlierFile) {
  std::string target = dir + "/keep.txt";
  std::ofstream(target) << "earlier";
  // The save target is a folder, so the write has to fail. The error names the routine that
  // failed.
  fs::create_directories(dir + "/folder.txt");
  dialogs.saveNames = {QString::fromStdString(dir + "/folder.txt")};
  dialogs.answers = {true};
  click(w(), "PushButton6");
  ASSERT_EQ(dialogs.texts("error").size(), 1u);
  EXPECT_TRUE(dialogs.texts("error")[0].contains("Main.SaveListviewProperlySpaced"));
  EXPECT_FALSE(w().isBusy());
  EXPECT_EQ(readFile(target), "earlier");
}

TEST_F(ExportTest, ClipboardGetsTheAlignedTickedRows) {
  QGuiApplication::clipboard()->setText("before");
  click(w(), "PushButton3");
  // Without captions, column 0 is 14 wide, so "/data/c.xlsx" gets 2 blanks. The count column loses
  // its padding because trailing blanks are trimmed.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "/data/a,b.xlsx\tpie          \t1\r\n/data/c.xlsx  \tapple        \t3\r\n");
  EXPECT_EQ(dialogs.texts("message"),
            std::vector<QString>{"Results have been copied to the clipboard.\r\rClick a text area "
                                 "where you normally type and press Ctrl+V to paste the "
                                 "clipboard."});
  // An empty list leaves the clipboard alone, and says the same.
  QGuiApplication::clipboard()->setText("before");
  // Empties the list before the second copy.
  click(w(), "PushButton9");
  click(w(), "PushButton3");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_EQ(dialogs.texts("message").size(), 2u);
}

TEST_F(ExportTest, WorkbookExportWritesANewWorkbookAndOpensIt) {
  // Sends the exports into the test folder; they go to $XDG_CACHE_HOME/Tarnwell/Lexitally.
  setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  click(w(), "PushButton2");
  // A second export within the same second still gets a separate file.
  click(w(), "PushButton2");
  auto opened = dialogs.texts("open-url");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0], opened[1]) << "two exports, two files";
  std::string path = QUrl(opened[0]).toLocalFile().toStdString();
  EXPECT_EQ(path.rfind(dir + "/cache/Tarnwell/Lexitally/", 0), 0u) << path;
  auto book = workbook::openWorkbookFile(path);
  std::vector<std::string> values;
  // Reads every stored value back as text. The unticked row is absent, and the counts 1 and 3 come
  // back as "1" and "3".
  for (const auto& v : workbook::ExtractValueList(*book)) {
    values.push_back(workbook::textForm(workbook::CellValue{v.type, v.number, v.text, -1}));
  }
  EXPECT_EQ(values,
            (std::vector<std::string>{"Results - Word Count: 6", "Word", "Count", "/data/a,b.xlsx",
                                      "pie", "1", "/data/c.xlsx", "apple", "3"}));
  EXPECT_EQ(dialogs.texts("message"), (std::vector<QString>{"Done.", "Done."}));
  unsetenv("XDG_CACHE_HOME");

  // Without a way to make workbooks: both messages and nothing else.
  dialogs.shown.clear();
  // The fake workbook provider now reports that no spreadsheet program is available.
  provider->missing = true;
  click(w(), "PushButton2");
  EXPECT_EQ(dialogs.texts("message"),
            (std::vector<QString>{"Excel is not installed on this computer. You need to have it "
                                  "installed to use this software without error.",
                                  "Excel is not installed on this computer. You need to have it "
                                  "installed to use this feature."}));
  EXPECT_TRUE(dialogs.texts("open-url").empty());
}

}  // namespace
}  // namespace lexitally::app
