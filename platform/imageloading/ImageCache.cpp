/*
 * Keeps images at two levels behind one process-wide instance. Decoded images live in an LRU list,
 * most recent first, with a map from key to list node. Their costs add up in cost_, which is held
 * under memoryBudget_. Raw downloaded bytes live in one file per key, named by the key's hash.
 * Each file is the marker line, a one-line JSON header (url, length, optional validators and
 * freshness) and then the body. Reading checks every part and deletes the file on any mismatch.
 * imageFromDisk promotes a disk hit into memory, and each successful storeOnDisk then trims the
 * folder oldest first. mutex_ guards memory and budgets and diskMutex_ guards files; only trimDisk
 * holds both, always diskMutex_ first.
 */
#include "platform/imageloading/ImageCache.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/Value.h"

namespace imageloading {
namespace {

// Every disk file begins with these bytes. sizeof(kMagic) - 1 leaves out the terminating NUL, so
// the checks compare six bytes, the newline included.
constexpr char kMagic[] = "QIMG1\n";
// A header line longer than this is damage, not a header.
constexpr std::size_t kMaxHeader = 8192;
// One entry is at most one download's cap.
constexpr std::size_t kMaxEntryBytes = 64 * 1024 * 1024;

}  // namespace

// A function-local static, so there is one cache per process, built on first use with thread-safe
// initialisation.
ImageCache& ImageCache::shared() {
  static ImageCache cache;
  return cache;
}

// Gives the lower-case hex of the SHA-256 digest, high nibble first, two characters per byte. A
// key of any length or content therefore becomes a 64-character file name.
std::string ImageCache::sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// An animated image costs the sum of its frames, and null frames add nothing. A still image costs
// its bitmap's row stride times its height: 400 rows of 1600 bytes cost 640000. An image with no
// bitmap costs 0.
std::size_t ImageCache::costOf(const uikit::UIImage& image) {
  if (!image.images().empty()) {
    std::size_t total = 0;
    for (auto& frame : image.images()) total += frame ? costOf(*frame) : 0;
    return total;
  }
  auto cg = image.CGImage();
  return cg ? cg->bytesPerRow() * cg->height() : 0;
}

// On a hit, splice relinks the node to the front without invalidating the iterator stored in
// index_. Freshness is not checked here.
std::shared_ptr<uikit::UIImage> ImageCache::imageFromMemory(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->second.image;
}

// Same lookup as imageFromMemory, but a stale entry counts as a miss and is neither promoted nor
// removed.
std::shared_ptr<uikit::UIImage> ImageCache::freshImageFromMemory(const std::string& key, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end() || !it->second->second.freshness.isFresh(now)) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->second.image;
}

// If the key is already held, its old node and cost are removed first, so a key appears at most
// once in lru_.
void ImageCache::storeInMemory(const std::string& key, const std::shared_ptr<uikit::UIImage>& image,
                               const ImageFreshness& freshness) {
  if (!image) return;
  // The cost is computed before taking the lock, so walking an animation's frames does not hold
  // mutex_.
  const std::size_t cost = costOf(*image);
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    cost_ -= costOf(*it->second->second.image);
    lru_.erase(it->second);
    index_.erase(it);
  }
  // This check comes after the old entry is removed, so an oversized replacement leaves the key
  // absent from memory rather than keeping the older image.
  if (cost > memoryBudget_) return;  // never held: it would push everything else out
  lru_.emplace_front(key, Held{image, freshness});
  index_[key] = lru_.begin();
  cost_ += cost;
  // Evicts from the back, the least recently used end. The new front entry fits the budget on its
  // own, so eviction stops before reaching it.
  while (cost_ > memoryBudget_ && !lru_.empty()) {
    auto& last = lru_.back();
    cost_ -= costOf(*last.second.image);
    index_.erase(last.first);
    lru_.pop_back();
  }
}

// storeOnDisk creates this folder on every write, because clearDisk removes it entirely.
std::string ImageCache::diskFolder() const { return foundation::DeviceHome::caches() + "/ImageCache"; }

std::string ImageCache::diskPathForKey(const std::string& key) const { return diskFolder() + "/" + sha256Hex(key); }

// Reads the whole file under diskMutex_ and checks it step by step. Every rejection goes through
// drop, which deletes the file, so a damaged entry is removed on its first read.
std::optional<DiskEntry> ImageCache::entryFromDisk(const std::string& key) {
  std::lock_guard<std::mutex> lock(diskMutex_);
  const std::string path = diskPathForKey(key);
  if (!foundation::NSFileManager::defaultManager().fileExistsAtPath(path)) return std::nullopt;
  auto bytes = foundation::NSFileManager::contentsAtPath(path);
  auto drop = [&]() -> std::optional<DiskEntry> {
    foundation::NSFileManager::defaultManager().removeItemAtPath(path, nullptr);
    return std::nullopt;
  };
  // The upper bound is the largest body plus the largest header that storeOnDisk will write.
  if (!bytes || bytes->size() < sizeof(kMagic) - 1 || bytes->size() > kMaxEntryBytes + kMaxHeader) return drop();
  if (std::memcmp(bytes->data(), kMagic, sizeof(kMagic) - 1) != 0) return drop();
  const auto headerStart = bytes->begin() + (sizeof(kMagic) - 1);
  // Looks for the header's newline only within kMaxHeader bytes after the marker. When the file
  // ends sooner, min limits the search and a failed find returns bytes->end().
  const auto newline = std::find(headerStart, std::min(bytes->end(), headerStart + kMaxHeader), '\n');
  // Either the file holds no newline at all, or the header runs past kMaxHeader; both are treated
  // as damage.
  if (newline == bytes->end() || newline == headerStart + kMaxHeader) return drop();
  foundation::Value header = foundation::Value::parse(headerStart, newline, nullptr, false);
  // The stored url must equal the key, so a file that reached this name for some other key is
  // never served.
  if (!header.is_object() || !header.contains("url") || header["url"] != key || !header.contains("length") ||
      !header["length"].is_number_unsigned())
    return drop();
  DiskEntry entry;
  entry.data.assign(newline + 1, bytes->end());
  // A body that was cut short or padded no longer matches the recorded length, and is dropped.
  if (entry.data.size() != header["length"].get<std::uint64_t>()) return drop();
  // Validators and freshness are optional. Missing or wrongly typed fields leave the DiskEntry
  // defaults.
  if (header.contains("etag") && header["etag"].is_string()) entry.validators.eTag = header["etag"];
  if (header.contains("lastModified") && header["lastModified"].is_string())
    entry.validators.lastModified = header["lastModified"];
  // Entries written before freshness was kept have neither number: stale.
  if (header.contains("responseTime") && header["responseTime"].is_number() && header.contains("lifetime") &&
      header["lifetime"].is_number())
    entry.freshness = {header["responseTime"].get<double>(), header["lifetime"].get<double>()};
  return entry;
}

// A disk hit is decoded and stored in memory with the freshness read from the file, so the next
// lookup of this key hits memory.
std::shared_ptr<uikit::UIImage> ImageCache::imageFromDisk(const std::string& key) {
  auto entry = entryFromDisk(key);
  if (!entry) return nullptr;
  auto image = uikit::UIImage::imageWithData(entry->data, uikit::UIImageDecodingOptions{1, kImageCacheMaxPixels, true});
  if (!image) {
    removeImage(key);  // bytes that no longer decode are damage too
    return nullptr;
  }
  storeInMemory(key, image, entry->freshness);
  return image;
}

// The size limits here match the bounds entryFromDisk enforces: body up to kMaxEntryBytes, marker
// plus header line up to kMaxHeader. A file written here is therefore never dropped by the reader
// for its size.
bool ImageCache::storeOnDisk(const std::string& key, const foundation::NSData& data, const ImageValidators& validators,
                             const ImageFreshness& freshness) {
  if (data.size() > kMaxEntryBytes) return false;
  foundation::Value header{{"url", key}, {"length", data.size()}};
  if (!validators.eTag.empty()) header["etag"] = validators.eTag;
  if (!validators.lastModified.empty()) header["lastModified"] = validators.lastModified;
  // Freshness is written only when the lifetime is positive and both numbers are finite. Otherwise
  // the header carries neither field and a reader keeps the default freshness.
  if (freshness.lifetime > 0 && std::isfinite(freshness.lifetime) && std::isfinite(freshness.responseTime)) {
    header["responseTime"] = freshness.responseTime;
    header["lifetime"] = freshness.lifetime;
  }
  // Builds the marker, one JSON line and a newline, then appends the raw body: the layout
  // entryFromDisk parses.
  std::string text = kMagic + header.dump() + "\n";
  if (text.size() > kMaxHeader) return false;
  foundation::NSData file(text.begin(), text.end());
  file.insert(file.end(), data.begin(), data.end());
  {
    std::lock_guard<std::mutex> lock(diskMutex_);
    if (!foundation::NSFileManager::defaultManager().createDirectoryAtPath(diskFolder(), true, nullptr)) return false;
    // Written atomically, so a reader under diskMutex_ or another process never sees a
    // half-written file at this path.
    if (!foundation::NSFileManager::writeAtomically(diskPathForKey(key), file.data(), file.size(), nullptr))
      return false;
  }
  // Called after diskMutex_ is released, because trimDisk locks it itself and std::mutex is not
  // recursive.
  trimDisk();
  return true;
}

// Updates the held freshness in place, leaving the image and its LRU position alone. Then it
// rewrites the disk file with the same bytes and the new header. A key with no disk file gets
// none, and a damaged file is deleted by entryFromDisk instead.
void ImageCache::renew(const std::string& key, const ImageValidators& validators, const ImageFreshness& freshness) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) it->second->second.freshness = freshness;
  }
  if (auto entry = entryFromDisk(key)) storeOnDisk(key, entry->data, validators, freshness);
}

// Sums the sizes of the regular files in the folder and, when over budget, deletes the oldest by
// write time until within it. Example: budget 100, files of 60 (oldest), 50 and 30 total 140;
// removing the 60 leaves 80 and stops. mutex_ is taken only to read diskBudget_.
void ImageCache::trimDisk() {
  namespace fs = std::filesystem;
  std::lock_guard<std::mutex> lock(diskMutex_);
  std::uint64_t budget;
  {
    std::lock_guard<std::mutex> memoryLock(mutex_);
    budget = diskBudget_;
  }
  std::error_code ec;
  struct File {
    fs::path path;
    fs::file_time_type time;
    std::uint64_t size;
  };
  std::vector<File> files;
  std::uint64_t total = 0;
  for (auto it = fs::directory_iterator(diskFolder(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    File f{it->path(), it->last_write_time(ec), it->file_size(ec)};
    total += f.size;
    files.push_back(std::move(f));
  }
  if (total <= budget) return;
  // Oldest write time first. Every store and renew rewrites the file, so recently stored or
  // renewed entries are the last to go.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.time < b.time; });
  for (auto& f : files) {
    if (total <= budget) break;
    fs::remove(f.path, ec);
    total -= f.size;
  }
}

// Drops every held image. Images already handed out stay alive through their own shared_ptrs.
void ImageCache::clearMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  lru_.clear();
  index_.clear();
  cost_ = 0;
}

// Removes the whole folder, and any error is absorbed into ec. storeOnDisk recreates the folder on
// its next write.
void ImageCache::clearDisk() {
  std::lock_guard<std::mutex> lock(diskMutex_);
  std::error_code ec;
  std::filesystem::remove_all(diskFolder(), ec);
}

// Memory first, then the file, each under its own lock; the two locks are never held at once.
void ImageCache::removeImage(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      cost_ -= costOf(*it->second->second.image);
      lru_.erase(it->second);
      index_.erase(it);
    }
  }
  std::lock_guard<std::mutex> lock(diskMutex_);
  foundation::NSFileManager::defaultManager().removeItemAtPath(diskPathForKey(key), nullptr);
}

std::size_t ImageCache::memoryCost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cost_;
}
std::size_t ImageCache::memoryBudget() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memoryBudget_;
}
void ImageCache::setMemoryBudget(std::size_t bytes) {
  // Shrinking takes effect at once.
  std::lock_guard<std::mutex> lock(mutex_);
  memoryBudget_ = bytes;
  // Uses the same back-of-list eviction as storeInMemory.
  while (cost_ > memoryBudget_ && !lru_.empty()) {
    auto& last = lru_.back();
    cost_ -= costOf(*last.second.image);
    index_.erase(last.first);
    lru_.pop_back();
  }
}
// Only stored here. The new budget is applied by the next trimDisk, which runs after the next
// successful storeOnDisk.
void ImageCache::setDiskBudget(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  diskBudget_ = bytes;
}

// clearMemory takes and releases mutex_ itself, so the budgets are reset under a second lock. The
// disk part is not touched.
void ImageCache::resetForNewProcess() {
  clearMemory();
  std::lock_guard<std::mutex> lock(mutex_);
  memoryBudget_ = kImageCacheDefaultMemoryBudget;
  diskBudget_ = kImageCacheDefaultDiskBudget;
}

}  // namespace imageloading
