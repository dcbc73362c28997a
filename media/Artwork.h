#pragma once
// The view behind "RNTArtwork": shows the embedded cover art of the audio file
// at `src`, filling its bounds. TagLib's front cover wins; otherwise the last
// "artwork" item of the platform reader that decodes. Art that does not decode
// or has more than kArtworkMaxPixels pixels is no artwork. Main thread only.
#include <memory>
#include <string>

#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIView.h"

namespace media {

inline constexpr std::size_t kArtworkMaxPixels = 4096 * 4096;

class Artwork : public uikit::UIView {
 public:
  using uikit::UIView::UIView;

  const std::string& src() const { return src_; }
  // Stores the path, loads its art at once and asks for a new layout.
  void setSrc(std::string src);
  const std::shared_ptr<uikit::UIImageView>& artwork() const { return artwork_; }

  void layoutSubviews() override;

 private:
  void loadArtwork();

  std::string src_;
  std::shared_ptr<uikit::UIImageView> artwork_;
};

}  // namespace media
