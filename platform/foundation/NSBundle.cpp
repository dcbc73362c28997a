/*
 * Reads property lists through libplist into Value trees, and gives a bundle folder its Info.plist
 * values, resource paths and localized strings. readPropertyList refuses binary lists whose
 * dictionary keys hold a NUL and XML text holding a NUL. It then converts the tree with a nesting
 * limit. NSBundle reads Info.plist once, at construction. The main bundle is a lazily built
 * process-wide instance that is swapped under a mutex. Localized strings come from the
 * best-matching .lproj folder, and each bundle caches parsed tables behind their own mutex.
 */
#include "platform/foundation/NSBundle.h"

#include <plist/plist.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/NSLog.h"

namespace foundation {
namespace {

// A string node's bytes by pointer and length (libplist asserts when a string
// holding a NUL is read as a C string), as UTF-8: a binary list's one-byte
// strings may hold any byte.
std::string stringOf(plist_t node) {
  uint64_t length = 0;
  const char* bytes = plist_get_string_ptr(node, &length);
  // A node without a string pointer gives an empty string. Otherwise the bytes, NULs included, are
  // kept and invalid UTF-8 is replaced.
  return bytes ? replacingInvalidUTF8(std::string_view(bytes, length)) : std::string();
}

// Nullopt when the tree is nested deeper than values may be.
std::optional<Value> fromPlist(plist_t node, std::size_t depth = 0) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return Value(v);
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return Value(v);
    }
    case PLIST_STRING:
      return Value(stringOf(node));
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      std::vector<std::uint8_t> data(bytes, bytes + length);
      // The buffer from libplist belongs to the caller and is freed once copied into the vector.
      free(bytes);
      return Value::binary(std::move(data));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // A date becomes seconds as a double: sec 10 with usec 500000 gives 10.5.
      return Value(static_cast<double>(sec) + usec / 1e6);
    }
    case PLIST_ARRAY: {
      // The root container sits at depth 0, so kMaxValueNesting nested levels pass. One level more
      // makes the whole conversion nullopt, not just that branch.
      if (depth >= kMaxValueNesting) return std::nullopt;
      Value out = Value::array();
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        auto element = fromPlist(plist_array_get_item(node, i), depth + 1);
        if (!element) return std::nullopt;
        out.push_back(std::move(*element));
      }
      return out;
    }
    case PLIST_DICT: {
      if (depth >= kMaxValueNesting) return std::nullopt;
      Value out = Value::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::optional<Value> result = out;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        // A key with no value node becomes a null value.
        auto element = value ? fromPlist(value, depth + 1) : std::optional<Value>(Value());
        if (!element) {
          // The key is freed here because the break skips the free below; resetting result makes
          // the whole dictionary nullopt.
          free(key);
          result.reset();
          break;
        }
        (*result)[replacingInvalidUTF8(key)] = std::move(*element);
        free(key);
      }
      free(it);
      return result;
    }
    default:
      // Any other node type becomes a null value rather than a failure.
      return Value();
  }
}

// libplist also asserts on a dictionary key that holds a NUL, which only a binary
// list's UTF-16 string can carry (an XML list with a NUL is refused before
// parsing), and cuts one-byte keys at the NUL. Such keys are refused here, before
// any key is read: every dictionary's key objects are found through the binary
// list's trailer and offset table, all reads checked against the buffer.
bool binaryKeysHoldNUL(const std::uint8_t* bytes, std::size_t size) {
  // A header of 8 bytes plus a 32-byte trailer is the smallest binary list; anything shorter is
  // refused as if it held a NUL.
  if (size < 8 + 32) return true;
  const std::uint8_t* trailer = bytes + size - 32;
  auto readBE = [&](const std::uint8_t* at, unsigned width, std::uint64_t& out) {
    if (width == 0 || width > 8 || at < bytes || at + width > bytes + size) return false;
    out = 0;
    for (unsigned i = 0; i < width; ++i) out = (out << 8) | at[i];
    return true;
  };
  // Trailer bytes 6 and 7 give the widths of offset-table entries and object references. Bytes 8
  // to 15 hold the object count, and bytes 24 to 31 the offset of the table.
  unsigned offsetSize = trailer[6], refSize = trailer[7];
  std::uint64_t objectCount = 0, tableOffset = 0;
  if (!readBE(trailer + 8, 8, objectCount) || !readBE(trailer + 24, 8, tableOffset)) return true;
  // Every object takes at least one byte, so a count or offset above the buffer size cannot be
  // right. Capping them also keeps the index arithmetic below from wrapping.
  if (objectCount > size || tableOffset > size) return true;
  auto objectAt = [&](std::uint64_t index, const std::uint8_t*& object) {
    std::uint64_t offset = 0;
    if (index >= objectCount || !readBE(bytes + tableOffset + index * offsetSize, offsetSize, offset) ||
        offset >= size)
      return false;
    object = bytes + offset;
    return true;
  };
  // The count of an object whose low nibble is 0xF follows as an integer object.
  auto countOf = [&](const std::uint8_t* object, std::uint64_t& count, const std::uint8_t*& body) {
    // Marker 0xD3 is a dictionary of three entries whose body follows the marker. 0xDF means the
    // count follows as an integer object 0x1n of 2^n bytes.
    count = object[0] & 0x0F;
    body = object + 1;
    if (count != 0x0F) return true;
    if (body >= bytes + size || (body[0] & 0xF0) != 0x10) return false;
    // An integer marker 0x11 gives a 2-byte count.
    unsigned width = 1u << (body[0] & 0x0F);
    if (!readBE(body + 1, width, count)) return false;
    body += 1 + width;
    return true;
  };
  for (std::uint64_t i = 0; i < objectCount; ++i) {
    const std::uint8_t* object = nullptr;
    if (!objectAt(i, object)) return true;
    // Only dictionary objects (high nibble 0xD) are checked; their bodies start with `entries` key
    // references of refSize bytes each.
    if ((object[0] & 0xF0) != 0xD0) continue;
    std::uint64_t entries = 0;
    const std::uint8_t* refs = nullptr;
    if (!countOf(object, entries, refs) || entries > size) return true;
    for (std::uint64_t k = 0; k < entries; ++k) {
      std::uint64_t keyIndex = 0;
      const std::uint8_t* key = nullptr;
      if (!readBE(refs + k * refSize, refSize, keyIndex) || !objectAt(keyIndex, key)) return true;
      std::uint64_t length = 0;
      const std::uint8_t* text = nullptr;
      if (!countOf(key, length, text)) return true;
      unsigned kind = key[0] & 0xF0;
      // 0x50 marks a one-byte string and 0x60 a UTF-16 string of two bytes per unit. Keys of any
      // other kind are skipped.
      std::uint64_t unit = kind == 0x60 ? 2 : 1;
      if (kind != 0x50 && kind != 0x60) continue;
      // The length is capped by size before it is multiplied, so length * unit cannot wrap.
      if (length > size || text + length * unit > bytes + size) return true;
      for (std::uint64_t c = 0; c < length; ++c)
        if ((unit == 1 && text[c] == 0) || (unit == 2 && text[2 * c] == 0 && text[2 * c + 1] == 0)) return true;
    }
  }
  return false;
}

std::mutex gBundleMutex;
std::unique_ptr<NSBundle>& mainSlot() {
  static std::unique_ptr<NSBundle> bundle;
  return bundle;
}

}  // namespace

std::optional<Value> readPropertyList(const std::string& path) {
  auto data = NSFileManager::contentsAtPath(path);
  if (!data || data->empty()) return std::nullopt;
  // libplist takes a 32-bit length, so larger files are refused.
  if (data->size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  const char* bytes = reinterpret_cast<const char*>(data->data());
  auto length = static_cast<uint32_t>(data->size());
  if (plist_is_binary(bytes, length)) {
    plist_from_bin(bytes, length, &root);
    // The key scan runs only on a list libplist accepted; one it refused already leaves root null.
    if (root && binaryKeysHoldNUL(data->data(), data->size())) {
      plist_free(root);
      return std::nullopt;
    }
  } else if (std::memchr(bytes, 0, length) == nullptr) {
    // XML allows no NUL character anywhere.
    plist_from_xml(bytes, length, &root);
  }
  if (!root) return std::nullopt;
  auto value = fromPlist(root);
  plist_free(root);
  return value;
}

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  // A missing Info.plist, or one that is not a dictionary, leaves info_ as it was default-built.
  // The failure is logged only when the file exists.
  auto info = readPropertyList(path_ + "/Info.plist");
  if (info && info->is_object())
    info_ = std::move(*info);
  else if (NSFileManager::defaultManager().fileExistsAtPath(path_ + "/Info.plist"))
    NSLog("NSBundle: Info.plist at " + path_ + " could not be read");
}

NSBundle& NSBundle::mainBundle() {
  std::lock_guard<std::mutex> lock(gBundleMutex);
  auto& slot = mainSlot();
  // Without setMainBundlePath, the first call makes the main bundle the current directory ".".
  if (!slot) slot = std::make_unique<NSBundle>(".");
  return *slot;
}

void NSBundle::setMainBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(gBundleMutex);
  // This replaces any earlier main bundle, which is destroyed here.
  mainSlot() = std::make_unique<NSBundle>(path);
}

std::string NSBundle::bundleIdentifier() const {
  auto it = info_.find("CFBundleIdentifier");
  // Gives an empty string when the key is missing or its value is not a string.
  return it != info_.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<Value> NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return *it;
}

std::optional<NSURL> NSBundle::URLForResource(const std::string& name, const std::string& extension,
                                              const std::string& subdirectory) const {
  // An empty name is refused, as is a name or subdirectory holding ".." anywhere, even "a..b".
  if (name.empty() || name.find("..") != std::string::npos || subdirectory.find("..") != std::string::npos)
    return std::nullopt;
  std::string path = path_;
  if (!subdirectory.empty()) path += "/" + subdirectory;
  path += "/" + name;
  if (!extension.empty()) path += "." + extension;
  bool isDir = false;
  // A folder at the path is not a resource.
  if (!NSFileManager::defaultManager().fileExistsAtPath(path, &isDir) || isDir) return std::nullopt;
  return NSURL::fileURLWithPath(path);
}

namespace {
// Tables are small; a larger file is not read.
constexpr std::uint64_t kMaxStringsTableBytes = 1024 * 1024;
// A bundle keeps the tables it has read, up to this many.
constexpr std::size_t kMaxCachedTables = 32;

std::string lowered(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Case is folded and '_' becomes '-', so "en_US" and "EN-us" compare equal.
    if (c == '_') c = '-';
  }
  return text;
}
}  // namespace

std::vector<std::string> NSBundle::localizations() const {
  std::vector<std::string> out;
  auto entries = NSFileManager::defaultManager().contentsOfDirectoryAtPath(path_, nullptr);
  if (!entries) return out;
  for (const auto& name : *entries) {
    const std::string suffix = ".lproj";
    // A name must be longer than ".lproj" and must be a folder to count as a localization.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    bool isDir = false;
    if (NSFileManager::defaultManager().fileExistsAtPath(path_ + "/" + name, &isDir) && isDir)
      out.push_back(name.substr(0, name.size() - suffix.size()));
  }
  return out;
}

std::optional<std::string> NSBundle::preferredLocalization() const {
  const auto available = localizations();
  auto find = [&](const std::string& wanted) -> std::optional<std::string> {
    for (const auto& name : available)
      if (lowered(name) == lowered(wanted)) return name;
    return std::nullopt;
  };
  for (const auto& language : NSLocale::preferredLanguages()) {
    // "zh-Hans-CN", then "zh-Hans", then "zh".
    std::string candidate = language;
    for (;;) {
      if (auto found = find(candidate)) return found;
      // The last '-' or '_' marks where the next shorter candidate ends.
      const auto dash = candidate.find_last_of("-_");
      if (dash == std::string::npos) break;
      candidate = candidate.substr(0, dash);
    }
  }
  // With no preferred language matched, the development region is tried (or "en" when it is absent
  // or not a string), then "Base"; nullopt when none has a folder.
  auto region = objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
  if (auto found = find(region && region->is_string() ? region->get<std::string>() : "en")) return found;
  return find("Base");
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
  // A missing string falls back to value when one is given, otherwise to the key.
  auto missing = [&] { return value.empty() ? key : value; };
  if (key.empty()) return value;
  const std::string tableName = table.empty() ? "Localizable" : table;
  // A table name holding '/' or ".." is not looked up.
  if (tableName.find('/') != std::string::npos || tableName.find("..") != std::string::npos) return missing();
  // The folder is chosen again on each call, listing the bundle directory each time, so the cache
  // is keyed by the full table path.
  auto localization = preferredLocalization();
  if (!localization) return missing();
  const std::string path = path_ + "/" + *localization + ".lproj/" + tableName + ".strings";
  // Lookup and fill happen under the table mutex, so concurrent callers parse a table once.
  std::lock_guard<std::mutex> lock(tables_->mutex);
  auto& tables = tables_->byPath;
  auto cached = tables.find(path);
  if (cached == tables.end()) {
    std::optional<StringsTable> parsed;
    auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(path, nullptr);
    // The size is checked from the attributes first, and the read is capped again at the same
    // limit.
    if (attributes && !attributes->isDirectory && attributes->size <= kMaxStringsTableBytes) {
      if (auto data = NSFileManager::contentsAtPath(path, nullptr, static_cast<std::int64_t>(kMaxStringsTableBytes))) {
        parsed = parseStringsTable(*data);
        if (!parsed) NSLog("NSBundle: the strings table " + path + " could not be read");
      }
    }
    // When full, the whole cache is dropped rather than one entry; the 33rd distinct path clears
    // the other 32.
    if (tables.size() >= kMaxCachedTables) tables.clear();
    // Missing or unreadable tables are cached as nullopt too, so they are not read again until the
    // cache is cleared.
    cached = tables.emplace(path, std::move(parsed)).first;
  }
  if (!cached->second) return missing();
  auto entry = cached->second->find(key);
  return entry == cached->second->end() ? missing() : entry->second;
}

}  // namespace foundation
