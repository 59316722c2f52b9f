#pragma once

#include <string>

namespace lexitally::core {

// The questions and outside actions the database provider check needs of the window.
class ProviderPrompts {
 public:
  virtual ~ProviderPrompts() = default;
  // A Yes/No message box without icon, captioned with the application title.
  virtual bool askYesNo(const std::string& text) = 0;
  // Opens a web address with the desktop's default handler; the outcome is not used.
  virtual void openAddress(const std::string& address) = 0;
};

}  // namespace lexitally::core
