#include "platform/widgetkit/WidgetCenter.h"

#include <mutex>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/Value.h"

namespace widgetkit {
namespace {
std::mutex gMutex;

foundation::Value readRequests() {
  auto data = foundation::NSFileManager::contentsAtPath(WidgetCenter::requestsPath());
  if (!data) return foundation::Value::object();
  auto parsed = foundation::Value::parse(data->begin(), data->end(), nullptr, false);
  return parsed.is_object() ? parsed : foundation::Value::object();
}

void bump(const std::string& kind) {
  auto requests = readRequests();
  long long count = requests.contains(kind) && requests[kind].is_number_integer() ? requests[kind].get<long long>() : 0;
  requests[kind] = count + 1;
  foundation::NSFileManager::writeAtomically(WidgetCenter::requestsPath(), requests.dump(), nullptr);
}
}  // namespace

WidgetCenter& WidgetCenter::shared() {
  static WidgetCenter center;
  return center;
}

std::string WidgetCenter::requestsPath() { return foundation::DeviceHome::path() + "/Library/WidgetKit/reload-requests.json"; }

void WidgetCenter::reloadTimelinesOfKind(const std::string& kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  bump(kind);
}

long long WidgetCenter::takeReloadRequests(const std::string& kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto requests = readRequests();
  long long count = 0;
  if (requests.contains(kind) && requests[kind].is_number_integer()) {
    count = requests[kind].get<long long>();
    requests.erase(kind);
  }
  if (count > 0) foundation::NSFileManager::writeAtomically(requestsPath(), requests.dump(), nullptr);
  return count;
}

}  // namespace widgetkit
