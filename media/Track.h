#pragma once
// The current Now Playing track, made from the bundle's track dictionary and
// updated from the properties of every playback update. Plain data.
#include <memory>
#include <optional>
#include <string>

#include "media/MediaURL.h"
#include "platform/foundation/Value.h"

namespace mediaplayer {
class MPMediaItemArtwork;
}

namespace media {

class Track {
 public:
  // A value that is not a dictionary counts as the empty dictionary.
  explicit Track(const foundation::Value& dictionary);
  void updateWithProperties(const foundation::Value& properties);

  std::string id;
  std::string title;
  std::string artist;
  std::optional<std::string> date;
  std::optional<std::string> desc;
  std::optional<std::string> genre;
  std::optional<double> duration;  // seconds
  bool skipped = false;
  std::optional<MediaURL> artworkURL;
  std::optional<foundation::Value> headers;
  std::optional<std::string> pitchAlgorithm;
  std::optional<std::string> album;
  std::shared_ptr<mediaplayer::MPMediaItemArtwork> artwork;
  foundation::Value originalObject = foundation::Value::object();
};

}  // namespace media
