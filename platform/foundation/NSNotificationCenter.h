#pragma once
// Named notifications within the process. Observers run on the given queue, or
// synchronously on the posting thread when none is given.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Value.h"

namespace foundation {

struct NSNotification {
  std::string name;
  const void* object = nullptr;
  Value userInfo = Value::object();
};

class NSNotificationCenter {
 public:
  using Block = std::function<void(const NSNotification&)>;
  struct Observer;
  using ObserverToken = std::shared_ptr<Observer>;

  static NSNotificationCenter& defaultCenter();

  // A null object observes every sender.
  ObserverToken addObserverForName(const std::string& name, const void* object, dispatch::QueuePtr queue,
                                   Block block);
  void removeObserver(const ObserverToken& token);
  void postNotificationName(const std::string& name, const void* object = nullptr,
                            const Value& userInfo = Value::object());
  size_t observerCount(const std::string& name);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Observer>> observers_;
};

struct NSNotificationCenter::Observer {
  std::string name;
  const void* object;
  dispatch::QueuePtr queue;
  Block block;
  bool removed = false;
};

}  // namespace foundation
