#pragma once

#include <QSettings>

#include "engine/provider_check.h"

namespace lexitally::app {

// The SettingsStore of the desktop: QSettings of organisation "Tarnwell" and application
// "Lexitally". Every value is written through at once, so a program that ends at any
// moment has kept every choice made before.
class QtSettingsStore : public engine::SettingsStore {
 public:
  QtSettingsStore() : settings_(QStringLiteral("Tarnwell"), QStringLiteral("Lexitally")) {}
  explicit QtSettingsStore(const QString& file) : settings_(file, QSettings::IniFormat) {}

  std::optional<std::string> value(const std::string& key) const override {
    QVariant v = settings_.value(QString::fromStdString(key));
    if (!v.isValid()) return std::nullopt;
    return v.toString().toStdString();
  }
  void setValue(const std::string& key, const std::string& value) override {
    settings_.setValue(QString::fromStdString(key), QString::fromStdString(value));
    settings_.sync();
  }

 private:
  QSettings settings_;
};

}  // namespace lexitally::app
