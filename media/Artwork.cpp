/*
 * Shows a file's embedded cover art. setSrc stores the path and loads the art at once, and the
 * next layout replaces the view's children with that art sized to the bounds. The loader tries
 * TagLib's front cover first, then each "artwork" item of the platform reader; art that does not
 * decode leaves no image.
 */
#include "media/Artwork.h"

#include "media/TagLibWrapper.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataItem.h"

namespace media {
namespace {

std::shared_ptr<uikit::UIImageView> imageViewOf(const foundation::NSData& bytes) {
  uikit::UIImageDecodingOptions options;
  options.maxPixels = kArtworkMaxPixels;
  auto image = uikit::UIImage::imageWithData(bytes, options);
  // Null when the bytes do not decode with the pixel cap set, so the caller keeps no art.
  if (!image) return nullptr;
  auto view = std::make_shared<uikit::UIImageView>();
  view->setImage(image);
  return view;
}

}  // namespace

void Artwork::setSrc(std::string src) {
  src_ = std::move(src);
  loadArtwork();
  setNeedsLayout();
}

void Artwork::loadArtwork() {
  // Cleared first, so a path with no usable art never keeps the previous file's art.
  artwork_.reset();
  if (auto cover = TagLibWrapper(src_).frontCoverPicture()) {
    artwork_ = imageViewOf(*cover);
    return;
  }
  auto asset = avfoundation::AVURLAsset::URLAssetWithURLOptions(foundation::NSURL::fileURLWithPath(src_));
  for (const auto& format : asset->availableMetadataFormats()) {
    for (const auto& item : asset->metadataForFormat(format)) {
      if (!item || item->commonKey() != avfoundation::AVMetadataCommonKeyArtwork) continue;
      // Art comes only from bytes; a later item that decodes replaces an earlier one.
      auto bytes = item->dataValue();
      if (!bytes) continue;
      if (auto view = imageViewOf(*bytes)) artwork_ = std::move(view);
    }
  }
}

void Artwork::layoutSubviews() {
  uikit::UIView::layoutSubviews();
  // Iterates a copy, since removing a child changes the view's own list.
  auto children = subviews();
  for (auto& child : children) child->removeFromSuperview();
  if (!artwork_) return;
  artwork_->setFrame(bounds());
  addSubview(artwork_);
}

}  // namespace media
