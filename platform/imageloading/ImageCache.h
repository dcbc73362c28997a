#pragma once
// The shared image cache: decoded pictures in memory under a byte budget (least
// recently used first out) and the downloaded bytes on disk under
// <home>/Library/Caches/ImageCache/, one file per URL named by the URL's SHA-256,
// written atomically with the response's validators, under a size budget (oldest
// first out). A damaged or unreadable entry is dropped and counts as a miss. Both
// parts keep how long the copy is fresh; an entry that does not say is stale.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/NSFileManager.h"
#include "platform/imageloading/HTTPFreshness.h"
#include "platform/uikit/UIImage.h"

namespace imageloading {

inline constexpr std::size_t kImageCacheDefaultMemoryBudget = 64 * 1024 * 1024;
inline constexpr std::uint64_t kImageCacheDefaultDiskBudget = 256ull * 1024 * 1024;
// Decoded pictures above this many pixels are refused (the codec's own cap).
inline constexpr std::size_t kImageCacheMaxPixels = uikit::kUIImageDefaultMaxPixels;

// What a server said about the bytes, for a conditional request later.
struct ImageValidators {
  std::string eTag;
  std::string lastModified;
};

struct DiskEntry {
  foundation::NSData data;
  ImageValidators validators;
  ImageFreshness freshness;
};

class ImageCache {
 public:
  static ImageCache& shared();

  std::shared_ptr<uikit::UIImage> imageFromMemory(const std::string& key);
  // The picture in memory while it is fresh at `now` (seconds since 1970).
  std::shared_ptr<uikit::UIImage> freshImageFromMemory(const std::string& key, double now);
  void storeInMemory(const std::string& key, const std::shared_ptr<uikit::UIImage>& image,
                     const ImageFreshness& freshness = {});
  // The bytes and validators on disk, or nullopt (a damaged entry is removed).
  std::optional<DiskEntry> entryFromDisk(const std::string& key);
  // Decodes the disk entry and keeps it in memory too; null on a miss or damage.
  std::shared_ptr<uikit::UIImage> imageFromDisk(const std::string& key);
  bool storeOnDisk(const std::string& key, const foundation::NSData& data, const ImageValidators& validators,
                   const ImageFreshness& freshness = {});
  // A server said the kept copy is still good: its validators and freshness are
  // replaced in memory and on disk (the bytes stay).
  void renew(const std::string& key, const ImageValidators& validators, const ImageFreshness& freshness);

  void clearMemory();
  void clearDisk();
  void removeImage(const std::string& key);

  std::size_t memoryCost() const;
  std::size_t memoryBudget() const;
  void setMemoryBudget(std::size_t bytes);
  void setDiskBudget(std::uint64_t bytes);
  // The file of the key's disk entry (it may not exist).
  std::string diskPathForKey(const std::string& key) const;
  std::string diskFolder() const;

  // The memory part forgotten and the budgets back to their defaults (a new process);
  // the disk part stays, as it would on the device.
  void resetForNewProcess();

  static std::size_t costOf(const uikit::UIImage& image);
  static std::string sha256Hex(const std::string& text);

 private:
  void trimDisk();

  mutable std::mutex mutex_;
  struct Held {
    std::shared_ptr<uikit::UIImage> image;
    ImageFreshness freshness;
  };
  std::list<std::pair<std::string, Held>> lru_;  // most recent first
  std::unordered_map<std::string, decltype(lru_)::iterator> index_;
  std::size_t cost_ = 0;
  std::size_t memoryBudget_ = kImageCacheDefaultMemoryBudget;
  std::uint64_t diskBudget_ = kImageCacheDefaultDiskBudget;
  std::mutex diskMutex_;
};

}  // namespace imageloading
