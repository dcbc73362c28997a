#include "platform/sdk/AdMediation.h"

#include <mutex>

#include "platform/sdk/CallLog.h"

namespace sdk {
namespace {
std::mutex gMutex;
std::map<std::string, std::string> gMetaData;
std::optional<bool> gConsent;
std::optional<std::string> gAppKey;
}  // namespace

void AdMediation::setMetaDataWithKeyValue(const std::string& key, const std::string& value) {
  CallLog::shared().record("AdMediation.setMetaData", {{"key", key}, {"value", value}});
  std::lock_guard<std::mutex> lock(gMutex);
  gMetaData[key] = value;
}

std::optional<std::string> AdMediation::metaData(const std::string& key) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gMetaData.find(key);
  if (it == gMetaData.end()) return std::nullopt;
  return it->second;
}

void AdMediation::setConsent(bool consent) {
  CallLog::shared().record("AdMediation.setConsent", {{"consent", consent}});
  std::lock_guard<std::mutex> lock(gMutex);
  gConsent = consent;
}

std::optional<bool> AdMediation::consent() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gConsent;
}

void AdMediation::initWithAppKey(const std::string& appKey) {
  // The key stays out of the record.
  CallLog::shared().record("AdMediation.initWithAppKey", {{"empty", appKey.empty()}});
  std::lock_guard<std::mutex> lock(gMutex);
  gAppKey = appKey;
}

std::optional<std::string> AdMediation::appKey() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gAppKey;
}

void AdMediation::resetForNewProcess() {
  std::lock_guard<std::mutex> lock(gMutex);
  gMetaData.clear();
  gConsent.reset();
  gAppKey.reset();
}

}  // namespace sdk
