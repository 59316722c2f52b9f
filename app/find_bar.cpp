/*
 * Builds the find bar: a text field, a hide-common-words switch, a count label and a close button
 * laid out in one row, starting hidden. Edits to the text or the switch, and opening or dismissing
 * the bar, all emit changed, so the owner can recompute the narrowed list and call setCounts. An
 * event filter on the bar's own widgets and on the attached list catches Escape to dismiss the
 * bar, except while the busy callback reports a running command.
 */
#include "app/find_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace lexitally::app {

FindBar::FindBar(std::function<bool()> busy, QWidget* parent)
    : QWidget(parent), busy_(std::move(busy)) {
  setObjectName("FindBar");
  text_ = new QLineEdit(this);
  text_->setObjectName("FindText");
  text_->setPlaceholderText("Find a word");
  text_->setClearButtonEnabled(true);
  hideCommon_ = new QCheckBox("Hide common words", this);
  hideCommon_->setObjectName("HideCommonWords");
  counts_ = new QLabel(this);
  counts_->setObjectName("FindCount");
  close_ = new QToolButton(this);
  close_->setObjectName("CloseFind");
  close_->setText(QString::fromUtf8("\u2715"));
  close_->setAutoRaise(true);
  close_->setToolTip("Close the find bar (Escape)");

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 0);
  row->addWidget(text_, 1);
  row->addWidget(hideCommon_);
  row->addWidget(counts_);
  row->addWidget(close_);

  // Filtering these three children lets Escape close the bar from whichever of them has focus;
  // attachTo adds the list to this set.
  for (QWidget* w : std::initializer_list<QWidget*>{text_, hideCommon_, close_})
    w->installEventFilter(this);
  connect(text_, &QLineEdit::textChanged, this, &FindBar::changed);
  connect(hideCommon_, &QCheckBox::toggled, this, &FindBar::changed);
  connect(close_, &QToolButton::clicked, this, &FindBar::dismiss);
  hide();
}

QString FindBar::text() const {
  // A hidden bar reports no text, so the list is not narrowed before open or after dismiss. The
  // switch, by contrast, reports its state whether the bar is visible or not.
  return isVisible() ? text_->text() : QString();
}

bool FindBar::hideCommonWords() const {
  return hideCommon_->isChecked();
}

void FindBar::setHideCommonWords(bool hide) {
  hideCommon_->setChecked(hide);
}

void FindBar::setCounts(std::size_t shown, std::size_t total) {
  counts_->setText(QString("%1 of %2 words").arg(shown).arg(total));
}

void FindBar::open() {
  // Recorded before show() so that changed fires only on the step from hidden to visible;
  // reopening an open bar just refocuses the field and selects its text.
  bool opening = isHidden();
  if (returnFocus_) {
    // Chains the list to the bar's widgets, so Tab from the list reaches the text field.
    QWidget::setTabOrder(returnFocus_, text_);
    QWidget::setTabOrder(text_, hideCommon_);
    QWidget::setTabOrder(hideCommon_, close_);
  }
  show();
  text_->setFocus(Qt::ShortcutFocusReason);
  text_->selectAll();
  if (opening) emit changed();
}

void FindBar::dismiss() {
  if (isHidden()) return;
  // Checked before hide(), which moves the focus away from the bar's widgets.
  bool hadFocus = isAncestorOf(QApplication::focusWidget());
  hide();
  {
    // Blocking textChanged while clearing avoids a second changed signal; the single emit below
    // covers both the hiding and the emptied text.
    QSignalBlocker quiet(text_);
    text_->clear();
  }
  emit changed();
  if (hadFocus && returnFocus_) returnFocus_->setFocus(Qt::OtherFocusReason);
}

void FindBar::attachTo(QWidget* list) {
  returnFocus_ = list;
  list->installEventFilter(this);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  // Taking the key before any shortcut sees it (ShortcutOverride), and only when idle, so
  // that a shortcut for Escape that stops a command still gets it during a run.
  bool escape = (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
                static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
  if (escape && isVisible() && !busy_()) {
    event->accept();
    // Both event kinds are accepted so that no shortcut claims Escape, but the bar is dismissed
    // only on the key press, so it does not close twice.
    if (event->type() == QEvent::KeyPress) dismiss();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lexitally::app
