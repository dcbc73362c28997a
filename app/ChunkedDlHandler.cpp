/*
 * Keeps process-wide state for the background sessions of chunked downloads in one mutex-guarded
 * registry. The registry holds job id to uuid, the system completion handlers waiting per session
 * identifier, and a bounded list of sessions already finished. A handler runs on the main queue,
 * outside the lock, in three cases: when its session finishes, when it arrives for a session
 * already finished, or when it is evicted as the oldest of too many waiting handlers.
 */
#include "app/ChunkedDlHandler.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSLog.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::int64_t, std::string> uuids;
  // Kept in arrival order, so eviction takes the front; at most kMaxKeptHandlers entries.
  std::vector<std::pair<std::string, ChunkedDlHandler::CompletionHandler>> handlers;  // oldest first
  // Bounded by kMaxFinishedSessions; the oldest identifier is dropped first.
  std::deque<std::string> finished;
};

Registry& registry() {
  static Registry shared;
  return shared;
}

void runOnMain(ChunkedDlHandler::CompletionHandler handler) {
  // Posts asynchronously, so a handler never runs on the caller's stack or under the registry
  // lock; an empty handler is skipped.
  if (handler) dispatch::Queue::main()->async(std::move(handler));
}

// Takes the handler kept for the identifier out of the table (lock held).
ChunkedDlHandler::CompletionHandler takeLocked(Registry& r, const std::string& identifier) {
  auto it = std::find_if(r.handlers.begin(), r.handlers.end(), [&](const auto& e) { return e.first == identifier; });
  if (it == r.handlers.end()) return nullptr;
  auto handler = std::move(it->second);
  r.handlers.erase(it);
  return handler;
}

}  // namespace

void ChunkedDlHandler::setUuidForJobIdUuid(std::int64_t jobId, const std::string& uuid) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.uuids[jobId] = uuid;
}

std::optional<std::string> ChunkedDlHandler::getUuidForJobId(std::int64_t jobId) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.uuids.find(jobId);
  if (it == r.uuids.end()) return std::nullopt;
  return it->second;
}

void ChunkedDlHandler::removeUuidForJobId(std::int64_t jobId) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.uuids.erase(jobId);
}

void ChunkedDlHandler::setCompletionHandlerForIdentifierCompletionHandler(const std::string& identifier,
                                                                          CompletionHandler handler) {
  CompletionHandler now, replaced, evicted;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::find(r.finished.begin(), r.finished.end(), identifier) != r.finished.end()) {
      // That chunk is done already: nothing would call the handler later.
      now = std::move(handler);
    } else {
      // Any earlier handler for the same identifier is taken out, so one identifier holds at most
      // one entry; it is released after the lock.
      replaced = takeLocked(r, identifier);
      if (r.handlers.size() >= kMaxKeptHandlers) {
        foundation::NSLog("[ChunkedDl] Too many background sessions wait; completing the oldest, " +
                          r.handlers.front().first);
        evicted = std::move(r.handlers.front().second);
        r.handlers.erase(r.handlers.begin());
      }
      r.handlers.emplace_back(identifier, std::move(handler));
    }
  }
  runOnMain(std::move(now));
  runOnMain(std::move(evicted));
}

std::optional<ChunkedDlHandler::CompletionHandler> ChunkedDlHandler::getCompletionHandlerForIdentifier(
    const std::string& identifier) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Returns a copy and leaves the entry in the table.
  for (auto& [id, handler] : r.handlers)
    if (id == identifier) return handler;
  return std::nullopt;
}

void ChunkedDlHandler::removeCompletionHandlerForIdentifier(const std::string& identifier) {
  // Declared before the lock, so the dropped handler is destroyed only after the lock is released.
  CompletionHandler dropped;
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  dropped = takeLocked(r, identifier);
}

void ChunkedDlHandler::sessionDidFinish(const std::string& identifier) {
  CompletionHandler handler;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Each identifier is listed once. Past kMaxFinishedSessions the oldest identifier falls out,
    // and a handler that arrives later for that session is kept instead of run.
    if (std::find(r.finished.begin(), r.finished.end(), identifier) == r.finished.end()) {
      r.finished.push_back(identifier);
      if (r.finished.size() > kMaxFinishedSessions) r.finished.pop_front();
    }
    handler = takeLocked(r, identifier);
  }
  runOnMain(std::move(handler));
}

void ChunkedDlHandler::sessionDidFinishEvents(const std::string& identifier) {
  CompletionHandler handler;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Unlike sessionDidFinish, this does not add the session to the finished list.
    handler = takeLocked(r, identifier);
  }
  runOnMain(std::move(handler));
}

void ChunkedDlHandler::resetForNewProcess() {
  // The old contents are swapped into a local declared before the lock, so they are destroyed
  // after the lock is released.
  Registry dropped;
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  dropped.uuids.swap(r.uuids);
  dropped.handlers.swap(r.handlers);
  dropped.finished.swap(r.finished);
}
