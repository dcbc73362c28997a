/*
 * Declares the play-media intent, its response and the protocol that handles it. A handler derives
 * from INPlayMediaIntentHandling and gets an INPlayMediaIntent whose mediaSearch may be null. It
 * first resolves media items, passing one result per item to a ResolutionCompletion. It then
 * handles the intent, passing an INPlayMediaIntentResponse that holds a code and an optional user
 * activity to a HandlingCompletion. Resolution results can only be built through their static
 * factories.
 */
#pragma once
// "Play something in this app": the intent, its answer and the handling protocol.
#include <functional>
#include <memory>
#include <vector>

#include "platform/intents/INIntent.h"
#include "platform/intents/INIntentHandler.h"
#include "platform/intents/INMediaItem.h"
#include "platform/intents/INMediaSearch.h"

namespace intents {

class INPlayMediaIntent : public INIntent {
 public:
  // Null when the request named nothing.
  std::shared_ptr<INMediaSearch> mediaSearch;
};

// The numeric values are explicit and not contiguous, so adding a code needs a value that is not
// already taken.
enum class INPlayMediaIntentResponseCode : long {
  INPlayMediaIntentResponseCodeUnspecified = 0,
  INPlayMediaIntentResponseCodeReady = 1,
  INPlayMediaIntentResponseCodeContinueInApp = 2,
  INPlayMediaIntentResponseCodeInProgress = 3,
  INPlayMediaIntentResponseCodeSuccess = 4,
  INPlayMediaIntentResponseCodeHandleInApp = 5,
  INPlayMediaIntentResponseCodeFailure = 6,
  INPlayMediaIntentResponseCodeFailureRequiringAppLaunch = 7,
  INPlayMediaIntentResponseCodeFailureUnknownMediaType = 8,
  INPlayMediaIntentResponseCodeFailureNoUnplayedContent = 9,
  INPlayMediaIntentResponseCodeFailureRestrictedContent = 10,
};

class INPlayMediaIntentResponse : public INIntentResponse {
 public:
  INPlayMediaIntentResponse(INPlayMediaIntentResponseCode code, std::shared_ptr<foundation::NSUserActivity> activity)
      : code_(code) {
    // The activity goes into the inherited userActivity field, because the base class has no
    // constructor that takes it; a null activity stays null.
    userActivity = std::move(activity);
  }
  INPlayMediaIntentResponseCode code() const { return code_; }

 private:
  INPlayMediaIntentResponseCode code_;
};

enum class INPlayMediaMediaItemResolutionKind { Success, NeedsValue, Unsupported };

class INPlayMediaMediaItemResolutionResult {
 public:
  // One success per item, in order.
  static std::vector<INPlayMediaMediaItemResolutionResult> successesWithResolvedMediaItems(
      const std::vector<std::shared_ptr<INMediaItem>>& items) {
    // An empty items vector yields an empty result list, not a needsValue result.
    std::vector<INPlayMediaMediaItemResolutionResult> results;
    for (const auto& item : items)
      results.push_back(INPlayMediaMediaItemResolutionResult(INPlayMediaMediaItemResolutionKind::Success, item));
    return results;
  }
  static INPlayMediaMediaItemResolutionResult needsValue() {
    // The item is null, so resolvedValue() returns null for this kind of result.
    return INPlayMediaMediaItemResolutionResult(INPlayMediaMediaItemResolutionKind::NeedsValue, nullptr);
  }

  INPlayMediaMediaItemResolutionKind kind() const { return kind_; }
  const std::shared_ptr<INMediaItem>& resolvedValue() const { return item_; }

 private:
  // The constructor is private, so only the two factories above create results; neither of them
  // produces the Unsupported kind.
  INPlayMediaMediaItemResolutionResult(INPlayMediaMediaItemResolutionKind kind, std::shared_ptr<INMediaItem> item)
      : kind_(kind), item_(std::move(item)) {}
  INPlayMediaMediaItemResolutionKind kind_;
  std::shared_ptr<INMediaItem> item_;
};

// The handler of play-media intents. Each step may complete on any queue; the
// optional confirmation step is not modelled.
class INPlayMediaIntentHandling : public virtual INIntentHandler {
 public:
  using ResolutionCompletion = std::function<void(std::vector<INPlayMediaMediaItemResolutionResult>)>;
  using HandlingCompletion = std::function<void(std::shared_ptr<INPlayMediaIntentResponse>)>;

  // Has no default, so every concrete handler must answer by calling completion with a response.
  virtual void handlePlayMediaCompletion(const std::shared_ptr<INPlayMediaIntent>& intent,
                                         HandlingCompletion completion) = 0;
  virtual void resolveMediaItemsForPlayMediaWithCompletion(const std::shared_ptr<INPlayMediaIntent>& /*intent*/,
                                                           ResolutionCompletion completion) {
    // The default ignores the intent and reports a single needsValue result; an empty completion
    // is skipped rather than called.
    if (completion) completion({INPlayMediaMediaItemResolutionResult::needsValue()});
  }
};

}  // namespace intents
