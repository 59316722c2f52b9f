#pragma once

#include <QString>
#include <string>

// Small helpers shared by the main window's source files.
namespace lexitally::app::window {

// The design is in twips; at 96 dots per inch a pixel is 15 of them.
constexpr int kTwipsPerPixel = 15;
inline int px(int twips) {
  return twips / kTwipsPerPixel;
}

// The design's client area.
constexpr int kDesignWidth = 8040;
constexpr int kDesignHeight = 9675;

inline QString fromUtf8(const std::string& s) {
  return QString::fromStdString(s);
}

// Text for a progress bar's format, where a percent sign must stand doubled.
inline QString barText(const std::string& s) {
  return fromUtf8(s).replace('%', QStringLiteral("%%"));
}

}  // namespace lexitally::app::window
