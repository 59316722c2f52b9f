#pragma once

#include <QIcon>

class QProgressBar;
class QRadioButton;
class QWidget;

namespace lexitally::core {
class SettingsStore;
}

// Small touches of the main window that make it easier to use.
namespace lexitally::app::polish {

// The program's own icon.
QIcon windowIcon();

// The arrow keys move the choice from one option button of the pair to the other, as in a
// radio group, with the same effect as a click.
void makeRadioPair(QRadioButton* first, QRadioButton* second);

// A progress bar that looks like one, sunken and filled from the left, not like a button.
void styleProgressBar(QProgressBar* bar);

// Gives `window` the size and position it had when last moved or resized, and keeps them
// from now on.
void rememberGeometry(QWidget& window, core::SettingsStore& settings);

}  // namespace lexitally::app::polish
