#include <QApplication>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/settings_store.h"
#include "engine/data_folder.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Tarnwell");
  QApplication::setApplicationName("Lexitally");

  lexitally::app::QtDialogs dialogs;
  lexitally::app::QtSettingsStore settings;
  lexitally::app::Services services;
  services.dialogs = &dialogs;
  services.settings = &settings;
  services.spreadsheets = lexitally::workbook::makeFileReaderProvider();
  services.applicationFolder = QCoreApplication::applicationDirPath();
  services.dataFolderBase = lexitally::engine::DataFolderBase();

  lexitally::app::MainWindow window(services);
  dialogs.setParent(&window);
  if (!window.startUp()) return 1;
  window.show();
  return QApplication::exec();
}
