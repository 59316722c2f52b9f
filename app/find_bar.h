#pragma once

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace lexitally::app {

// The bar below the ResultsList that narrows it to the words holding a text and can hide
// the common words. Escape closes it, but never while a command runs: then Escape belongs
// to the command.
class FindBar : public QWidget {
  Q_OBJECT
 public:
  // `busy` says whether a command runs.
  FindBar(std::function<bool()> busy, QWidget* parent);

  QString text() const;
  bool hideCommonWords() const;
  void setHideCommonWords(bool hide);
  // "N of M words".
  void setCounts(std::size_t shown, std::size_t total);

  // Shows the bar with its text selected for typing over; Tab leads from the list into it.
  void open();
  // Hides the bar and empties its text; the switch keeps its state for the next time.
  void dismiss();
  // The list the bar narrows: Escape there closes the bar too, and the focus goes back to
  // it when the bar closes.
  void attachTo(QWidget* list);

 signals:
  // The text or the switch changed, or the bar opened or closed.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool()> busy_;
  QLineEdit* text_ = nullptr;
  QCheckBox* hideCommon_ = nullptr;
  QLabel* counts_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* returnFocus_ = nullptr;
};

}  // namespace lexitally::app
