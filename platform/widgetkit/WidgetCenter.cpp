#include "platform/widgetkit/WidgetCenter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/Value.h"

namespace widgetkit {
namespace {
std::mutex gMutex;

// The requests file is small: a few kinds and their counts.
constexpr std::int64_t kMaxRequestsFileBytes = 64 * 1024;

// An exclusive lock on a file beside the requests file, held across a read and its
// rewrite, so that the application's request and the widget's take, in two processes,
// never lose each other's change. The requests file itself is replaced by a rename
// on every write, so it cannot carry the lock.
class RequestsFileLock {
 public:
  RequestsFileLock() {
    const std::string path = WidgetCenter::requestsPath() + ".lock";
    const auto slash = path.rfind('/');
    foundation::NSFileManager::defaultManager().createDirectoryAtPath(path.substr(0, slash), true, nullptr);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      foundation::NSLog("WidgetCenter: could not open the reload-request lock");
      return;
    }
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) foundation::NSLog("WidgetCenter: could not lock the reload requests");
  }
  ~RequestsFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  RequestsFileLock(const RequestsFileLock&) = delete;
  RequestsFileLock& operator=(const RequestsFileLock&) = delete;

 private:
  int fd_ = -1;
};

foundation::Value readRequests() {
  auto data = foundation::NSFileManager::contentsAtPath(WidgetCenter::requestsPath(), nullptr, kMaxRequestsFileBytes);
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
  RequestsFileLock fileLock;
  bump(kind);
}

long long WidgetCenter::takeReloadRequests(const std::string& kind) {
  std::lock_guard<std::mutex> lock(gMutex);
  RequestsFileLock fileLock;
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
