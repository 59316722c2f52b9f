/*
 * Adds small behaviours to widgets by creating QObject event filters parented to a widget, so Qt
 * deletes each filter with that widget and the free functions keep no pointer. RadioPair catches
 * arrow keys on two option buttons and moves focus and choice to the other button. GeometryMemory
 * restores the window's geometry from a base64 setting when it is created. It then saves the
 * geometry half a second after the last move or resize, and at once on close.
 */
#include "app/window_polish.h"

#include <QEvent>
#include <QKeyEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include "engine/provider_check.h"

namespace lexitally::app::polish {
namespace {

constexpr const char* kGeometryKey = "WindowGeometry";

class RadioPair : public QObject {
 public:
  RadioPair(QRadioButton* first, QRadioButton* second)
      : QObject(first), first_(first), second_(second) {
    first->installEventFilter(this);
    second->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only key presses are examined; returning false lets every other event reach the button.
    if (event->type() != QEvent::KeyPress) return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Left:
      case Qt::Key_Right: {
        // With two buttons every arrow, wrapping round, leads to the other one.
        QRadioButton* next = watched == first_ ? second_ : first_;
        // The arrow is swallowed even when the other button is disabled, so neither focus nor
        // choice moves.
        if (!next->isEnabled()) return true;
        next->setFocus(Qt::OtherFocusReason);
        // click() has the effects of a mouse click, signals included; a button that is already
        // checked is left alone.
        if (!next->isChecked()) next->click();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  QRadioButton* first_;
  QRadioButton* second_;
};

class GeometryMemory : public QObject {
 public:
  GeometryMemory(QWidget& window, core::SettingsStore& settings)
      : QObject(&window), window_(window), settings_(settings) {
    if (auto stored = settings_.value(kGeometryKey)) {
      window_.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*stored)));
    }
    timer_.setSingleShot(true);
    // Each move or resize restarts the single-shot timer, so a drag brings one save 500 ms after
    // its last event rather than one save per event.
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, &GeometryMemory::save);
    window_.installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        // Events of a hidden window, such as those from the restore above, start no save.
        if (window_.isVisible()) timer_.start();
        break;
      case QEvent::Close:
        // On close, save runs at once and stops any pending timer.
        save();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void save() {
    timer_.stop();
    std::string value = window_.saveGeometry().toBase64().toStdString();
    // Writing only on change skips a store write, which in the desktop store also syncs to disk,
    // when the geometry is unchanged.
    if (settings_.value(kGeometryKey) != value) settings_.setValue(kGeometryKey, value);
  }

  QWidget& window_;
  core::SettingsStore& settings_;
  QTimer timer_;
};

}  // namespace

QIcon windowIcon() {
  // The icon theme's, where the program is installed; the copy built in otherwise.
  return QIcon::fromTheme(QStringLiteral("example.tarnwell.Lexitally"),
                          QIcon(QStringLiteral(":/lexitally/example.tarnwell.Lexitally.svg")));
}

void makeRadioPair(QRadioButton* first, QRadioButton* second) {
  new RadioPair(first, second);
}

void styleProgressBar(QProgressBar* bar) {
  // A narrow sunken track inside the bar's place, where the buttons around it are raised
  // and full height.
  bar->setStyleSheet(
      "QProgressBar { margin: 5px 0px; border: 1px solid #8c8c8c; border-radius: 4px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #cfcfcf, stop:0.4 #e4e4e4,"
      " stop:1 #ededed); color: #333333; text-align: center; }"
      "QProgressBar::chunk { border-radius: 3px; background: qlineargradient(x1:0, y1:0, x2:0,"
      " y2:1, stop:0 #6aa5e6, stop:1 #2f6db5); }");
}

void rememberGeometry(QWidget& window, core::SettingsStore& settings) {
  new GeometryMemory(window, settings);
}

}  // namespace lexitally::app::polish
