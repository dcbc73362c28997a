#pragma once
// The Now Playing information that the lock screen and the control centre show.
// Process-wide; reads and writes are safe from any thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/Value.h"
#include "platform/mediaplayer/MPMediaItemArtwork.h"

namespace mediaplayer {

inline constexpr const char* MPMediaItemPropertyTitle = "MPMediaItemPropertyTitle";
inline constexpr const char* MPMediaItemPropertyArtist = "MPMediaItemPropertyArtist";
inline constexpr const char* MPMediaItemPropertyAlbumTitle = "MPMediaItemPropertyAlbumTitle";
inline constexpr const char* MPMediaItemPropertyPlaybackDuration = "MPMediaItemPropertyPlaybackDuration";
inline constexpr const char* MPMediaItemPropertyArtwork = "MPMediaItemPropertyArtwork";
inline constexpr const char* MPNowPlayingInfoPropertyElapsedPlaybackTime = "MPNowPlayingInfoPropertyElapsedPlaybackTime";
inline constexpr const char* MPNowPlayingInfoPropertyPlaybackRate = "MPNowPlayingInfoPropertyPlaybackRate";

using MPNowPlayingInfoValue = std::variant<std::string, double, std::shared_ptr<MPMediaItemArtwork>>;
using MPNowPlayingInfo = std::map<std::string, MPNowPlayingInfoValue>;

class MPNowPlayingInfoCenter {
 public:
  static MPNowPlayingInfoCenter& defaultCenter();

  std::optional<MPNowPlayingInfo> nowPlayingInfo() const;
  void setNowPlayingInfo(std::optional<MPNowPlayingInfo> info);

  // Device side: the published information as a plain object (artwork as its
  // bounds size {"width", "height"}), or null when nothing is published.
  foundation::Value nowPlayingInfoAsValue() const;
  // How many times the information was set since the last reset.
  int publishCount() const;
  // Back to the state of a new process: nothing published.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::optional<MPNowPlayingInfo> info_;
  int publishCount_ = 0;
};

// An entry of the information as a plain value (artwork as its size).
foundation::Value plainValue(const MPNowPlayingInfoValue& value);

}  // namespace mediaplayer
