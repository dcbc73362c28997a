/*
 * Exercises several SDK classes through their static or shared entry points: dynamic-link
 * resolution and when its answer is delivered, the call log's recording switch, capacity and
 * redaction, setup calls made twice, and the social-login URL handler. The fixture runs
 * sdk::resetAllForNewProcess before and after each test and turns recording on. Asynchronous
 * answers are driven by the test environment's runUntilIdle and advanceBy instead of real waiting.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Queue.h"
#include "platform/sdk/AdMediation.h"
#include "platform/sdk/AppAnalytics.h"
#include "platform/sdk/CallLog.h"
#include "platform/sdk/Cast.h"
#include "platform/sdk/DynamicLinks.h"
#include "platform/sdk/MobileAds.h"
#include "platform/sdk/SocialLogin.h"
#include "platform/testing/TestEnvironment.h"

using namespace std::chrono_literals;
using foundation::NSURL;

namespace {

class SdkTest : public quorvi_testing::TestEnvironment {
 protected:
  SdkTest() {
    sdk::resetAllForNewProcess();
    sdk::CallLog::shared().setRecording(true);
  }
  ~SdkTest() override { sdk::resetAllForNewProcess(); }
};

TEST_F(SdkTest, TheDefaultResolverFollowsTheLinkParameterAndRefusesOtherURLs) {
  struct Case {
    std::string link;
    std::optional<std::string> resolved;
  };
  // Only a URL whose link query parameter holds a valid URL resolves; the parameter may be
  // percent-encoded, with %3A%2F%2F decoding to ://, and may follow other parameters.
  const std::vector<Case> cases = {
      {"https://quorvi.page.link/?link=quorvimusic%3A%2F%2Fapp%2Falbum%2F1&apn=x", "quorvimusic://app/album/1"},
      {"https://quorvi.page.link/?apn=x&link=https://quorvi.com/a", "https://quorvi.com/a"},
      {"https://quorvi.page.link/abc", std::nullopt},
      {"https://quorvi.page.link/?link=not%20a%20url", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.link);
    // The outer optional tells whether the completion ran at all, the inner one whether it
    // produced a link.
    std::optional<std::optional<sdk::DynamicLink>> answer;
    std::optional<foundation::NSError> error;
    bool looksLikeLink = sdk::DynamicLinks::handleUniversalLinkCompletion(
        *NSURL::URLWithString(c.link), [&](const std::optional<sdk::DynamicLink>& link,
                                           const std::optional<foundation::NSError>& e) {
          answer = link;
          error = e;
        });
    EXPECT_FALSE(answer.has_value());  // never inline
    runUntilIdle();
    ASSERT_TRUE(answer.has_value());
    // The synchronous return says whether the URL looked like a link, which in these cases matches
    // whether it resolved.
    EXPECT_EQ(looksLikeLink, c.resolved.has_value());
    if (c.resolved) {
      ASSERT_TRUE(answer->has_value());
      EXPECT_EQ((*answer)->url->absoluteString(), *c.resolved);
      EXPECT_FALSE(error);
    } else {
      EXPECT_FALSE(answer->has_value());
      EXPECT_TRUE(error);
    }
  }
}

TEST_F(SdkTest, AScriptedResolutionLandsOnItsQueueAfterItsDelay) {
  auto queue = dispatch::Queue::serial("links");
  sdk::DynamicLinks::setResolver([queue](const NSURL&) {
    sdk::DynamicLinks::Resolution resolution;
    resolution.link = sdk::DynamicLink{NSURL::URLWithString("quorvimusic://app/x")};
    resolution.queue = queue;
    resolution.delay = 3s;
    return resolution;
  });
  bool onQueue = false, called = false;
  sdk::DynamicLinks::handleUniversalLinkCompletion(*NSURL::URLWithString("https://l.ink/1"),
                                                   [&](const std::optional<sdk::DynamicLink>&,
                                                       const std::optional<foundation::NSError>&) {
                                                     called = true;
                                                     onQueue = queue->isCurrent();
                                                   });
  // Virtual time: 2s into the 3s delay the completion has not run; one more second delivers it, on
  // the scripted queue.
  advanceBy(2s);
  EXPECT_FALSE(called);
  advanceBy(1s);
  EXPECT_TRUE(called);
  EXPECT_TRUE(onQueue);
}

TEST_F(SdkTest, TheCallLogKeepsNothingUntilAskedAndThenOnlyTheLatestCalls) {
  auto& log = sdk::CallLog::shared();
  log.setRecording(false);
  // With recording off, a thousand calls leave the log empty, so nothing is buffered to show up
  // later.
  for (int i = 0; i < 1000; ++i) sdk::MobileAds::sharedInstance().setRequestConfiguration({});
  EXPECT_TRUE(log.calls().empty());
  log.setRecording(true);
  const std::size_t extra = 5;
  // Writing kCapacity + 5 entries drops the five oldest, so the log keeps i from 5 to kCapacity +
  // 4, oldest first.
  for (std::size_t i = 0; i < sdk::CallLog::kCapacity + extra; ++i) log.record("Test.call", {{"i", i}});
  auto calls = log.calls();
  ASSERT_EQ(calls.size(), sdk::CallLog::kCapacity);
  EXPECT_EQ(calls.front().arguments["i"], extra);
  EXPECT_EQ(calls.back().arguments["i"], sdk::CallLog::kCapacity + extra - 1);
}

TEST_F(SdkTest, TheCallLogKeepsTheOrderAndLeavesSecretsOut) {
  // Recorded arguments are later searched for the token and the app key, while the getters must
  // still answer the full values; order of recording must follow the order of the calls.
  sdk::SocialLogin::setClientToken("0123456789abcdef0123456789abcdef");
  sdk::AdMediation::setMetaDataWithKeyValue("do_not_sell", "NO");
  sdk::AdMediation::initWithAppKey("1a2b3c4d");
  sdk::MobileAds::sharedInstance().startWithCompletionHandler(nullptr);
  EXPECT_EQ(sdk::CallLog::shared().names(),
            (std::vector<std::string>{"SocialLogin.setClientToken", "AdMediation.setMetaData",
                                      "AdMediation.initWithAppKey", "MobileAds.startWithCompletionHandler"}));
  for (auto& call : sdk::CallLog::shared().calls()) {
    auto text = call.arguments.dump();
    EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(text.find("1a2b3c4d"), std::string::npos);
  }
  EXPECT_EQ(sdk::AdMediation::metaData("do_not_sell"), "NO");
  EXPECT_EQ(sdk::SocialLogin::clientToken(), "0123456789abcdef0123456789abcdef");
}

// A second Cast setup is ignored and the first options stay, and a second AppAnalytics configure
// only writes a log line.
TEST_F(SdkTest, OneTimeSetUpsRefuseASecondTime) {
  sdk::Cast::Options first;
  first.discoveryCriteria = sdk::Cast::discoveryCriteriaWithApplicationID("A");
  sdk::Cast::setSharedContextWithOptions(first);
  sdk::Cast::Options second;
  second.discoveryCriteria = sdk::Cast::discoveryCriteriaWithApplicationID("B");
  sdk::Cast::setSharedContextWithOptions(second);
  EXPECT_EQ(sdk::Cast::sharedContextOptions()->discoveryCriteria.applicationID, "A");

  EXPECT_FALSE(sdk::AppAnalytics::hasDefaultApp());
  sdk::AppAnalytics::configure();
  sdk::AppAnalytics::configure();
  EXPECT_TRUE(sdk::AppAnalytics::hasDefaultApp());
  EXPECT_TRUE(logs->contains("[AppAnalytics] The default app has already been configured."));

  bool started = false;
  // The start completion runs only once the queue drains, never inside the call.
  sdk::MobileAds::sharedInstance().startWithCompletionHandler([&](const std::vector<sdk::AdapterStatus>&) { started = true; });
  EXPECT_FALSE(started);
  runUntilIdle();
  EXPECT_TRUE(started);
}

TEST_F(SdkTest, TheSocialLoginSDKHandlesOnlyTheURLsItIsScriptedFor) {
  auto fb = *NSURL::URLWithString("fb42://authorize");
  auto other = *NSURL::URLWithString("quorvimusic://app");
  // Before a handler is set no URL is handled; afterwards the answer is whatever the handler
  // returns.
  EXPECT_FALSE(sdk::SocialLogin::applicationOpenURLOptions(nullptr, fb, foundation::Value::object()));
  sdk::SocialLogin::setURLHandler([](const NSURL& u) { return u.scheme() == "fb42"; });
  EXPECT_TRUE(sdk::SocialLogin::applicationOpenURLOptions(nullptr, fb, foundation::Value::object()));
  EXPECT_FALSE(sdk::SocialLogin::applicationOpenURLOptions(nullptr, other, foundation::Value::object()));
}

}  // namespace
