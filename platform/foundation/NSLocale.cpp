/*
 * Works out the user's preferred languages once and caches them under one mutex. A list given to
 * setPreferredLanguages replaces the cache, and the environment is not read again after that.
 */
#include "platform/foundation/NSLocale.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace foundation {
namespace {
std::mutex gMutex;
std::optional<std::vector<std::string>>& chosen() {
  static std::optional<std::vector<std::string>> languages;
  return languages;
}

// "ja_JP.UTF-8" gives "ja-JP"; "C" and "POSIX" name no language.
std::string languageOf(std::string locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return "";
  for (char& c : locale)
    if (c == '_') c = '-';
  return locale;
}

// LANGUAGE is a colon list read whole, so "fr:de_DE" gives "fr" and "de-DE". LC_ALL and then LANG
// are tried only when it yields nothing, and only the first one that names a language counts.
std::vector<std::string> fromEnvironment() {
  std::vector<std::string> out;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string rest = list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (auto language = languageOf(rest.substr(0, colon)); !language.empty()) out.push_back(language);
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LANG"}) {
    if (!out.empty()) break;
    if (const char* value = std::getenv(name))
      if (auto language = languageOf(value); !language.empty()) out.push_back(language);
  }
  if (out.empty()) out.push_back("en");
  return out;
}
}  // namespace

std::vector<std::string> NSLocale::preferredLanguages() {
  std::lock_guard<std::mutex> lock(gMutex);
  // The environment is read on the first call only. Setting an empty list leaves an empty result
  // here, not "en".
  if (!chosen()) chosen() = fromEnvironment();
  return *chosen();
}

void NSLocale::setPreferredLanguages(std::vector<std::string> languages) {
  std::lock_guard<std::mutex> lock(gMutex);
  chosen() = std::move(languages);
}

}  // namespace foundation
