/*
 * Holds the car content manager's data source and delegate as weak pointers under one mutex, logs
 * each setter and reload call to the call log, and counts reloads until resetForNewProcess clears
 * the shared instance.
 */
#include "platform/mediaplayer/MPPlayableContentManager.h"

#include "platform/sdk/CallLog.h"

namespace mediaplayer {

MPPlayableContentManager& MPPlayableContentManager::sharedContentManager() {
  static MPPlayableContentManager manager;
  return manager;
}

std::shared_ptr<MPPlayableContentDataSource> MPPlayableContentManager::dataSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null once every owner outside has released the data source, even though one was set.
  return dataSource_.lock();
}

void MPPlayableContentManager::setDataSource(const std::shared_ptr<MPPlayableContentDataSource>& dataSource) {
  // Logged before the lock is taken, recording only whether a non-null source was passed.
  sdk::CallLog::shared().record("MPPlayableContentManager.setDataSource", {{"hasDataSource", dataSource != nullptr}});
  std::lock_guard<std::mutex> lock(mutex_);
  dataSource_ = dataSource;
}

std::shared_ptr<MPPlayableContentDelegate> MPPlayableContentManager::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_.lock();
}

void MPPlayableContentManager::setDelegate(const std::shared_ptr<MPPlayableContentDelegate>& delegate) {
  sdk::CallLog::shared().record("MPPlayableContentManager.setDelegate", {{"hasDelegate", delegate != nullptr}});
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
}

void MPPlayableContentManager::reloadData() {
  sdk::CallLog::shared().record("MPPlayableContentManager.reloadData");
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the count changes; the data source is not queried here.
  ++reloads_;
}

int MPPlayableContentManager::reloadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reloads_;
}

// Static, so it clears the shared instance's state directly, under that instance's own lock.
void MPPlayableContentManager::resetForNewProcess() {
  auto& manager = sharedContentManager();
  std::lock_guard<std::mutex> lock(manager.mutex_);
  manager.dataSource_.reset();
  manager.delegate_.reset();
  manager.reloads_ = 0;
}

}  // namespace mediaplayer
