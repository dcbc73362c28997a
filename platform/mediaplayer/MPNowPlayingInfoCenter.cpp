/*
 * Keeps one optional Now Playing dictionary behind a mutex, counts each set, and turns a snapshot
 * of it into a plain Value for the device side.
 */
#include "platform/mediaplayer/MPNowPlayingInfoCenter.h"

namespace mediaplayer {

MPNowPlayingInfoCenter& MPNowPlayingInfoCenter::defaultCenter() {
  static MPNowPlayingInfoCenter center;
  return center;
}

std::optional<MPNowPlayingInfo> MPNowPlayingInfoCenter::nowPlayingInfo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return info_;
}

void MPNowPlayingInfoCenter::setNowPlayingInfo(std::optional<MPNowPlayingInfo> info) {
  std::lock_guard<std::mutex> lock(mutex_);
  info_ = std::move(info);
  // Counted even when clearing with nullopt, so publishCount is the number of set calls, not of
  // non-empty publishes.
  ++publishCount_;
}

foundation::Value plainValue(const MPNowPlayingInfoValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  if (auto* number = std::get_if<double>(&value)) return *number;
  // The only alternative left; an empty artwork pointer becomes null rather than a size.
  auto& artwork = std::get<std::shared_ptr<MPMediaItemArtwork>>(value);
  if (!artwork) return nullptr;
  auto size = artwork->bounds().size;
  return foundation::Value{{"width", size.width}, {"height", size.height}};
}

foundation::Value MPNowPlayingInfoCenter::nowPlayingInfoAsValue() const {
  // Copies the dictionary under the lock, then converts it without holding the lock; an empty
  // dictionary gives an empty object, not null.
  auto info = nowPlayingInfo();
  if (!info) return nullptr;
  foundation::Value object = foundation::Value::object();
  for (auto& [key, value] : *info) object[key] = plainValue(value);
  return object;
}

int MPNowPlayingInfoCenter::publishCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return publishCount_;
}

void MPNowPlayingInfoCenter::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  info_.reset();
  publishCount_ = 0;
}

}  // namespace mediaplayer
