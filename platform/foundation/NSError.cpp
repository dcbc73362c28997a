/*
 * Turns errors into text: a string stored under NSLocalizedDescriptionKey serves as the localized
 * description, and otherwise a generic sentence names the domain and code.
 */
#include "platform/foundation/NSError.h"

namespace foundation {

// With no string description, domain "NSPOSIXErrorDomain" and code 2 give "The operation couldn’t
// be completed. (NSPOSIXErrorDomain error 2.)".
std::string NSError::localizedDescription() const {
  if (userInfo.is_object()) {
    auto it = userInfo.find(NSLocalizedDescriptionKey);
    if (it != userInfo.end() && it->is_string()) return it->get<std::string>();
  }
  return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::string NSError::description() const {
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
  if (userInfo.is_object() && !userInfo.empty()) {
    text += " UserInfo={";
    bool first = true;
    for (auto& [key, value] : userInfo.items()) {
      if (!first) text += ", ";
      first = false;
      // String values appear bare and other values in their dumped form; entries follow userInfo's
      // own iteration order.
      text += key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    text += "}";
  }
  return text;
}

}  // namespace foundation
