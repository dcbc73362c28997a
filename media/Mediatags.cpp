/*
 * Serves the bundle's tag calls. getMetaData and getArtwork read a file through TagLib and fall
 * back to the platform's metadata reader; saveMetadata writes tags. A save first requires a
 * regular file inside the device home that TagLib recognises. It then gathers the text tags and an
 * optional cover read from another path, and applies them to a copy that replaces the original
 * only after TagLib saved and the copy was flushed. Any failure rejects with the single not-saved
 * code.
 */
#include "media/Mediatags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "media/ArtworkImageData.h"
#include "media/TagLibWrapper.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataItem.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "runtime/ModuleRegistry.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using runtime::Value;

// Anything but a string becomes the empty path.
std::string stringArgument(const Value& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The MIME type that the bytes show, for the two formats a cover may have.
std::optional<std::string> coverMimeType(const foundation::NSData& bytes) {
  static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // PNG is recognised by its 8-byte signature and JPEG by its first three bytes FF D8 FF; shorter
  // data matches neither.
  if (bytes.size() >= 8 && std::equal(png, png + 8, bytes.begin())) return "image/png";
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "image/jpeg";
  return std::nullopt;
}

// The sandbox: only files inside the device home are written.
bool insideDeviceHome(const std::string& path) {
  std::error_code ec;
  fs::path home = fs::canonical(foundation::DeviceHome::path(), ec);
  if (ec) return false;
  // canonical resolves symlinks and fails for a missing file, so a link pointing out of the home
  // is judged by its target.
  fs::path file = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec)) return false;
  auto rel = file.lexically_relative(home);
  // A file outside the home gives a relative path starting with "..": /var/x against home /home/a
  // is "../../var/x".
  return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

// Saves through a copy beside the file, renamed over it only after a flush: a
// failed save leaves the file's bytes as they were.
template <class Apply>
bool saveThroughCopy(const std::string& path, Apply apply) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  // A random suffix for each save keeps two saves of one file from sharing a copy; copy_file with
  // no options fails if the name already exists.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  fs::path copy = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(random()) + ".tags");
  if (!fs::copy_file(target, copy, fs::copy_options::none, ec)) return false;
  bool saved = false;
  {
    // The wrapper's scope ends before the copy is flushed and renamed.
    TagLibWrapper wrapper(copy.string(), true);
    apply(wrapper);
    saved = wrapper.save();
  }
  if (saved) {
    int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    // The copy is flushed before the rename, so the rename never puts unflushed bytes in place of
    // the file.
    saved = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  if (saved) {
    // The copy sits in the same directory, so the rename replaces the file in one step.
    fs::rename(copy, target, ec);
    saved = !ec;
  }
  if (!saved) fs::remove(copy, ec);
  return saved;
}

}  // namespace

Mediatags::Mediatags() {
  exportPromiseMethod("getMetaData", [](const Value& args, const runtime::Promise& promise) {
    promise.resolve(metaData(stringArgument(runtime::argument(args, 0))));
  });

  exportMethod("getArtwork", [](const Value& args, const std::vector<runtime::Callback>& callbacks) {
    std::string text = artworkBase64(stringArgument(runtime::argument(args, 0)));
    // The callback receives a one-element array whose text is "" when there is no art. With no
    // callback, or an empty first one, nothing is called.
    if (!callbacks.empty() && callbacks[0]) callbacks[0](Value::array({text}));
  });

  exportPromiseMethod("saveMetadata", [](const Value& args, const runtime::Promise& promise) {
    std::string path = stringArgument(runtime::argument(args, 0));
    const Value& given = runtime::argument(args, 1);
    // Anything but a dictionary is treated as an empty one, which sets no tags but still rewrites
    // the file through a copy.
    Value params = given.is_object() ? given : Value::object();
    if (!insideDeviceHome(path) || !TagLibWrapper::recognisesFileAtPath(path)) {
      promise.reject(kMediatagsNotSavedCode, kMediatagsNotSavedMessage);
      return;
    }
    Value result = Value::object();
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* key : {"artist", "title", "album"}) {
      auto it = params.find(key);
      // The tags take text only: another kind of value leaves the tag as it is.
      if (it != params.end() && it->is_string()) {
        texts.emplace_back(key, it->get<std::string>());
        result[key] = it->get<std::string>();
      } else {
        result[key] = "";
      }
    }
    std::optional<std::pair<foundation::NSData, std::string>> cover;
    if (auto it = params.find("frontCoverPicture"); it != params.end()) {
      std::optional<foundation::NSError> error;
      auto bytes = it->is_string() ? foundation::NSFileManager::contentsAtPath(it->get<std::string>(), &error,
                                                                              static_cast<std::int64_t>(kMediatagsMaxCoverBytes))
                                   : std::nullopt;
      // A non-string path gets a made-up error so that the log below has a description.
      if (!it->is_string()) error = foundation::NSError::make(foundation::NSCocoaErrorDomain, 258, "No file path given.");
      if (!bytes) {
        foundation::NSLog("Failed to read file, error " + error->localizedDescription());
      } else if (auto mime = coverMimeType(*bytes)) {
        cover.emplace(std::move(*bytes), *mime);
      } else {
        foundation::NSLog("[Mediatags] The cover is neither JPEG nor PNG and is not embedded");
      }
    }
    bool saved = saveThroughCopy(path, [&](TagLibWrapper& wrapper) {
      for (auto& [key, value] : texts) {
        if (key == "artist") wrapper.setArtist(value);
        if (key == "title") wrapper.setTitle(value);
        if (key == "album") wrapper.setAlbum(value);
      }
      if (cover) wrapper.setFrontCoverPicture(cover->first, cover->second);
    });
    if (!saved) {
      promise.reject(kMediatagsNotSavedCode, kMediatagsNotSavedMessage);
      return;
    }
    promise.resolve(result);
  });
}

Value Mediatags::metaData(const std::string& filePath) {
  TagLibWrapper wrapper(filePath);
  auto artist = wrapper.artist(), title = wrapper.title(), album = wrapper.album();
  // TagLib's values are used only when all three are present; otherwise every field comes from the
  // platform reader, and a missing one is "".
  if (artist && title && album) return Value{{"artist", *artist}, {"title", *title}, {"album", *album}};
  std::string foundArtist, foundTitle, foundAlbum;
  auto asset = avfoundation::AVURLAsset::URLAssetWithURLOptions(foundation::NSURL::fileURLWithPath(filePath));
  for (const auto& format : asset->availableMetadataFormats()) {
    for (const auto& item : asset->metadataForFormat(format)) {
      if (!item || !item->commonKey()) continue;
      // Texts come from string values only; a later item wins.
      auto text = item->stringValue();
      if (!text) continue;
      const std::string& key = *item->commonKey();
      if (key == avfoundation::AVMetadataCommonKeyArtist) foundArtist = *text;
      else if (key == avfoundation::AVMetadataCommonKeyTitle) foundTitle = *text;
      else if (key == avfoundation::AVMetadataCommonKeyAlbumName) foundAlbum = *text;
    }
  }
  return Value{{"artist", foundArtist}, {"title", foundTitle}, {"album", foundAlbum}};
}

std::string Mediatags::artworkBase64(const std::string& filePath) {
  auto bytes = ArtworkImageData::getData(filePath);
  // No art gives "" rather than an error.
  return bytes ? foundation::base64EncodedString(*bytes) : std::string();
}

QUORVI_EXPORT_MODULE(Mediatags, "", false);

}  // namespace media
