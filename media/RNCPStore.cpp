/*
 * Holds the one process-wide RNCPStore and its lookups. Each find and set takes the shared mutex
 * around a single map access and returns or stores a shared_ptr, which the caller can keep after
 * the lock is released. Setting an id again replaces the earlier entry. reset clears the three
 * maps, the controller, the window and the connection flag in one locked step, so no reader sees a
 * half-cleared store.
 */
#include "media/RNCPStore.h"

namespace media {

// A function-local static, built on first use; C++11 makes its initialization thread-safe.
RNCPStore& RNCPStore::sharedManager() {
  static RNCPStore store;
  return store;
}

namespace {
template <class Map>
typename Map::mapped_type find(const Map& map, const std::string& id) {
  // Returns the stored shared_ptr or null for a missing id, so a stored null looks the same as an
  // absent entry.
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}
}  // namespace

std::shared_ptr<carplay::CPTemplate> RNCPStore::findTemplateById(const std::string& templateId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(templatesStore_, templateId);
}

void RNCPStore::setTemplate(const std::string& templateId, std::shared_ptr<carplay::CPTemplate> carTemplate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts or overwrites, so the last template set under an id wins.
  templatesStore_[templateId] = std::move(carTemplate);
}

std::shared_ptr<carplay::CPTrip> RNCPStore::findTripById(const std::string& tripId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(tripsStore_, tripId);
}

void RNCPStore::setTrip(const std::string& tripId, std::shared_ptr<carplay::CPTrip> trip) {
  std::lock_guard<std::mutex> lock(mutex_);
  tripsStore_[tripId] = std::move(trip);
}

std::shared_ptr<carplay::CPNavigationSession> RNCPStore::findNavigationSessionById(const std::string& sessionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(navigationSessionsStore_, sessionId);
}

void RNCPStore::setNavigationSession(const std::string& sessionId,
                                     std::shared_ptr<carplay::CPNavigationSession> session) {
  std::lock_guard<std::mutex> lock(mutex_);
  navigationSessionsStore_[sessionId] = std::move(session);
}

bool RNCPStore::isConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

void RNCPStore::setConnected(bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = connected;
}

std::shared_ptr<carplay::CPInterfaceController> RNCPStore::interfaceController() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interfaceController_;
}

void RNCPStore::setInterfaceController(std::shared_ptr<carplay::CPInterfaceController> controller) {
  std::lock_guard<std::mutex> lock(mutex_);
  interfaceController_ = std::move(controller);
}

std::shared_ptr<carplay::CPWindow> RNCPStore::window() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_;
}

void RNCPStore::setWindow(std::shared_ptr<carplay::CPWindow> window) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = std::move(window);
}

void RNCPStore::reset() {
  // Everything is cleared under one lock, so a concurrent find sees either the old store or the
  // empty one.
  std::lock_guard<std::mutex> lock(mutex_);
  interfaceController_.reset();
  window_.reset();
  templatesStore_.clear();
  tripsStore_.clear();
  navigationSessionsStore_.clear();
  connected_ = false;
}

}  // namespace media
