#pragma once
// Arguments of the simulator's commands (AdCommands, MediationCommands,
// SignInCommands): the bundle's values, checked so that a bad one throws
// std::invalid_argument with a message naming the command and what it expects.
#include <concepts>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/foundation/Value.h"
#include "runtime/WholeNumber.h"

namespace sdk::command {

inline const foundation::Value& arg(const foundation::Value& args, std::size_t i) {
  static const foundation::Value null;
  return args.is_array() && i < args.size() ? args[i] : null;
}

[[noreturn]] inline void bad(const std::string& message) { throw std::invalid_argument(message); }

// A whole number from minimum to maximum; a fraction, NaN, a value out of range
// or anything but a number is refused, never cast.
template <std::integral Int>
Int wholeArgument(const foundation::Value& v, const std::string& command, const std::string& what,
                  Int minimum = std::numeric_limits<Int>::min(), Int maximum = std::numeric_limits<Int>::max()) {
  auto whole = runtime::wholeNumber<Int>(v, minimum, maximum);
  if (!whole)
    bad(command + ": " + what + " is a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum));
  return *whole;
}

}  // namespace sdk::command
