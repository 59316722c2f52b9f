#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressBar>

#include "app/main_window.h"
#include "app/window_helpers.h"

namespace lexitally::app {

// Turns the counting engine's progress into the progress bar and lets the window's events
// run now and then, so it repaints and answers while a long command works.
class MainWindow::WindowProgress : public core::ProgressSink {
 public:
  explicit WindowProgress(MainWindow& window) : window_(window) { clock_.start(); }

  void setValue(double percent) override {
    int value = percent >= 100 ? 100 : percent <= 0 ? 0 : static_cast<int>(percent);
    window_.progressBar1_->setValue(value);
  }
  void setText(const std::string& text) override {
    // The bar's text is a format: a percent sign must stand doubled.
    window_.progressBar1_->setFormat(window::barText(text));
  }
  bool keepGoing() override {
    if (clock_.elapsed() >= window_.services_.eventInterval) {
      window_.results_.publish();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      clock_.restart();
    }
    return !window_.closing_;
  }

 private:
  MainWindow& window_;
  QElapsedTimer clock_;
};

}  // namespace lexitally::app
