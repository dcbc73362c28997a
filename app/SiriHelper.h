#pragma once
// "SiriHelper": carries a play-media request's search terms to the bundle as a
// "playMedia" event and the title of what the bundle started back to Siri. It is
// also the system's handler for play-media intents.
//
// A request waits for the bundle twice, each time on a global-queue thread and for
// at most a bound: until the bundle has said it is ready to play, and until it has
// answered. Answers are matched to requests by count only.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/intents/INPlayMediaIntent.h"
#include "runtime/EventEmitter.h"

class SiriHelper : public runtime::EventEmitter, public intents::INPlayMediaIntentHandling {
 public:
  // How long a request waits for readiness, and then for the answer.
  static constexpr std::chrono::seconds kReadinessWait{8};
  static constexpr std::chrono::seconds kAnswerWait{8};
  static constexpr const char* kMediaItemIdentifier = "mediaItemId";

  SiriHelper();

  // The instance the runtime created last, or null before the first.
  static std::shared_ptr<SiriHelper> shareInstance();
  // Forgets the shared instance and both signals, as a new process.
  static void resetForNewProcess();

  std::vector<std::string> supportedEvents() override { return {"playMedia"}; }
  void initialize() override;

  void resolveMediaItemsForPlayMediaWithCompletion(const std::shared_ptr<intents::INPlayMediaIntent>& intent,
                                                   ResolutionCompletion completion) override;
  void handlePlayMediaCompletion(const std::shared_ptr<intents::INPlayMediaIntent>& intent,
                                 HandlingCompletion completion) override;

  bool appReadyToPlay() const;
  std::string playedMediaName() const;

 private:
  void setPlayedMediaName(std::string name);
  // After readiness: sends the event and waits for the answer (a global-queue task).
  void askBundle(const std::shared_ptr<intents::INPlayMediaIntent>& intent, ResolutionCompletion completion);
  void completeResolution(const ResolutionCompletion& completion);

  mutable std::mutex mutex_;
  bool appReadyToPlay_ = false;
  std::string playedMediaName_;
};
