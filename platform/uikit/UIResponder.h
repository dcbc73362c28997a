#pragma once
// The root of the classes that the application names: the application, its
// delegate and the scene delegates. Polymorphic so that a class created by name
// can be asked which roles it plays.
#include <memory>

namespace uikit {

class UIResponder : public std::enable_shared_from_this<UIResponder> {
 public:
  virtual ~UIResponder() = default;
};

}  // namespace uikit
