#pragma once
// A media item that a play-media intent resolves to.
#include <optional>
#include <string>

namespace intents {

enum class INMediaItemType : long {
  INMediaItemTypeUnknown = 0,
  INMediaItemTypeSong = 1,
  INMediaItemTypeAlbum = 2,
  INMediaItemTypeArtist = 3,
  INMediaItemTypePlaylist = 5,
  INMediaItemTypeMusic = 18,
};

class INMediaItem {
 public:
  INMediaItem(std::optional<std::string> identifier, std::optional<std::string> title, INMediaItemType type)
      : identifier_(std::move(identifier)), title_(std::move(title)), type_(type) {}

  const std::optional<std::string>& identifier() const { return identifier_; }
  const std::optional<std::string>& title() const { return title_; }
  INMediaItemType type() const { return type_; }
  // Artwork is not modelled: items here never carry one.

 private:
  std::optional<std::string> identifier_;
  std::optional<std::string> title_;
  INMediaItemType type_;
};

}  // namespace intents
