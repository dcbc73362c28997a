// Siri play-media requests through the application delegate and "SiriHelper", in
// virtual time, against a scripted bundle that answers each "playMedia" event.
#include <deque>
#include <set>

#include "app/tests/AppTestFixture.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/intents/INPlayMediaIntent.h"

namespace {

using namespace std::chrono_literals;
using app_testing::Value;
using intents::INPlayMediaIntentResponseCode;

// The only two response codes these tests expect: success, or failure for an unknown media type.
constexpr auto kSuccess = INPlayMediaIntentResponseCode::INPlayMediaIntentResponseCodeSuccess;
constexpr auto kUnknownMediaType = INPlayMediaIntentResponseCode::INPlayMediaIntentResponseCodeFailureUnknownMediaType;

// The bundle's side: each "playMedia" event takes the next scripted answer (the
// argument of sendSearchResult, or nothing for no answer), sent after a delay.
class ScriptedBundle : public runtime::ScriptEngine {
 public:
  // State shared between the test and every ScriptedBundle the factory creates, so the script and
  // its records survive a bridge reload. Answers are taken from the front. An empty entry means
  // the event is recorded but never answered, and an empty deque means the same.
  struct Shared {
    std::deque<std::optional<Value>> answers;
    std::chrono::nanoseconds answerDelay = 1s;
    // The k-th answered event waits answerDelay + k * answerSpacing. With 1 s and 1 s, the first
    // answer lands at 1 s and the second at 2 s.
    std::chrono::nanoseconds answerSpacing = 0s;  // added per event already answered
    std::vector<Value> events;
    // Virtual clock readings taken when each event was emitted, one per entry in events.
    std::vector<std::chrono::nanoseconds> eventTimes;
  };
  // The bridge is held weakly, so an answer scheduled after the bridge is gone is dropped when
  // lock fails.
  ScriptedBundle(std::shared_ptr<Shared> shared, std::weak_ptr<runtime::Bridge> bridge)
      : shared_(std::move(shared)), bridge_(std::move(bridge)) {}
  void loadBundle(const foundation::NSURL&, const std::string&) override {}
  void invalidate() override {}
  void emitEvent(const std::string& module, const std::string& event, const Value& body) override {
    // Other modules and events are ignored and not recorded.
    if (module != "SiriHelper" || event != "playMedia") return;
    shared_->events.push_back(body);
    shared_->eventTimes.push_back(dispatch::Clock::monotonic());
    // The event is recorded before the script is consulted, so unanswered events still count.
    if (shared_->answers.empty()) return;
    auto answer = shared_->answers.front();
    shared_->answers.pop_front();
    if (!answer) return;
    auto bridge = bridge_;
    // answered_ counts only answered events, so an empty entry does not push later answers back.
    auto delay = shared_->answerDelay + shared_->answerSpacing * static_cast<long>(answered_++);
    // The answer is posted on the main queue in virtual time. It carries copies of the weak bridge
    // and the answer, not this engine.
    dispatch::Queue::main()->asyncAfter(delay, [bridge, answer] {
      if (auto b = bridge.lock())
        b->callMethod("SiriHelper", "sendSearchResult", Value::array({*answer}), {}, runtime::Promise());
    });
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::weak_ptr<runtime::Bridge> bridge_;
  size_t answered_ = 0;
};

struct Request {
  std::shared_ptr<intents::INPlayMediaIntent> intent;
  std::optional<simulator::PlayMediaOutcome> outcome;
  // -1 marks a request that has not been answered yet.
  std::chrono::nanoseconds answeredAt{-1};
  std::string title() const {
    return outcome && outcome->items.size() == 1 ? outcome->items[0]->title().value_or("<none>") : "<no item>";
  }
};

class SiriHelperTest : public app_testing::AppTest {
 protected:
  SiriHelperTest() {
    // Every bridge, including one rebuilt by a reload, gets a new ScriptedBundle on the same
    // shared state. The lambda reads bundle only when the factory runs, by which time the member
    // is initialized.
    runtime::Bridge::setEngineFactory([this](runtime::Bridge& bridge) {
      return std::make_unique<ScriptedBundle>(bundle, bridge.weak_from_this());
    });
  }

  void start(const std::string& os = "17.0") {
    ASSERT_EQ(launch(os), 0);
    listen();
  }
  void listen() {
    // The play-media events are only expected once a listener is registered, so start() registers
    // one and drains before any request.
    bridge()->callMethod("SiriHelper", "addListener", Value::array({"playMedia"}), {}, runtime::Promise());
    runUntilIdle();
  }
  void setReady(const Value& ready) {
    bridge()->callMethod("SiriHelper", "setAppReadyToPlay", Value::array({ready}), {}, runtime::Promise());
  }
  void setReadyAfter(std::chrono::nanoseconds delay, bool ready) {
    // Scheduled in virtual time, so it fires when advanceBy passes the delay.
    dispatch::Queue::main()->asyncAfter(delay, [this, ready] { setReady(ready); });
  }
  void answerNow(const Value& result) {
    bridge()->callMethod("SiriHelper", "sendSearchResult", Value::array({result}), {}, runtime::Promise());
  }

  static std::shared_ptr<intents::INPlayMediaIntent> intentFor(const std::string& mediaName) {
    auto intent = std::make_shared<intents::INPlayMediaIntent>();
    intent->identifier = "intent-" + mediaName;
    intent->mediaSearch = std::make_shared<intents::INMediaSearch>();
    intent->mediaSearch->mediaName = mediaName;
    return intent;
  }
  // Siri asks; the outcome lands in the returned record once handled.
  std::shared_ptr<Request> ask(std::shared_ptr<intents::INPlayMediaIntent> intent) {
    auto request = std::make_shared<Request>();
    request->intent = intent;
    device.requestPlayMedia(intent, [request](simulator::PlayMediaOutcome outcome) {
      request->outcome = std::move(outcome);
      request->answeredAt = dispatch::Clock::monotonic();
    });
    return request;
  }
  std::shared_ptr<Request> ask(const std::string& mediaName) { return ask(intentFor(mediaName)); }

  std::shared_ptr<ScriptedBundle::Shared> bundle = std::make_shared<ScriptedBundle::Shared>();
};

TEST_F(SiriHelperTest, ReadyBeforeTheRequestSendsAtOnceAndReportsTheTitle) {
  start();
  setReady(true);
  runUntilIdle();
  bundle->answers.push_back(Value{{"playedMediaName", "Demo Tone"}});
  auto request = ask("tone");
  // 20 s is more than the answer delay here, so the request's answer has landed before the checks.
  advanceBy(20s);
  ASSERT_TRUE(request->outcome);
  ASSERT_EQ(bundle->events.size(), 1u);
  // Readiness was already set, so the event goes out at the very start of virtual time.
  EXPECT_EQ(bundle->eventTimes[0], 0ns);
  EXPECT_TRUE(request->outcome->handler);
  ASSERT_EQ(request->outcome->items.size(), 1u);
  auto& item = *request->outcome->items[0];
  EXPECT_EQ(item.identifier(), "mediaItemId");
  EXPECT_EQ(item.title(), "Demo Tone");
  EXPECT_EQ(item.type(), intents::INMediaItemType::INMediaItemTypeMusic);
  EXPECT_EQ(request->outcome->code, kSuccess);
  // Equal to answerDelay, which shows nothing waited beyond the scripted answer.
  EXPECT_EQ(request->answeredAt, 1s);  // the answer's delay, nothing more
}

TEST_F(SiriHelperTest, AMediaNameOnlySearchSendsNullsForTheRest) {
  start();
  setReady(true);
  // Left unanswered, because only the event's body is checked.
  bundle->answers.push_back(std::nullopt);
  ask("Nocturne");
  advanceBy(20s);
  ASSERT_EQ(bundle->events.size(), 1u);
  EXPECT_EQ(bundle->events[0], (Value{{"id", "intent-Nocturne"},
                                      {"albumName", nullptr},
                                      {"mediaName", "Nocturne"},
                                      {"genreNames", nullptr},
                                      {"artistName", nullptr},
                                      {"moodNames", nullptr}}));

  // A full search carries every field; lists stay lists.
  auto intent = intentFor("Song");
  intent->mediaSearch->artistName = "Artist";
  intent->mediaSearch->albumName = "Album";
  intent->mediaSearch->genreNames = std::vector<std::string>{"jazz", "blues"};
  // An empty mood list stays an empty array, while a search with no list sends null for it.
  intent->mediaSearch->moodNames = std::vector<std::string>{};
  ask(intent);
  advanceBy(20s);
  ASSERT_EQ(bundle->events.size(), 2u);
  EXPECT_EQ(bundle->events[1], (Value{{"id", "intent-Song"},
                                      {"albumName", "Album"},
                                      {"mediaName", "Song"},
                                      {"genreNames", Value::array({"jazz", "blues"})},
                                      {"artistName", "Artist"},
                                      {"moodNames", Value::array()}}));
}

TEST_F(SiriHelperTest, ARequestBeforeReadinessWaitsForEitherReadinessCall) {
  for (bool ready : {true, false}) {
    SCOPED_TRACE(ready ? "ready" : "not ready");
    start();
    bundle->events.clear();
    bundle->eventTimes.clear();
    // Each case resets the records and the script, since they outlive the process reset.
    bundle->answers = {Value{{"playedMediaName", "Song"}}};
    auto before = dispatch::Clock::monotonic();
    // Readiness comes 3 s after the request whether it says ready or not. The event leaves at 3 s,
    // and the 1 s answer makes the outcome land at 4 s.
    setReadyAfter(3s, ready);
    auto request = ask("x");
    advanceBy(20s);
    ASSERT_TRUE(request->outcome);
    ASSERT_EQ(bundle->eventTimes.size(), 1u);
    EXPECT_EQ(bundle->eventTimes[0] - before, 3s);  // nothing went out before the bundle spoke
    EXPECT_EQ(request->title(), "Song");
    EXPECT_EQ(request->outcome->code, kSuccess);
    EXPECT_EQ(request->answeredAt - before, 4s);
    runtime::NavigationHost::reset();
    runUntilIdle();
    resetProcess();
  }
}

TEST_F(SiriHelperTest, TheAnswerDecidesTitleAndCode) {
  struct Case {
    const char* name;
    Value answer;
    std::string title;
    INPlayMediaIntentResponseCode code;
  };
  // Only a non-empty string under playedMediaName succeeds. Every other shape gives an empty title
  // and the unknown-media-type code.
  const std::vector<Case> cases = {
      {"a title", Value{{"playedMediaName", "Blue in Green"}}, "Blue in Green", kSuccess},
      {"empty", Value{{"playedMediaName", ""}}, "", kUnknownMediaType},
      {"missing", Value{{"other", "x"}}, "", kUnknownMediaType},
      {"not a string", Value{{"playedMediaName", 42}}, "", kUnknownMediaType},
      {"not a dictionary", Value("Blue in Green"), "", kUnknownMediaType},
  };
  start();
  setReady(true);
  // Each answer replaces the last one, also when it is not a title.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bundle->answers.push_back(c.answer);
    auto request = ask("x");
    advanceBy(20s);
    ASSERT_TRUE(request->outcome);
    EXPECT_EQ(request->title(), c.title);
    EXPECT_EQ(request->outcome->code, c.code);
  }
}

TEST_F(SiriHelperTest, AnAnswerWithNoWaiterServesTheNextRequestAtOnce) {
  start();
  setReady(true);
  bundle->answers.push_back(Value{{"playedMediaName", "First"}});
  auto first = ask("one");
  advanceBy(20s);
  ASSERT_TRUE(first->outcome);
  // The bundle answers again with nobody waiting.
  answerNow(Value{{"playedMediaName", "Stored"}});
  runUntilIdle();
  // The next event goes unanswered, so the request can only be served from the stored title, with
  // no wait at all (answeredAt equals start).
  bundle->answers.push_back(std::nullopt);  // it does not answer the next event
  auto start = dispatch::Clock::monotonic();
  auto request = ask("two");
  advanceBy(20s);
  ASSERT_TRUE(request->outcome);
  EXPECT_EQ(bundle->events.size(), 2u);
  EXPECT_EQ(request->answeredAt, start);
  EXPECT_EQ(request->title(), "Stored");
  EXPECT_EQ(request->outcome->code, kSuccess);
}

TEST_F(SiriHelperTest, TwoRequestsInFlightEachTakeOneAnswer) {
  start();
  setReady(true);
  // Answers are matched by count: each request takes the title stored when its release came.
  bundle->answers = {Value{{"playedMediaName", "A"}}, Value{{"playedMediaName", "B"}}};
  // The spaced answers land at 1 s and 2 s. The multiset accepts either pairing of titles to
  // requests.
  bundle->answerSpacing = 1s;
  auto first = ask("one");
  auto second = ask("two");
  advanceBy(30s);
  ASSERT_TRUE(first->outcome);
  ASSERT_TRUE(second->outcome);
  EXPECT_EQ(bundle->events.size(), 2u);
  std::multiset<std::string> titles{first->title(), second->title()};
  EXPECT_EQ(titles, (std::multiset<std::string>{"A", "B"}));
  EXPECT_EQ(first->outcome->code, kSuccess);
  EXPECT_EQ(second->outcome->code, kSuccess);
  // Neither waited for a bound.
  EXPECT_LT(std::max(first->answeredAt, second->answeredAt), SiriHelper::kAnswerWait);
}

TEST_F(SiriHelperTest, EachWaitIsBoundedAndClearsTheStoredTitle) {
  struct Case {
    const char* name;
    bool ready;
    size_t events;
    std::chrono::nanoseconds bound;
  };
  // Never ready: no event is sent and the request ends at the readiness bound. Ready but silent:
  // one event goes out and the request ends at the answer bound.
  const std::vector<Case> cases = {
      {"the bundle never says it is ready", false, 0, SiriHelper::kReadinessWait},
      {"the bundle never answers", true, 1, SiriHelper::kAnswerWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // A title from an earlier request must not be reported for this one.
    setReady(true);
    // Leaves "Old" as the stored title, which the bounded request below must not report.
    bundle->answers = {Value{{"playedMediaName", "Old"}}};
    auto old = ask("old");
    advanceBy(20s);
    ASSERT_TRUE(old->outcome);
    if (!c.ready) {
      // Saying "not ready" releases one waiting request; the next request takes that release.
      setReady(false);
      bundle->answers = {Value{{"playedMediaName", "Old"}}};
      auto consumer = ask("consume");
      advanceBy(20s);
      ASSERT_TRUE(consumer->outcome);
      ASSERT_EQ(consumer->title(), "Old");
    }
    bundle->events.clear();
    // The bounded request's event is left unanswered.
    bundle->answers = {std::nullopt};
    auto before = dispatch::Clock::monotonic();
    auto request = ask("x");
    advanceBy(30s);
    ASSERT_TRUE(request->outcome);
    EXPECT_EQ(bundle->events.size(), c.events);
    EXPECT_EQ(request->answeredAt - before, c.bound);
    EXPECT_EQ(request->title(), "");
    EXPECT_EQ(request->outcome->code, kUnknownMediaType);
    // The stored title is cleared once the bound passes, not just left out of this outcome.
    EXPECT_EQ(SiriHelper::shareInstance()->playedMediaName(), "");

    runtime::NavigationHost::reset();
    runUntilIdle();
    resetProcess();
  }
}

TEST_F(SiriHelperTest, AReleaseAfterAnExpiredWaitIsTheExpiredRequestsAndTheNextWaitsForItsOwn) {
  struct Case {
    const char* name;
    bool readinessLate;                // else the answer comes late
    std::chrono::nanoseconds lateBy;   // after the request was made
  };
  // An answer exactly at the bound is allowed either result, so the title check below applies only
  // when the answer is later than the bound.
  const std::vector<Case> cases = {
      {"the answer after the bound", false, SiriHelper::kAnswerWait + 1s},
      {"the answer just at the bound", false, SiriHelper::kAnswerWait},
      {"readiness (not ready) after the bound", true, SiriHelper::kReadinessWait + 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    auto made = dispatch::Clock::monotonic();
    if (c.readinessLate) {
      // Saying "not ready" late releases nobody: that release was the expired request's.
      bundle->answers = {std::nullopt};
      setReadyAfter(c.lateBy, false);
    } else {
      setReady(true);
      bundle->answers = {Value{{"playedMediaName", "Slow Title"}}};
      bundle->answerDelay = c.lateBy;
    }
    auto slow = ask("slow");
    advanceBy(20s);
    ASSERT_TRUE(slow->outcome);
    if (c.lateBy > SiriHelper::kAnswerWait) {
      EXPECT_EQ(slow->title(), "");
      EXPECT_EQ(slow->outcome->code, kUnknownMediaType);
    }
    // The slow request is answered no later than the late event, whichever bound applies.
    EXPECT_LE(slow->answeredAt - made, c.lateBy);

    // The next request waits for its own readiness and answer, and reports its own title.
    bundle->events.clear();
    bundle->eventTimes.clear();
    bundle->answers = {Value{{"playedMediaName", "Fast Title"}}};
    bundle->answerDelay = 1s;
    auto asked = dispatch::Clock::monotonic();
    // In the readiness case, the late "not ready" was the expired request's release, so the fast
    // request waits for its own readiness, 2 s after asking.
    if (c.readinessLate) setReadyAfter(2s, true);
    auto fast = ask("fast");
    advanceBy(20s);
    ASSERT_TRUE(fast->outcome);
    ASSERT_EQ(bundle->eventTimes.size(), 1u);
    EXPECT_EQ(bundle->eventTimes[0] - asked, c.readinessLate ? 2s : 0s);
    // One second is the answer delay restored for this request.
    EXPECT_EQ(fast->answeredAt - bundle->eventTimes[0], 1s);
    EXPECT_EQ(fast->title(), "Fast Title");
    EXPECT_EQ(fast->outcome->code, kSuccess);
    runtime::NavigationHost::reset();
    runUntilIdle();
    resetProcess();
  }
}

TEST_F(SiriHelperTest, AReloadMakesANewSharedInstanceThatMustBeReadyAgain) {
  start();
  setReady(true);
  runUntilIdle();
  auto before = SiriHelper::shareInstance();
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->appReadyToPlay());
  // The reload makes a new bundle, which has to register its listener again.
  bridge()->reload();
  runUntilIdle();
  listen();
  auto after = SiriHelper::shareInstance();
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_FALSE(after->appReadyToPlay());

  // The new bundle has to say it is ready before anything is sent.
  bundle->answers = {Value{{"playedMediaName", "After reload"}}};
  auto t0 = dispatch::Clock::monotonic();
  setReadyAfter(2s, true);
  auto request = ask("x");
  advanceBy(20s);
  ASSERT_TRUE(request->outcome);
  ASSERT_EQ(bundle->eventTimes.size(), 1u);
  EXPECT_EQ(bundle->eventTimes[0] - t0, 2s);
  EXPECT_EQ(request->title(), "After reload");
  EXPECT_EQ(request->outcome->code, kSuccess);
}

TEST_F(SiriHelperTest, SiriGetsAHandlerOnlyForPlayMediaOnFourteenAndLater) {
  // Before the runtime made the bridge there is none to give.
  installHandOffHooks();
  // No bridge exists yet, so the hook has no handler to give.
  EXPECT_EQ(HandOffHooks::shared().siriHandlerForIntent(intentFor("x")), nullptr);
  // The hooks are reset before start, so the launch installs its own.
  HandOffHooks::reset();

  start("17.0");
  auto application = uikit::UIApplication::sharedApplication();
  // A generic intent gets no handler; a play-media intent gets the shared SiriHelper instance.
  EXPECT_EQ(appDelegate()->applicationHandlerForIntent(application.get(), std::make_shared<intents::INIntent>()),
            nullptr);
  EXPECT_EQ(appDelegate()->applicationHandlerForIntent(application.get(), intentFor("x")),
            std::static_pointer_cast<intents::INIntentHandler>(SiriHelper::shareInstance()));
  runtime::NavigationHost::reset();
  runUntilIdle();
  resetProcess();

  start("13.7");
  setReady(true);
  auto request = ask("x");
  runUntilIdle();
  ASSERT_TRUE(request->outcome);
  // On 13.7 there is no handler, and the bundle never sees an event, even after saying it is
  // ready.
  EXPECT_FALSE(request->outcome->handler);
  EXPECT_TRUE(bundle->events.empty());
}

}  // namespace
