/*
 * Implements the Dialogs interface with Qt's standard message boxes, input dialog, file dialogs
 * and desktop URL opener. Each is given parent_ as its owner, and parent_ can be set after
 * construction with setParent. Filters in pipe-separated form pass through qtFilter before they
 * reach the file dialogs.
 */
#include "app/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace lexitally::app {

void QtDialogs::message(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent_);
  box.exec();
}

void QtDialogs::errorReport(const QString& text) {
  QMessageBox box(QMessageBox::Warning, "Application Error", text, QMessageBox::Ok, parent_);
  box.exec();
}

bool QtDialogs::question(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No, parent_);
  // exec returns the standard button that was pressed, so anything other than Yes, including
  // closing the box, counts as false.
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::inputText(const QString& title, const QString& prompt,
                                            const QString& initial) {
  bool ok = false;
  QString text = QInputDialog::getText(parent_, title, prompt, QLineEdit::Normal, initial, &ok);
  // ok is false only when the dialog is cancelled, so text left empty on purpose still comes back
  // as a value, unlike a cancel.
  if (!ok) return std::nullopt;
  return text;
}

QStringList QtDialogs::openFileNames(const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileNames(parent_, title, QString(), qtFilter(filter));
}

QString QtDialogs::saveFileName(const QString& title, const QString& filter) {
  // DontConfirmOverwrite stops Qt from asking about an existing file, as the interface promises.
  return QFileDialog::getSaveFileName(parent_, title, QString(), qtFilter(filter), nullptr,
                                      QFileDialog::DontConfirmOverwrite);
}

QString QtDialogs::chooseFolder(const QString& prompt, const QString& initial) {
  return QFileDialog::getExistingDirectory(parent_, prompt, initial);
}

bool QtDialogs::openExternally(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

QString qtFilter(const QString& filter) {
  QStringList parts = filter.split('|');
  QStringList filters;
  // Parts are read in description/pattern pairs, and an unpaired last part is dropped. For
  // example, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|" splits into five parts: two pairs
  // plus the empty tail.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) continue;
    QString patterns = parts[i + 1];
    // Qt separates patterns with spaces, so "*.xls;*.xlsx" becomes "*.xls *.xlsx".
    patterns.replace(';', ' ');
    // "Excel Files (*.xl*)" already names its patterns.
    filters << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + patterns + ")");
  }
  // For the example above this gives "Text Files (*.txt);;All Files (*.*)".
  return filters.join(";;");
}

}  // namespace lexitally::app
