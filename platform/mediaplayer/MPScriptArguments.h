#pragma once
// The arguments of a simulator script command, as the bundle passed them.
#include <cstddef>

#include "platform/foundation/Value.h"

namespace mediaplayer {

// The argument at `index`; null when it is missing.
inline const foundation::Value& argumentAt(const foundation::Value& args, std::size_t index) {
  static const foundation::Value null;
  return args.is_array() && index < args.size() ? args[index] : null;
}

}  // namespace mediaplayer
