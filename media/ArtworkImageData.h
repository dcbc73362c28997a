#pragma once
// The embedded cover art of an audio file: TagLib's front cover first, else the
// first "artwork" item of the platform reader (a copy of the value in the iTunes
// key space, the data value otherwise). Items whose art is not bytes are skipped.
#include <optional>
#include <string>

#include "platform/foundation/NSFileManager.h"

namespace media {

class ArtworkImageData {
 public:
  static std::optional<foundation::NSData> getData(const std::string& filePath);
};

}  // namespace media
