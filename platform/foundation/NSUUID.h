#pragma once
#include <string>

namespace foundation {

// A random (version 4) UUID, written in upper case as the platform does.
struct NSUUID {
  static std::string UUIDString();
};

}  // namespace foundation
