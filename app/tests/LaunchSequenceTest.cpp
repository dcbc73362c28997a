/*
 * Checks the application's launch. The AppTest fixture writes an application folder with chosen
 * Info.plist settings, launches it for a given OS version and records each platform library call
 * in a shared call log. The tests compare the full order and arguments of those calls, the
 * delegates installed and the bundle the runtime loads. They then cover missing, empty and
 * malformed settings, an analytics app configured beforehand, and an OS without scenes.
 */
#include <gtest/gtest.h>

#include "app/tests/AppTestFixture.h"
#include "platform/mediaplayer/MPPlayableContentManager.h"
#include "platform/sdk/AdMediation.h"
#include "platform/sdk/AppAnalytics.h"
#include "platform/sdk/AudienceNetwork.h"
#include "platform/sdk/Cast.h"
#include "platform/sdk/CrashReporting.h"
#include "platform/sdk/DynamicLinks.h"
#include "platform/sdk/MobileAds.h"
#include "platform/sdk/SocialLogin.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

using namespace app_testing;

namespace {

// 32 lowercase hexadecimal digits, the form the malformed-setting message asks for; the log is
// searched for both values to show they never appear in it.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kAppKey = "1a2b3c4d";

class LaunchSequenceTest : public AppTest {};

TEST_F(LaunchSequenceTest, EveryStepRunsOnceInTheFixedOrder) {
  writeApplicationFolder({{kSocialLoginClientTokenKey, kToken}, {kAdMediationAppKeyKey, kAppKey}});
  ASSERT_EQ(launch("17.0"), 0);

  // The metadata step appears twice, once per key, and the bundle-loading log line twice, once per
  // requester.
  const std::vector<std::string> expected = {
      "DynamicLinks.AppDelegateInterceptor.sharedInstance",
      "SocialLogin.setClientToken",
      "AudienceNetwork.setAdvertiserTrackingEnabled",
      "AdMediation.setMetaData",
      "AdMediation.setMetaData",
      "AdMediation.setConsent",
      "AdMediation.initWithAppKey",
      "MobileAds.startWithCompletionHandler",
      "Cast.discoveryCriteriaWithApplicationID",
      "Cast.setSharedContextWithOptions",
      "Log.LoadingJSBundle",  // the update module's selection, its URL dropped
      "CrashReporting.registerRuntimeBridge",
      "CrashReporting.registerAnalytics",
      "CrashReporting.registerCrashes",
      "SocialLogin.applicationDidFinishLaunchingWithOptions",
      "AppAnalytics.defaultApp",
      "AppAnalytics.configure",
      "UNUserNotificationCenter.setDelegate",
      "Log.LoadingJSBundle",  // the navigation host's runtime asks its delegate for the bundle URL
      "Runtime.create",
      "MPPlayableContentManager.setDataSource",
      "MPPlayableContentManager.setDelegate",
      "MPPlayableContentManager.reloadData",
  };
  EXPECT_EQ(sdk::CallLog::shared().names(), expected);

  // What each step passed.
  auto calls = sdk::CallLog::shared().calls();
  // Equal sizes make the fixed indexes below valid: 2 is the tracking flag, 3 and 4 the two
  // metadata keys, 5 consent, 7 the ads start, 8 and 9 the cast setup, 10 the first bundle line,
  // and 12 to 14 the crash and login steps.
  ASSERT_EQ(calls.size(), expected.size());
  EXPECT_EQ(calls[2].arguments, (Value{{"enabled", true}}));
  EXPECT_EQ(calls[3].arguments, (Value{{"key", "is_child_directed"}, {"value", "NO"}}));
  EXPECT_EQ(calls[4].arguments, (Value{{"key", "do_not_sell"}, {"value", "NO"}}));
  EXPECT_EQ(calls[5].arguments, (Value{{"consent", true}}));
  EXPECT_EQ(calls[7].arguments, (Value{{"hasCompletion", false}}));
  EXPECT_EQ(calls[8].arguments, (Value{{"applicationID", sdk::Cast::kDefaultMediaReceiverApplicationID}}));
  EXPECT_EQ(calls[9].arguments, (Value{{"applicationID", sdk::Cast::kDefaultMediaReceiverApplicationID},
                                       {"disableDiscoveryAutostart", true},
                                       {"suspendSessionsWhenBackgrounded", false},
                                       {"physicalVolumeButtonsWillControlDeviceVolume", true}}));
  EXPECT_NE(calls[10].arguments["line"].get<std::string>().find(shippedBundleURL().absoluteString()),
            std::string::npos);
  EXPECT_EQ(calls[12].arguments, (Value{{"enabled", true}}));
  EXPECT_EQ(calls[13].arguments, (Value{{"automaticProcessing", true}}));
  EXPECT_EQ(calls[14].arguments["hasApplication"], true);

  EXPECT_EQ(sdk::SocialLogin::clientToken(), kToken);
  EXPECT_EQ(sdk::AdMediation::appKey(), kAppKey);
  EXPECT_TRUE(sdk::DynamicLinksAppDelegateInterceptor::exists());
  EXPECT_TRUE(sdk::MobileAds::sharedInstance().isStarted());
  // One delegate object serves as the notification delegate and as both data source and delegate
  // of the playable-content manager.
  auto delegate = appDelegate();
  ASSERT_TRUE(delegate);
  EXPECT_EQ(usernotifications::UNUserNotificationCenter::currentNotificationCenter().delegate(), delegate);
  auto& content = mediaplayer::MPPlayableContentManager::sharedContentManager();
  EXPECT_EQ(content.dataSource(), delegate);
  EXPECT_EQ(content.delegate(), delegate);
  // The runtime is the application delegate's and loads the shipped bundle.
  ASSERT_TRUE(bridge());
  EXPECT_EQ(bridge()->delegate(), delegate.get());
  EXPECT_EQ(bridge()->bundleURL(), shippedBundleURL());
  EXPECT_TRUE(delegate->concurrentRootEnabled());
  // The engine loads only once the event loop drains; exactly one engine must exist, and it loads
  // only the shipped bundle address.
  runUntilIdle();
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(engines[0]->loadedURLs, std::vector<std::string>{shippedBundleURL().absoluteString()});
  // Secrets stay out of the log.
  for (auto& line : logs->lines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find(kAppKey), std::string::npos) << line;
  }
}

TEST_F(LaunchSequenceTest, AnswersYesAndConfiguresAnAlreadyConfiguredAnalyticsAppOnlyOnce) {
  // The app is configured before the call and the log is then cleared, so any configure entry
  // afterwards would mean a second configuration.
  sdk::AppAnalytics::configure();  // configured before the launch
  sdk::CallLog::shared().clear();
  auto delegate = std::make_shared<AppDelegate>();
  // The delegate method is called directly, without launch(), and must still answer true.
  EXPECT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(nullptr, Value::object()));
  EXPECT_EQ(sdk::AppAnalytics::configureCount(), 1);
  EXPECT_TRUE(sdk::CallLog::shared().callsWithPrefix("AppAnalytics.configure").empty());
  // Resets the navigation host after the direct call, as the loop in the next test does before
  // each launch.
  runtime::NavigationHost::reset();
}

TEST_F(LaunchSequenceTest, MissingSettingsAreLoggedOnceAndTheirStepsRunWithEmptyValues) {
  struct Case {
    const char* name;
    Value plist;
    size_t tokenMessages, keyMessages;
  };
  // The counts say how many times each missing-setting message must be logged; a token count of 1
  // also marks the token as absent for the clientToken check.
  const std::vector<Case> cases = {
      {"both absent", Value::object(), 1, 1},
      {"both empty", {{kSocialLoginClientTokenKey, ""}, {kAdMediationAppKeyKey, ""}}, 1, 1},
      {"token only", {{kSocialLoginClientTokenKey, kToken}}, 0, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh host, an idle loop, a reset process and an empty log, so
    // counts from one case never leak into the next.
    runtime::NavigationHost::reset();
    runUntilIdle();
    resetProcess();
    logs->clear();
    writeApplicationFolder(c.plist);
    ASSERT_EQ(launch("17.0"), 0);
    EXPECT_EQ(logs->count("Info.plist has no QuorviSocialLoginClientToken"), c.tokenMessages);
    EXPECT_EQ(logs->count("Info.plist has no QuorviAdMediationAppKey"), c.keyMessages);
    EXPECT_EQ(sdk::CallLog::shared().callsWithPrefix("SocialLogin.setClientToken").size(), 1u);
    EXPECT_EQ(sdk::CallLog::shared().callsWithPrefix("AdMediation.initWithAppKey").size(), 1u);
    EXPECT_EQ(sdk::SocialLogin::clientToken(), c.tokenMessages ? "" : kToken);
    // The app key is missing or empty in all three cases, so it is passed on as an empty string
    // each time.
    EXPECT_EQ(sdk::AdMediation::appKey(), std::string());
  }
}

TEST_F(LaunchSequenceTest, AMalformedSettingIsReportedWithoutItsTextAndStillPassedOn) {
  writeApplicationFolder({{kSocialLoginClientTokenKey, "NOT-A-TOKEN"}, {kAdMediationAppKeyKey, kAppKey}});
  ASSERT_EQ(launch("17.0"), 0);
  // The log names the key and the expected form but not the value, while the login library still
  // receives the value unchanged.
  EXPECT_TRUE(logs->contains("QuorviSocialLoginClientToken in Info.plist is not 32 lowercase hexadecimal digits."));
  EXPECT_FALSE(logs->contains("NOT-A-TOKEN"));
  EXPECT_EQ(sdk::SocialLogin::clientToken(), "NOT-A-TOKEN");
}

TEST_F(LaunchSequenceTest, WithoutScenesTheSameSequenceRunsAndNoSceneConnects) {
  // 12.4 launches without scenes: the same first and last steps are logged, no phone scene or
  // window exists, and the runtime is still created.
  ASSERT_EQ(launch("12.4"), 0);
  auto names = sdk::CallLog::shared().names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "DynamicLinks.AppDelegateInterceptor.sharedInstance");
  EXPECT_EQ(names.back(), "MPPlayableContentManager.reloadData");
  EXPECT_EQ(device.phoneScene(), nullptr);
  EXPECT_EQ(appDelegate()->window, nullptr);
  EXPECT_TRUE(bridge());
}

}  // namespace
