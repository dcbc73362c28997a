/*
 * Reads an ads configuration that is stored base64-encoded in the main bundle's info dictionary.
 * The singleton parses it once into a JSON object held under mutex_, and the lookup methods read
 * that object. getRawJSON instead decodes the value again on every call and checks only that the
 * bytes are UTF-8.
 */
#include "ads/RNJSON.h"

#include <optional>

#include "platform/foundation/NSDataBase64.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/JSONReader.h"
#include "platform/foundation/ValueReading.h"

namespace {
std::optional<std::string> decodedValue() {
  auto value = foundation::NSBundle::mainBundle().objectForInfoDictionaryKey(kGoogleMobileAdsJsonRawKey);
  if (!value || !value->is_string()) return std::nullopt;
  auto data = foundation::base64DecodedData(value->get_ref<const std::string&>());
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

bool isUTF8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = bytes[i];
    size_t extra;
    unsigned min;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; min = 0x80; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; min = 0x800; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; min = 0x10000; cp = c & 0x07; }
    else return false;
    // Fails when the sequence would run past the end, e.g. a lead byte 0xE2 followed by only one
    // more byte, since it needs two.
    if (i + extra >= bytes.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = bytes[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, surrogates and values beyond the Unicode range; e.g. 0xC0 0x80
    // decodes to 0, below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}
}  // namespace

RNJSON& RNJSON::shared() {
  // Allocated once and never deleted, so no destructor runs at exit.
  static RNJSON* instance = new RNJSON();
  return *instance;
}

void RNJSON::load() {
  Value document = Value::object();
  if (auto bytes = decodedValue()) {
    // Text nested past the bridge's limit is as unusable as text that is not JSON.
    auto parsed = foundation::readJSON(*bytes);
    // Anything but an object, e.g. the text "[1]", leaves the empty object, though getRawJSON
    // would still return "[1]".
    if (parsed && parsed->is_object()) document = std::move(*parsed);
  }
  // Decoding and parsing happen outside the lock; only the swap is guarded.
  std::lock_guard<std::mutex> lock(mutex_);
  googleMobileAdsJson_ = std::move(document);
}

void RNJSON::resetForNewProcess() { load(); }

foundation::Value RNJSON::getAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  return googleMobileAdsJson_;
}

std::string RNJSON::getRawJSON() {
  auto bytes = decodedValue();
  if (!bytes || !isUTF8(*bytes)) return "{}";
  return *bytes;
}

bool RNJSON::contains(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return foundation::valueForKey(googleMobileAdsJson_, key) != nullptr;
}

bool RNJSON::getBooleanValueDefaultValue(const std::string& key, bool defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  return foundation::boolValue(foundation::valueForKey(googleMobileAdsJson_, key)).value_or(defaultValue);
}

foundation::Value RNJSON::getStringValueDefaultValue(const std::string& key, const Value& defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Value* value = foundation::valueForKey(googleMobileAdsJson_, key);
  // Returns the stored value whatever its type, not only text.
  return value ? *value : defaultValue;
}
