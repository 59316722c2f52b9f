#pragma once

#include <QSettings>
#include <QStringDecoder>

#include "core/settings_store.h"

namespace lexitally::app {

// The SettingsStore of the desktop: QSettings of organisation "Tarnwell" and application
// "Lexitally". Every value is written through at once, so a program that ends at any
// moment has kept every choice made before.
class QtSettingsStore : public core::SettingsStore {
 public:
  QtSettingsStore() : settings_(QStringLiteral("Tarnwell"), QStringLiteral("Lexitally")) {}
  explicit QtSettingsStore(const QString& file) : settings_(file, QSettings::IniFormat) {}

  std::optional<std::string> value(const std::string& key) const override {
    QVariant v = settings_.value(QString::fromStdString(key));
    if (!v.isValid()) return std::nullopt;
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray().toStdString();
    return v.toString().toStdString();
  }
  void setValue(const std::string& key, const std::string& value) override {
    QByteArray bytes = QByteArray::fromStdString(value);
    // Texts are kept as text; a value that is no valid UTF-8 (the scrambled sample list)
    // is kept byte for byte.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
      settings_.setValue(QString::fromStdString(key), bytes);
    } else {
      settings_.setValue(QString::fromStdString(key), text);
    }
    settings_.sync();
  }

 private:
  QSettings settings_;
};

}  // namespace lexitally::app
