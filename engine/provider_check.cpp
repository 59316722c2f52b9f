/*
 * Checks whether an SQLite connection can be opened, and explains a missing provider through the
 * window's prompts. Stores the two counting-method buttons as "True"/"False" settings under
 * Option3 and Option4, and when the provider is missing it selects the in-memory method.
 * TextToBoolean and CountMethodDefault read those settings back or supply their first values.
 */
#include "engine/provider_check.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>

#include "core/error_report.h"

namespace lexitally::engine {
namespace {

// Compares byte by byte after std::tolower on each character; an empty part matches any text.
bool containsNoCase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < part.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(text[i + k])) ==
             std::tolower(static_cast<unsigned char>(part[k]));
    }
    if (same) return true;
  }
  return false;
}

const char* asText(bool value) {
  return value ? "True" : "False";
}

void saveChoice(const CountMethodChoice& choice, core::SettingsStore& settings) {
  settings.setValue("Option3", asText(choice.database));
  settings.setValue("Option4", asText(choice.memory));
}

}  // namespace

void OpenTestConnection() {
  sqlite3* db = nullptr;
  // The message is read before the close, because the handle is gone afterwards; on failure, rc
  // becomes the failure's number.
  int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw ProviderFailure(rc, reason);
}

std::string MissingProviderMessage() {
  const std::string pieces[] = {
      "Error #3706: Provider cannot be found. It may not be properly installed.",
      "You are getting this error because:",
      "1. Microsoft Access is not installed on your computer.",
      "2. A set of Microsoft components to transfer data is not installed on your computer.",
      "You need to download and install Microsoft Access Database Engine 2010 or 2016 to solve "
      "this problem.",
      "Would you like me to open the Microsoft site now so you can do this?",
      std::string("(If you have any further questions please email a screenshot of this error "
                  "message to ") +
          core::kSupportAddress + ")",
  };
  std::string text;
  for (const auto& piece : pieces) {
    if (!text.empty()) text += "\r\n\r\n";
    text += piece;
  }
  return text;
}

bool CheckProvider(bool silent, const ConnectionProbe& probe, core::ProviderPrompts& prompts) {
  try {
    probe();
    return true;
  } catch (const ProviderFailure& failure) {
    // Only a missing-provider failure that is not silent falls through to the prompt; any other
    // failure returns false without one.
    bool missing =
        containsNoCase(failure.what(), "provider cannot be found") || failure.number() == 3706;
    if (!missing || silent) return false;
  } catch (const std::exception&) {
    return false;
  }
  // A yes opens both download pages; the result stays false either way, because the probe failed.
  if (prompts.askYesNo(MissingProviderMessage())) {
    prompts.openAddress(kDownloadPage2010);
    prompts.openAddress(kDownloadPage2016);
  }
  return false;
}

void SelectDatabaseMethod(CountMethodChoice& choice, bool providerAvailable,
                          const ConnectionProbe& probe, core::ProviderPrompts& prompts,
                          core::SettingsStore& settings) {
  // Without the provider the prompt may appear and the buttons switch to in-memory;
  // SelectMemoryMethod and the line below then both write the settings.
  if (!providerAvailable) {
    CheckProvider(false, probe, prompts);
    choice = {false, true};
    SelectMemoryMethod(choice, settings);
  }
  saveChoice(choice, settings);
}

void SelectMemoryMethod(const CountMethodChoice& choice, core::SettingsStore& settings) {
  saveChoice(choice, settings);
}

std::optional<bool> TextToBoolean(std::string_view text) {
  std::string trimmed(text);
  while (!trimmed.empty() && trimmed.back() == ' ')
    trimmed.pop_back();
  std::size_t start = trimmed.find_first_not_of(' ');
  trimmed = start == std::string::npos ? std::string() : trimmed.substr(start);
  // The size checks turn these into exact matches, so "  TRUE " is true but "trueish" falls
  // through to the number test.
  if (containsNoCase(trimmed, "true") && trimmed.size() == 4) return true;
  if (containsNoCase(trimmed, "false") && trimmed.size() == 5) return false;
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  double number = std::strtod(trimmed.c_str(), &end);
  // The whole trimmed text must parse, and any x or n is refused, so hexadecimal, "nan" and "inf"
  // give nothing; "2" gives true and "0.0" false.
  if (end == trimmed.c_str() + trimmed.size() &&
      trimmed.find_first_of("xXnN") == std::string::npos) {
    return number != 0.0;
  }
  return std::nullopt;
}

std::string CountMethodDefault(const std::string& key, bool providerAvailable) {
  bool database = key == "Option3";
  // With the provider, Option3 defaults to "1" and Option4 to "0"; without it, the two swap.
  return (database == providerAvailable) ? "1" : "0";
}

}  // namespace lexitally::engine
