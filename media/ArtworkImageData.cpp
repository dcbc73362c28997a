#include "media/ArtworkImageData.h"

#include "media/TagLibWrapper.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataItem.h"

namespace media {

std::optional<foundation::NSData> ArtworkImageData::getData(const std::string& filePath) {
  if (auto cover = TagLibWrapper(filePath).frontCoverPicture()) return cover;
  auto asset = avfoundation::AVURLAsset::URLAssetWithURLOptions(foundation::NSURL::fileURLWithPath(filePath));
  for (const auto& format : asset->availableMetadataFormats()) {
    for (const auto& item : asset->metadataForFormat(format)) {
      if (!item || item->commonKey() != avfoundation::AVMetadataCommonKeyArtwork) continue;
      // Both spaces answer the bytes: in the iTunes space the value is them, elsewhere the data value.
      auto bytes = item->dataValue();
      if (bytes) return bytes;
    }
  }
  return std::nullopt;
}

}  // namespace media
