#pragma once
// The user's preferred languages, most preferred first ("ja-JP", "en").
#include <string>
#include <vector>

namespace foundation {

class NSLocale {
 public:
  // Set by the device (or a test); otherwise taken from LANGUAGE, LC_ALL or LANG, else "en".
  static std::vector<std::string> preferredLanguages();
  static void setPreferredLanguages(std::vector<std::string> languages);
};

}  // namespace foundation
