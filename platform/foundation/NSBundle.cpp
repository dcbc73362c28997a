#include "platform/foundation/NSBundle.h"

#include <plist/plist.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/NSLog.h"

namespace foundation {
namespace {

Value fromPlist(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return v;
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v;
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      std::string out = s ? s : "";
      free(s);
      return out;
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      std::vector<std::uint8_t> data(bytes, bytes + length);
      free(bytes);
      return Value::binary(std::move(data));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return static_cast<double>(sec) + usec / 1e6;
    }
    case PLIST_ARRAY: {
      Value out = Value::array();
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) out.push_back(fromPlist(plist_array_get_item(node, i)));
      return out;
    }
    case PLIST_DICT: {
      Value out = Value::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        out[key] = fromPlist(value);
        free(key);
      }
      free(it);
      return out;
    }
    default:
      return nullptr;
  }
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
  plist_t root = nullptr;
  const char* bytes = reinterpret_cast<const char*>(data->data());
  if (plist_is_binary(bytes, static_cast<uint32_t>(data->size())))
    plist_from_bin(bytes, static_cast<uint32_t>(data->size()), &root);
  else
    plist_from_xml(bytes, static_cast<uint32_t>(data->size()), &root);
  if (!root) return std::nullopt;
  Value value = fromPlist(root);
  plist_free(root);
  return value;
}

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  auto info = readPropertyList(path_ + "/Info.plist");
  if (info && info->is_object())
    info_ = std::move(*info);
  else if (NSFileManager::defaultManager().fileExistsAtPath(path_ + "/Info.plist"))
    NSLog("NSBundle: Info.plist at " + path_ + " could not be read");
}

NSBundle& NSBundle::mainBundle() {
  std::lock_guard<std::mutex> lock(gBundleMutex);
  auto& slot = mainSlot();
  if (!slot) slot = std::make_unique<NSBundle>(".");
  return *slot;
}

void NSBundle::setMainBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(gBundleMutex);
  mainSlot() = std::make_unique<NSBundle>(path);
}

std::string NSBundle::bundleIdentifier() const {
  auto it = info_.find("CFBundleIdentifier");
  return it != info_.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<Value> NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return *it;
}

std::optional<NSURL> NSBundle::URLForResource(const std::string& name, const std::string& extension,
                                              const std::string& subdirectory) const {
  if (name.empty() || name.find("..") != std::string::npos || subdirectory.find("..") != std::string::npos)
    return std::nullopt;
  std::string path = path_;
  if (!subdirectory.empty()) path += "/" + subdirectory;
  path += "/" + name;
  if (!extension.empty()) path += "." + extension;
  bool isDir = false;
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
      const auto dash = candidate.find_last_of("-_");
      if (dash == std::string::npos) break;
      candidate = candidate.substr(0, dash);
    }
  }
  auto region = objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
  if (auto found = find(region && region->is_string() ? region->get<std::string>() : "en")) return found;
  return find("Base");
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
  auto missing = [&] { return value.empty() ? key : value; };
  if (key.empty()) return value;
  const std::string tableName = table.empty() ? "Localizable" : table;
  if (tableName.find('/') != std::string::npos || tableName.find("..") != std::string::npos) return missing();
  auto localization = preferredLocalization();
  if (!localization) return missing();
  const std::string path = path_ + "/" + *localization + ".lproj/" + tableName + ".strings";
  std::lock_guard<std::mutex> lock(tables_->mutex);
  auto& tables = tables_->byPath;
  auto cached = tables.find(path);
  if (cached == tables.end()) {
    std::optional<StringsTable> parsed;
    auto attributes = NSFileManager::defaultManager().attributesOfItemAtPath(path, nullptr);
    if (attributes && !attributes->isDirectory && attributes->size <= kMaxStringsTableBytes) {
      if (auto data = NSFileManager::contentsAtPath(path); data && data->size() <= kMaxStringsTableBytes) {
        parsed = parseStringsTable(*data);
        if (!parsed) NSLog("NSBundle: the strings table " + path + " could not be read");
      }
    }
    if (tables.size() >= kMaxCachedTables) tables.clear();
    cached = tables.emplace(path, std::move(parsed)).first;
  }
  if (!cached->second) return missing();
  auto entry = cached->second->find(key);
  return entry == cached->second->end() ? missing() : entry->second;
}

}  // namespace foundation
