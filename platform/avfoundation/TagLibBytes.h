/*
 * Builds platform data from a TagLib byte vector's range, reading its chars as unsigned bytes.
 */
#pragma once
// TagLib's bytes as platform data.
#include <taglib/tbytevector.h>

#include <cstdint>

#include "platform/foundation/NSFileManager.h"

namespace avfoundation {

inline foundation::NSData bytesOf(const TagLib::ByteVector& data) {
  auto* begin = reinterpret_cast<const std::uint8_t*>(data.data());
  return foundation::NSData(begin, begin + data.size());
}

}  // namespace avfoundation
