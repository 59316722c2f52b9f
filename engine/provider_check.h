#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/prompts.h"
#include "core/settings_store.h"

// Whether the database counting method can be used, what the user is told when it cannot,
// and how the choice of counting method is kept. Plain logic: the window supplies the
// dialogs, the settings and the database probe.
namespace lexitally::engine {

// What a failed attempt to reach the database layer reports.
class ProviderFailure : public std::runtime_error {
 public:
  ProviderFailure(long number, const std::string& description)
      : std::runtime_error(description), number_(number) {}
  long number() const { return number_; }

 private:
  long number_;
};

// Tries to create a database connection; throws ProviderFailure when it cannot.
using ConnectionProbe = std::function<void()>;

// The probe of this platform: SQLite opens a database in memory.
void OpenTestConnection();

inline constexpr const char* kDownloadPage2010 =
    "https://www.microsoft.com/en-us/download/details.aspx?id=13255";
inline constexpr const char* kDownloadPage2016 =
    "https://www.microsoft.com/en-us/download/details.aspx?id=54920";

// The seven-piece message shown when the provider is missing.
std::string MissingProviderMessage();

// True when a connection can be created. A failure that says the provider is missing
// (its description mentions "provider cannot be found", or its number is 3706) is
// explained to the user unless `silent`, with an offer to open the two download pages.
bool CheckProvider(bool silent, const ConnectionProbe& probe, core::ProviderPrompts& prompts);

// The selection state of the two counting method buttons.
struct CountMethodChoice {
  bool database = true;  // "MS Access Method (faster)"
  bool memory = false;   // "Regular Text Method (slower)"
};

// The user (or the program) selected the database method; `choice` already shows it.
// Without the provider the in-memory method is selected instead, after the explanation.
// Both settings are written in every case.
void SelectDatabaseMethod(CountMethodChoice& choice, bool providerAvailable,
                          const ConnectionProbe& probe, core::ProviderPrompts& prompts,
                          core::SettingsStore& settings);
// The in-memory method was selected; `choice` already shows it. Both settings are written.
void SelectMemoryMethod(const CountMethodChoice& choice, core::SettingsStore& settings);

// The standard text-to-boolean conversion: "True"/"False" in any letter case, or a number
// (0 false, anything else true). Nothing for any other text.
std::optional<bool> TextToBoolean(std::string_view text);

// The value a counting method setting takes when it was never written.
std::string CountMethodDefault(const std::string& key, bool providerAvailable);

}  // namespace lexitally::engine
