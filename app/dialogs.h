#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

namespace lexitally::app {

// Every message box, question, input box, file or folder dialog and "open this" of the
// main window goes through this interface, so tests can answer it from a script and
// check what was shown.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A plain message with an OK button and no icon.
  virtual void message(const QString& title, const QString& text) = 0;
  // The "Application Error" report: warning icon, OK button.
  virtual void errorReport(const QString& text) = 0;
  // A Yes/No question without icon; true for Yes.
  virtual bool question(const QString& title, const QString& text) = 0;
  // A one-line input box; nothing when cancelled.
  virtual std::optional<QString> inputText(const QString& title, const QString& prompt,
                                           const QString& initial) = 0;
  // The file-open dialog with several files allowed; empty when cancelled.
  virtual QStringList openFileNames(const QString& title, const QString& filter) = 0;
  // The file-save dialog; empty when cancelled. It says nothing about overwriting.
  virtual QString saveFileName(const QString& title, const QString& filter) = 0;
  // The folder chooser; empty when cancelled.
  virtual QString chooseFolder(const QString& prompt, const QString& initial) = 0;
  // Opens a folder, a web page or a file with the desktop's default handler.
  virtual bool openExternally(const QUrl& url) = 0;
};

// The dialogs of the desktop, owned by `parent`.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  void message(const QString& title, const QString& text) override;
  void errorReport(const QString& text) override;
  bool question(const QString& title, const QString& text) override;
  std::optional<QString> inputText(const QString& title, const QString& prompt,
                                   const QString& initial) override;
  QStringList openFileNames(const QString& title, const QString& filter) override;
  QString saveFileName(const QString& title, const QString& filter) override;
  QString chooseFolder(const QString& prompt, const QString& initial) override;
  bool openExternally(const QUrl& url) override;

 private:
  QWidget* parent_;
};

// Turns a filter of the form "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|" into the
// filter list of Qt's file dialogs.
QString qtFilter(const QString& filter);

}  // namespace lexitally::app
