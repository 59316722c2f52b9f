#pragma once

#include <optional>
#include <string>

namespace lexitally::core {

// Named text values kept per user (application "Tarnwell", section "Lexitally").
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<std::string> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, const std::string& value) = 0;
};

}  // namespace lexitally::core
