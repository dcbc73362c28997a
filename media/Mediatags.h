#pragma once
// "Mediatags": the title, artist, album and cover art of a local audio file.
// Reads go to TagLib first and to the platform's metadata reader when TagLib
// gives nothing; writes go through TagLib into a copy that replaces the file
// only when the save succeeded. Methods run on the module's own queue.
#include <optional>
#include <string>

#include "runtime/NativeModule.h"

namespace media {

// The one rejection of saveMetadata: nothing was written.
inline constexpr const char* kMediatagsNotSavedCode = "E_TAGS_NOT_SAVED";
inline constexpr const char* kMediatagsNotSavedMessage = "The tags could not be saved to this file.";
// Covers larger than this are not embedded.
inline constexpr std::size_t kMediatagsMaxCoverBytes = 10 * 1024 * 1024;

class Mediatags : public runtime::NativeModule {
 public:
  Mediatags();

  // {"artist", "title", "album"}, each a string.
  static runtime::Value metaData(const std::string& filePath);
  // The cover art as one line of base64, or "".
  static std::string artworkBase64(const std::string& filePath);
};

}  // namespace media
