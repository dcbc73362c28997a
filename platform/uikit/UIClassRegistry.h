#pragma once
// Classes created from their names: the principal class, the application
// delegate and the scene delegates named by a scene configuration.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UIResponder.h"

namespace uikit {

class UIClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<UIResponder>()>;

  // A later registration of the same name replaces the earlier one.
  static void registerClass(const std::string& name, Factory factory);
  template <class T>
  static void registerClass(const std::string& name) {
    registerClass(name, [] { return std::make_shared<T>(); });
  }
  // A new instance, or null when no class has that name.
  static std::shared_ptr<UIResponder> create(const std::string& name);
  static bool isRegistered(const std::string& name);
  static std::vector<std::string> classNames();
};

// A new instance of the named class when it is a T; null otherwise.
template <class T>
std::shared_ptr<T> createInstanceOfClass(const std::string& name) {
  return std::dynamic_pointer_cast<T>(UIClassRegistry::create(name));
}

}  // namespace uikit
