#pragma once
// The chunked downloader's process-wide registry: which background session serves
// each job's current chunk, and the completion handlers that the system hands over
// when it wakes the app for a background session. Both tables share one lock.
//
// A kept handler belongs to one session. It runs exactly once, on the main queue:
// when that session's chunk has been handled (or has failed), or at once when the
// wake-up is for a session of the downloader that is already done.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class ChunkedDlHandler {
 public:
  using CompletionHandler = std::function<void()>;
  // Most handlers kept for sessions still running; beyond it the oldest is called at once.
  static constexpr size_t kMaxKeptHandlers = 64;
  // Sessions of the downloader remembered as done, newest last.
  static constexpr size_t kMaxFinishedSessions = 256;

  static void setUuidForJobIdUuid(std::int64_t jobId, const std::string& uuid);
  static std::optional<std::string> getUuidForJobId(std::int64_t jobId);
  static void removeUuidForJobId(std::int64_t jobId);

  static void setCompletionHandlerForIdentifierCompletionHandler(const std::string& identifier,
                                                                 CompletionHandler handler);
  static std::optional<CompletionHandler> getCompletionHandlerForIdentifier(const std::string& identifier);
  static void removeCompletionHandlerForIdentifier(const std::string& identifier);

  // The downloader's side: a chunk's session is done (file handled, failed or cancelled).
  // Its kept handler runs now; a later wake-up for it runs its handler at once.
  static void sessionDidFinish(const std::string& identifier);
  // The session delivered every event of a wake-up: a handler still kept for it runs now.
  static void sessionDidFinishEvents(const std::string& identifier);

  static void resetForNewProcess();
};
