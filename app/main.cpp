/*
 * Starts the program. It answers --version and --help without needing a display, then creates the
 * QApplication, rejects unknown options and collects the remaining arguments as paths. It wires
 * the Qt dialogs, the settings store, the spreadsheet reader provider and the folders into
 * Services, then builds the main window. The paths are added only after startUp succeeds and the
 * window is shown.
 */
#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/settings_store.h"
#include "engine/data_folder.h"

namespace {

constexpr const char* kUsage =
    "Usage: lexitally [FILE|FOLDER]...\n"
    "Opens the Lexitally window. Files given are appended to its file list; a folder brings\n"
    "every file of its tree.\n"
    "\n"
    "  --version   show the version and end\n"
    "  -h, --help  show this help and end\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the window system is reached, so they work without a display.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("lexitally %s\n", LEXITALLY_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }

  // QApplication takes out of argv the options Qt itself handles, so arguments() below holds only
  // what is left.
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Tarnwell");
  QApplication::setApplicationName("Lexitally");
  QApplication::setApplicationVersion(LEXITALLY_VERSION);
  QApplication::setDesktopFileName("example.tarnwell.Lexitally");
  // The installed icon, where the desktop's icon theme has it.
  QIcon icon = QIcon::fromTheme("example.tarnwell.Lexitally");
  if (!icon.isNull()) QApplication::setWindowIcon(icon);

  // What Qt leaves of the command line are the paths to list.
  QStringList paths;
  bool onlyPaths = false;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!onlyPaths && argument == "--") {
      onlyPaths = true;
    } else if (!onlyPaths && argument.startsWith('-') && argument != "-") {
      std::fprintf(stderr, "lexitally: unknown option %s\nTry 'lexitally --help'.\n",
                   argument.toLocal8Bit().constData());
      // Status 2 means bad usage, as distinct from 1 for a failed start-up below.
      return 2;
    } else {
      paths << argument;
    }
  }

  lexitally::app::QtDialogs dialogs;
  lexitally::app::QtSettingsStore settings;
  lexitally::app::Services services;
  services.dialogs = &dialogs;
  services.settings = &settings;
  services.spreadsheets = lexitally::workbook::makeFileReaderProvider();
  services.applicationFolder = QString::fromStdString(lexitally::engine::ApplicationFolder());
  services.dataFolderBase = lexitally::engine::DataFolderBase();

  lexitally::app::MainWindow window(services);
  // The dialogs are created before the window exists, so their parent is set only here, making the
  // window the owner of every box they show.
  dialogs.setParent(&window);
  if (!window.startUp()) return 1;
  window.show();
  window.addPaths(paths);
  return QApplication::exec();
}
