#include "app/SiriHelper.h"

#include <atomic>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSProcessInfo.h"
#include "runtime/ModuleRegistry.h"

using runtime::argument;
using runtime::Value;

QUORVI_EXPORT_MODULE(SiriHelper, "", true);

namespace {

std::atomic<std::shared_ptr<SiriHelper>> gSharedInstance;

// A counting signal whose waits have a bound. A wait that expired still owes its
// release: the next release after the expiry is taken for it (absorbed), so that a
// late answer never serves the request after it. Releases and expiries are ordered
// by one lock: a release that comes as the wait expires is either the wait's or
// absorbed. A release with no waiter, and none owed, stays counted.
class BoundedSignal {
 public:
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owed_ > 0) {
      --owed_;
      return;
    }
    semaphore_.signal();
  }
  bool wait(dispatch::Duration bound) {
    if (semaphore_.wait(bound)) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (semaphore_.tryAcquire()) return true;  // released just as the bound passed
    ++owed_;
    return false;
  }

 private:
  std::mutex mutex_;
  dispatch::Semaphore semaphore_{0};
  long owed_ = 0;
};

// The two counting signals: made on first need, once, and kept for the process.
class Signals {
 public:
  static Signals& shared() {
    static Signals signals;
    return signals;
  }
  std::shared_ptr<BoundedSignal> readiness(bool create) { return get(readiness_, create); }
  std::shared_ptr<BoundedSignal> answer(bool create) { return get(answer_, create); }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    readiness_.reset();
    answer_.reset();
  }

 private:
  std::shared_ptr<BoundedSignal> get(std::shared_ptr<BoundedSignal>& slot, bool create) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!slot && create) slot = std::make_shared<BoundedSignal>();
    return slot;
  }
  std::mutex mutex_;
  std::shared_ptr<BoundedSignal> readiness_;
  std::shared_ptr<BoundedSignal> answer_;
};

// Released from a global queue, as the bundle's calls must not block on Siri's side.
void releaseLater(const std::shared_ptr<BoundedSignal>& signal) {
  if (!signal) return;
  dispatch::Queue::global()->async([signal] { signal->release(); });
}

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

Value optionalList(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  Value out = Value::array();
  for (const auto& item : *list) out.push_back(item);
  return out;
}

}  // namespace

SiriHelper::SiriHelper() {
  exportMethod("sendSearchResult", [this](const Value& args, const std::vector<runtime::Callback>&) {
    const Value& result = argument(args, 0);
    std::string name;
    if (result.is_object() && result.contains("playedMediaName") && result["playedMediaName"].is_string())
      name = result["playedMediaName"].get<std::string>();
    setPlayedMediaName(std::move(name));
    releaseLater(Signals::shared().answer(false));
  });
  exportMethod("setAppReadyToPlay", [this](const Value& args, const std::vector<runtime::Callback>&) {
    const Value& ready = argument(args, 0);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      appReadyToPlay_ = ready.is_boolean() && ready.get<bool>();
    }
    // Whatever the value: a waiting request goes on either way.
    releaseLater(Signals::shared().readiness(false));
  });
}

std::shared_ptr<SiriHelper> SiriHelper::shareInstance() { return gSharedInstance.load(); }

void SiriHelper::resetForNewProcess() {
  gSharedInstance.store(nullptr);
  Signals::shared().reset();
}

void SiriHelper::initialize() {
  gSharedInstance.store(std::static_pointer_cast<SiriHelper>(shared_from_this()));
}

bool SiriHelper::appReadyToPlay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return appReadyToPlay_;
}

std::string SiriHelper::playedMediaName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return playedMediaName_;
}

void SiriHelper::setPlayedMediaName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  playedMediaName_ = std::move(name);
}

void SiriHelper::resolveMediaItemsForPlayMediaWithCompletion(const std::shared_ptr<intents::INPlayMediaIntent>& intent,
                                                             ResolutionCompletion completion) {
  auto self = std::static_pointer_cast<SiriHelper>(shared_from_this());
  dispatch::Queue::global()->async([self, intent, completion = std::move(completion)] {
    auto readiness = Signals::shared().readiness(true);
    if (!self->appReadyToPlay() && !readiness->wait(kReadinessWait)) {
      // The bundle never said it was ready: nothing is sent, and nothing stale is reported.
      foundation::NSLog("[SiriHelper] The app did not become ready to play in time");
      self->setPlayedMediaName("");
      self->completeResolution(completion);
      return;
    }
    if (!foundation::NSProcessInfo::isOperatingSystemAtLeastVersion({13, 0, 0})) {
      self->completeResolution(completion);
      return;
    }
    dispatch::Queue::global()->async([self, intent, completion] { self->askBundle(intent, completion); });
  });
}

void SiriHelper::askBundle(const std::shared_ptr<intents::INPlayMediaIntent>& intent, ResolutionCompletion completion) {
  auto answer = Signals::shared().answer(true);
  const intents::INMediaSearch empty;
  const intents::INMediaSearch& search = intent && intent->mediaSearch ? *intent->mediaSearch : empty;
  Value body = {
      {"id", intent ? Value(intent->identifier) : Value(nullptr)},
      {"albumName", optionalText(search.albumName)},
      {"mediaName", optionalText(search.mediaName)},
      {"genreNames", optionalList(search.genreNames)},
      {"artistName", optionalText(search.artistName)},
      {"moodNames", optionalList(search.moodNames)},
  };
  // The bundle answers the instance that sent the event: after a reload that is
  // the new one, and its answer is what this request reports.
  auto sender = shareInstance();
  if (sender) sender->sendEventWithName("playMedia", body);
  if (!answer->wait(kAnswerWait)) {
    foundation::NSLog("[SiriHelper] The app did not answer the play-media request in time");
    setPlayedMediaName("");
  } else if (sender && sender.get() != this) {
    setPlayedMediaName(sender->playedMediaName());
  }
  completeResolution(completion);
}

void SiriHelper::completeResolution(const ResolutionCompletion& completion) {
  auto item = std::make_shared<intents::INMediaItem>(kMediaItemIdentifier, playedMediaName(),
                                                     intents::INMediaItemType::INMediaItemTypeMusic);
  if (completion) completion(intents::INPlayMediaMediaItemResolutionResult::successesWithResolvedMediaItems({item}));
}

void SiriHelper::handlePlayMediaCompletion(const std::shared_ptr<intents::INPlayMediaIntent>&,
                                           HandlingCompletion completion) {
  if (!completion) return;
  auto code = playedMediaName().empty()
                  ? intents::INPlayMediaIntentResponseCode::INPlayMediaIntentResponseCodeFailureUnknownMediaType
                  : intents::INPlayMediaIntentResponseCode::INPlayMediaIntentResponseCodeSuccess;
  completion(std::make_shared<intents::INPlayMediaIntentResponse>(code, nullptr));
}
