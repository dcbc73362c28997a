#pragma once
// Metadata of an asset's file, read synchronously with TagLib: the iTunes items
// of MPEG-4 audio (key space "itsk") and the Vorbis comments of Ogg Vorbis files
// (a key space of our own, which the phone does not read). Other files have none.
// Tests can put a scripted reader keyed by path in its place.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/NSFileManager.h"

namespace avfoundation {

inline constexpr const char* AVMetadataFormatiTunesMetadata = "com.apple.itunes";
inline constexpr const char* AVMetadataFormatVorbisComment = "org.xiph.vorbis-comment";
inline constexpr const char* AVMetadataKeySpaceiTunes = "itsk";
inline constexpr const char* AVMetadataKeySpaceVorbisComment = "org.xiph.vorbis-comment";

inline constexpr const char* AVMetadataCommonKeyTitle = "title";
inline constexpr const char* AVMetadataCommonKeyArtist = "artist";
inline constexpr const char* AVMetadataCommonKeyAlbumName = "albumName";
inline constexpr const char* AVMetadataCommonKeyArtwork = "artwork";

// Embedded pictures above this size are left out of the items.
inline constexpr std::size_t kAVMetadataMaxDataLength = 16 * 1024 * 1024;

class AVMetadataItem {
 public:
  // No value, text, a number, or bytes.
  using Value = std::variant<std::monostate, std::string, double, foundation::NSData>;

  AVMetadataItem() = default;
  AVMetadataItem(std::optional<std::string> commonKey, std::string keySpace, std::string key, Value value)
      : commonKey_(std::move(commonKey)), keySpace_(std::move(keySpace)), key_(std::move(key)),
        value_(std::move(value)) {}

  const std::optional<std::string>& commonKey() const { return commonKey_; }
  const std::string& keySpace() const { return keySpace_; }
  const std::string& key() const { return key_; }
  const Value& value() const { return value_; }

  std::optional<std::string> stringValue() const;
  std::optional<double> numberValue() const;
  // The bytes when the value is bytes, else none.
  std::optional<foundation::NSData> dataValue() const;

 private:
  std::optional<std::string> commonKey_;
  std::string keySpace_;
  std::string key_;
  Value value_;
};

using AVMetadataItemPtr = std::shared_ptr<const AVMetadataItem>;

// The formats of one file with their items, in the order the file holds them.
using AVMetadataFormats = std::vector<std::pair<std::string, std::vector<AVMetadataItemPtr>>>;

class AVMetadataReader {
 public:
  // The file's metadata: the scripted formats for a scripted path, else what TagLib reads.
  static AVMetadataFormats readFile(const std::string& path);

  // Test side: every read of `path` answers `formats` until unscripted.
  static void script(const std::string& path, AVMetadataFormats formats);
  static void removeAllScripts();
  // How often a scripted path was read.
  static int readCount(const std::string& path);
};

}  // namespace avfoundation
