#pragma once
// Module classes register themselves by name when their class is loaded.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/NativeModule.h"

namespace runtime {

struct ModuleClass {
  std::string name;       // the name the bundle sees (the class name when registered with an empty name)
  std::string className;
  bool requiresMainQueueSetup = false;
  std::function<std::shared_ptr<NativeModule>()> create;
};

class ModuleRegistry {
 public:
  static void registerModule(ModuleClass moduleClass);
  static std::vector<ModuleClass> modules();
  static std::optional<ModuleClass> find(const std::string& name);
};

struct ModuleRegistration {
  ModuleRegistration(const std::string& name, const std::string& className, bool mainQueueSetup,
                     std::function<std::shared_ptr<NativeModule>()> create) {
    ModuleRegistry::registerModule(ModuleClass{name.empty() ? className : name, className, mainQueueSetup,
                                               std::move(create)});
  }
};

}  // namespace runtime

// Registers a module class when the program loads. JSNAME may be "" (the class name is used).
#define QUORVI_EXPORT_MODULE(CLASS, JSNAME, MAIN_QUEUE_SETUP)                               \
  static ::runtime::ModuleRegistration quorviModuleRegistration_##CLASS(                   \
      JSNAME, #CLASS, MAIN_QUEUE_SETUP, [] { return std::make_shared<CLASS>(); })
