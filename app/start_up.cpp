/*
 * Starts the main window: startUp runs its work as numbered steps of a core::StepRunner labelled
 * "Form1.Form_Load", in a fixed order. The steps are skin, pointers, the sample list when no
 * snapshot setting is stored, title, result columns, the data folders and template database, the
 * provider check, the two count options, then the spreadsheet check. Steps share state through the
 * window's members and through local flags. providerAvailable_, set at the provider step, chooses
 * the count options' defaults, so that step must come before restoreCountMethod. startUp returns
 * false only when the spreadsheet check's body runs and fails.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include "app/main_window.h"
#include "app/results_tools.h"
#include "app/window_helpers.h"
#include "engine/data_folder.h"
#include "filelist/samples.h"

namespace lexitally::app {

using window::barText;
using window::fromUtf8;
using window::px;

namespace {

// Reads the hot spot a .cur file names for its first image.
QPoint cursorHotSpot(const QString& path) {
  // Any failure, a short or unreadable file included, gives the default QPoint, so the hot spot
  // falls to the image's top left corner.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray head = file.read(14);
  // Byte 2 is the low byte of the header's type field, which is 2 for a cursor; an icon is refused
  // here.
  if (head.size() < 14 || static_cast<unsigned char>(head[2]) != 2) return {};
  // Reads a little-endian 16-bit value, so bytes 0x05 0x00 give 5; offsets 10 and 12 are the x and
  // y of the first directory entry, which follows the 6-byte header.
  auto word = [&](int at) {
    return static_cast<unsigned char>(head[at]) | (static_cast<unsigned char>(head[at + 1]) << 8);
  };
  return {word(10), word(12)};
}

// Step numbers of the start-up's reports.
enum FormLoadStep {
  kSkinStep = 100,
  kHandPointerStep = 110,
  kSampleListStep = 114,
  kTitlesStep = 118,
  kColumnsStep = 122,
  kDataFolderBaseStep = 128,
  kTarnwellStep = 132,
  kLexitallyStep = 136,
  kTemplateStep = 140,
  kProviderStep = 142,
  kOption3Step = 144,
  kOption4Step = 146,
  kSpreadsheetCheckStep = 148,
};

}  // namespace

void MainWindow::applySkin() {
  QString skin = services_.applicationFolder + "/x/o.cjs";
  // Without the skin file nothing changes: the default palette stays and no style sheet is set.
  if (!QFileInfo(skin).isFile()) return;
  // A skin paints on the button face, as the window and its option controls do then.
  QColor face = palette().color(QPalette::Button);
  // Each listed widget gets the button colour as its window colour, and auto-fill makes it paint
  // that background itself instead of showing its parent's.
  for (QWidget* w : std::initializer_list<QWidget*>{this, option1_, option2_, option3_, option4_,
                                                    check3_, frame1_, frame2_}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, face);
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  QFile file(skin);
  // A skin file that exists but cannot be opened leaves the palette changes in place without a
  // style sheet.
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    setStyleSheet(QString::fromUtf8(file.readAll()));
  }
}

void MainWindow::loadPointers() {
  QString hand = services_.applicationFolder + "/HAND-M.CUR";
  // If the cursor file is missing or not a readable image, handPointer_ keeps the cursor it held
  // before, and the buttons below are still given it.
  if (QFileInfo::exists(hand)) {
    QPixmap image(hand);
    if (!image.isNull()) {
      QPoint spot = cursorHotSpot(hand);
      handPointer_ = QCursor(image, spot.x(), spot.y());
    }
  }
  // Only buttons that are children at this moment get the pointer; buttons made later keep their
  // own cursor.
  for (QPushButton* b : findChildren<QPushButton*>())
    b->setCursor(handPointer_);
  QPixmap drag(services_.applicationFolder + "/drag.ico");
  // The drag pointer's hot spot is fixed at the top left; an unreadable image leaves dragPointer_
  // unchanged.
  if (!drag.isNull()) dragPointer_ = QCursor(drag, 0, 0);
}

void MainWindow::applyColumnWidths(const std::vector<results::Column>& columns) {
  std::vector<int> widths;
  for (const auto& column : columns)
    widths.push_back(px(column.widthTwips));
  resultsTools_->setColumnWidths(widths);
}

bool MainWindow::startUp() {
  core::StepRunner runner("Form1.Form_Load", this);
  runner.step(kSkinStep, [&] { applySkin(); });
  runner.step(kHandPointerStep, [&] { loadPointers(); });
  bool noSnapshot = false;
  // Through value_or(""), a missing setting and an empty one both count as no snapshot.
  runner.step(kSampleListStep, [&] {
    noSnapshot =
        services_.settings->value(std::string(filelist::kSnapshotSetting)).value_or("").empty();
  });
  if (noSnapshot) {
    // Step 116 lies between the sample-list and title steps and is used only when no snapshot was
    // found.
    runner.step(kSampleListStep + 2, [&] {
      filelist::BuildSampleList(services_.applicationFolder.toStdString(), *services_.settings);
    });
  }
  runner.step(kTitlesStep, [&] { setWindowTitle(QStringLiteral("Lexitally")); });
  runner.step(kColumnsStep, [&] {
    // 7000 twips give 466 pixels (7000 / 15 = 466.67, truncated).
    listView1_->setColumnWidth(0, px(7000));
    // The results model gets the column set first, then the same list's twip widths go to the
    // tools.
    auto columns = results::columnsFor(results::ColumnSet::StartUp);
    results_.setColumns(columns);
    applyColumnWidths(columns);
  });
  const std::string& base = services_.dataFolderBase;
  runner.step(kTarnwellStep, [&] { engine::CreateTarnwellFolder(base); });
  runner.step(kLexitallyStep, [&] { engine::CreateLexitallyFolder(base); });
  runner.step(kTemplateStep, [&] {
    engine::CopyTemplateDatabase(base, services_.applicationFolder.toStdString());
  });
  // These prompts answer every question with no and open nothing, so the check asks the user
  // nothing through them.
  runner.step(kProviderStep, [&] {
    class Silent : public core::ProviderPrompts {
      bool askYesNo(const std::string&) override { return false; }
      void openAddress(const std::string&) override {}
    } silent;
    providerAvailable_ = engine::CheckProvider(true, services_.providerProbe, silent);
  });
  // Must follow the provider step, because the count options' defaults depend on
  // providerAvailable_.
  restoreCountMethod(runner);
  bool started = true;
  // started stays true unless the check's body runs and returns false.
  runner.step(kSpreadsheetCheckStep, [&] { started = ExcelStartCheck(); });
  return started;
}

void MainWindow::restoreCountMethod(core::StepRunner& runner) {
  // Adds one step per option. The stored text, or the key's default when none is stored, must
  // parse as a boolean; other text throws "Type mismatch" out of the step.
  auto restore = [&](int step, const char* key, QRadioButton* option, QRadioButton* other) {
    runner.step(step, [&] {
      std::string text = services_.settings->value(key).value_or(
          engine::CountMethodDefault(key, providerAvailable_));
      std::optional<bool> selected = engine::TextToBoolean(text);
      if (!selected) throw std::runtime_error("Type mismatch");
      option->setChecked(*selected);
      // True checks this option and clears its partner; false clears only this one. Option4 is
      // restored after Option3, so if both are stored true, Option4 ends checked.
      if (*selected) other->setChecked(false);
    });
  };
  restore(kOption3Step, "Option3", option3_, option4_);
  restore(kOption4Step, "Option4", option4_, option3_);
}

bool MainWindow::ExcelStartCheck() {
  // Only std::exception counts as failure; any other exception leaves this function.
  try {
    services_.spreadsheets->createInstance();
    return true;
  } catch (const std::exception&) {
  }
  const char* pieces[] = {
      "Error 842001. A normal instance of Excel could not be created.",
      "1. Please make sure Excel is installed on this computer.",
      "2. Please open Excel normally and make sure a blank spreadsheet opens immediately "
      "without any interrupting window (such as an Excel file recovery window).",
      "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens "
      "normally without any interrupting messages.",
      "4. All versions of Excel are supported by this software except for the rare Excel "
      "Starter and Student editions.",
  };
  // Joins the paragraphs with a blank line (CR LF CR LF) between them and none after the last.
  QString text;
  for (const char* piece : pieces) {
    if (!text.isEmpty()) text += "\r\n\r\n";
    text += QString::fromUtf8(piece);
  }
  services_.dialogs->message(applicationTitle(), text);
  return false;
}

// Uses the same probe as ExcelStartCheck with a shorter message.
bool MainWindow::SaveResultsAsExcelFileIsExcelInstalled() {
  try {
    services_.spreadsheets->createInstance();
    return true;
  } catch (const std::exception&) {
    services_.dialogs->message(applicationTitle(),
                               "Excel is not installed on this computer. You need to have it "
                               "installed to use this software without error.");
    return false;
  }
}

}  // namespace lexitally::app
