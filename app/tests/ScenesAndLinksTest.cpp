/*
 * Drives the app's delegates through the fixture's simulated device to check scene configurations,
 * the phone window and runtime attach, where launch URLs and links end up, foreground notification
 * options, the legacy car content tree, the CarPlay hand-off hooks and background session routing.
 * bundleInitialURL() shows the launch URL kept for the bundle (nullptr when none), while
 * linkedURLs and urlEvents() show URLs delivered to the linking module and to its listeners.
 * scriptResolver swaps in a dynamic-link resolver that answers from a fixed map after a delay,
 * which advanceBy releases in virtual time. Tests that launch more than once reset the navigation
 * host, drain the queue and reset the process first.
 */
#include <gtest/gtest.h>

#include "app/CarPlayDelegate.h"
#include "app/SceneDelegate.h"
#include "app/tests/AppTestFixture.h"
#include "platform/carplay/CPTemplateApplicationScene.h"
#include "platform/dispatch/Queue.h"
#include "platform/mediaplayer/MPPlayableContentManager.h"
#include "platform/sdk/DynamicLinks.h"
#include "platform/sdk/SocialLogin.h"
#include "platform/uikit/UIWindow.h"
#include "runtime/ModuleRegistry.h"

using namespace app_testing;
using namespace std::chrono_literals;

namespace {

class ScenesAndLinksTest : public AppTest {
 protected:
  // Universal links under https://quorvi.page.link/ resolve after `delay` on a queue of the resolver's own.
  void scriptResolver(std::map<std::string, std::optional<sdk::DynamicLink>> links, dispatch::Duration delay) {
    // A serial queue is made on each call and captured by value, so the resolver keeps it alive
    // for every resolution it hands out.
    auto queue = dispatch::Queue::serial("resolver");
    // The map is copied into the resolver, so later changes to the caller's map have no effect.
    // Lookup is by the exact absolute string.
    sdk::DynamicLinks::setResolver([links, delay, queue](const NSURL& u) {
      sdk::DynamicLinks::Resolution resolution;
      resolution.queue = queue;
      resolution.delay = delay;
      auto it = links.find(u.absoluteString());
      // A present key sets the link even when its value is empty. Any URL not in the map resolves
      // to an error in DynamicLinksErrorDomain with code 1.
      if (it != links.end())
        resolution.link = it->second;
      else
        resolution.error = foundation::NSError::make("DynamicLinksErrorDomain", 1, "no link");
      return resolution;
    });
  }
  static foundation::NSUserActivity webActivity(const std::string& text) {
    // A browsing-web activity that carries the link as its URL, the way universal links arrive.
    return foundation::NSUserActivity{foundation::NSUserActivityTypeBrowsingWeb, url(text)};
  }
};

TEST_F(ScenesAndLinksTest, CarPlaySessionsGetTheCarPlayConfigurationAndEveryOtherOnePhone) {
  auto delegate = std::make_shared<AppDelegate>();
  struct Case {
    std::string role, name, delegateClass;
  };
  // Only the CarPlay role gets the CarPlay configuration. Any other role, here an external
  // display, falls back to the phone one.
  const std::vector<Case> cases = {
      {carplay::CPTemplateApplicationSceneSessionRoleApplication, "CarPlay", "CarPlayDelegate"},
      {uikit::UIWindowSceneSessionRoleApplication, "Phone", "SceneDelegate"},
      {"UIWindowSceneSessionRoleExternalDisplayNonInteractive", "Phone", "SceneDelegate"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.role);
    auto session = std::make_shared<uikit::UISceneSession>(c.role, "id");
    // No application and empty options, so the configuration can depend only on the session's
    // role.
    auto configuration = delegate->applicationConfigurationForConnectingSceneSessionOptions(nullptr, session, {});
    EXPECT_EQ(configuration.name(), c.name);
    EXPECT_EQ(configuration.delegateClassName(), c.delegateClass);
    EXPECT_EQ(configuration.role(), c.role);
  }
}

TEST_F(ScenesAndLinksTest, ThePhoneSceneGetsAWindowAndAttachesTheRuntime) {
  ASSERT_EQ(launch("17.0"), 0);
  auto scene = device.phoneScene();
  ASSERT_TRUE(scene);
  EXPECT_TRUE(std::dynamic_pointer_cast<SceneDelegate>(scene->delegate()));
  auto delegate = appDelegate();
  ASSERT_TRUE(delegate->window);
  EXPECT_TRUE(delegate->window->isKeyWindow());
  EXPECT_FALSE(delegate->window->isHidden());
  EXPECT_EQ(delegate->window->windowScene(), scene);
  EXPECT_EQ(delegate->bridge, bridge());
  // Both counters go up by one on each attach, which the reconnect below checks by expecting 2.
  EXPECT_EQ(runtime::NavigationHost::bootstrapCount(), 1);
  auto emitter = bridge()->moduleForClass<runtime::NavigationEventEmitter>();
  ASSERT_TRUE(emitter);
  EXPECT_EQ(emitter->launchEventsSent(), 1);
  // The window is kept on the application delegate; the scene delegate's own window stays null.
  EXPECT_EQ(std::dynamic_pointer_cast<SceneDelegate>(scene->delegate())->window(), nullptr);
  EXPECT_EQ(bundleInitialURL(), nullptr);

  // A new connection replaces the window, attaches again and writes the launch URL again.
  auto firstWindow = delegate->window;
  device.disconnectPhoneScene();
  device.connectPhoneScene(opened(url("quorvimusic://app/again")));
  EXPECT_NE(delegate->window, firstWindow);
  EXPECT_TRUE(delegate->window->isKeyWindow());
  EXPECT_EQ(runtime::NavigationHost::bootstrapCount(), 2);
  EXPECT_EQ(emitter->launchEventsSent(), 2);
  EXPECT_EQ(bundleInitialURL(), "quorvimusic://app/again");
  device.disconnectPhoneScene();
  // Reconnecting without a URL clears the kept launch URL rather than leaving the previous one in
  // place.
  device.connectPhoneScene();
  EXPECT_EQ(bundleInitialURL(), nullptr);
}

TEST_F(ScenesAndLinksTest, AColdStartFromACustomSchemeURLKeepsItForTheBundleOnly) {
  const auto launchURL = url("quorvimusic://app/album/42?from=widget");
  // A launch opened from another app with a custom-scheme URL and a source application.
  ASSERT_EQ(launch("17.0", opened(launchURL, std::nullopt, "com.mordozerlin.quorvi.widget")), 0);
  listenForLinks();
  EXPECT_EQ(appDelegate()->initialURL(), launchURL);
  auto linkingHelper = runtime::ModuleRegistry::find("LinkingHelper");
  ASSERT_TRUE(linkingHelper);
  // The linking helper must be set up on the main queue.
  EXPECT_TRUE(linkingHelper->requiresMainQueueSetup);
  EXPECT_EQ(bundleInitialURL(), launchURL.absoluteString());
  // The launch URL reaches the bundle only as its initial URL, never as a link or URL event.
  EXPECT_TRUE(linkedURLs.empty());
  EXPECT_TRUE(urlEvents().empty());
}

TEST_F(ScenesAndLinksTest, AUniversalLinkAtColdStartReplacesTheLaunchURLWhenItResolves) {
  const std::string link = "https://quorvi.page.link/abc";
  const auto resolved = url("quorvimusic://app/artist/7");
  const auto contextURL = url("quorvimusic://app/home");
  struct Case {
    const char* name;
    std::optional<NSURL> context;
    std::optional<sdk::DynamicLink> answer;  // absent: the link does not resolve
    Value before, after;
  };
  // "before" is the kept URL right after launch, which is the context URL if given and null
  // otherwise. "after" is the kept URL once the 5-second resolution has landed. A link without a
  // URL keeps the context, and an unresolvable link leaves null.
  const std::vector<Case> cases = {
      {"link only", std::nullopt, sdk::DynamicLink{resolved}, nullptr, resolved.absoluteString()},
      {"context and link", contextURL, sdk::DynamicLink{resolved}, contextURL.absoluteString(),
       resolved.absoluteString()},
      {"link without URL", contextURL, sdk::DynamicLink{std::nullopt}, contextURL.absoluteString(),
       contextURL.absoluteString()},
      {"unresolvable link", std::nullopt, std::nullopt, nullptr, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Order matters here: reset the navigation host, drain the work it queues, and only then reset
    // the process.
    runtime::NavigationHost::reset();
    runUntilIdle();
    resetProcess();
    linkedURLs.clear();
    std::map<std::string, std::optional<sdk::DynamicLink>> links;
    if (c.answer) links[link] = c.answer;
    // Each case scripts its own map, so a key from an earlier case cannot answer this one.
    scriptResolver(links, 5s);
    ASSERT_EQ(launch("17.0", opened(c.context, webActivity(link))), 0);
    EXPECT_EQ(bundleInitialURL(), c.before);
    // Advancing by exactly the scripted delay lets the resolution land.
    advanceBy(5s);
    EXPECT_EQ(bundleInitialURL(), c.after);
    EXPECT_TRUE(linkedURLs.empty());
  }
}

TEST_F(ScenesAndLinksTest, AResolutionOfAnEarlierConnectionDoesNotOverwriteALaterOne) {
  const std::string link = "https://quorvi.page.link/slow";
  // The resolution takes 10 s, long enough for a reconnect to happen first.
  scriptResolver({{link, sdk::DynamicLink{url("quorvimusic://app/old")}}}, 10s);
  ASSERT_EQ(launch("17.0", opened(std::nullopt, webActivity(link))), 0);
  // The scene connects again with a new launch URL before the first resolution lands.
  device.disconnectPhoneScene();
  device.connectPhoneScene(opened(url("quorvimusic://app/new")));
  advanceBy(10s);
  // The stale resolution for the first connection lands but must not replace the URL of the later
  // one.
  EXPECT_EQ(bundleInitialURL(), "quorvimusic://app/new");
}

TEST_F(ScenesAndLinksTest, URLsAndUniversalLinksWhileActiveGoToTheLinkingModule) {
  scriptResolver({{"https://quorvi.page.link/ok", sdk::DynamicLink{url("quorvimusic://app/playlist/3")}},
                  {"https://quorvi.page.link/empty", sdk::DynamicLink{std::nullopt}}},
                 2s);
  // This handler claims every URL. The empty call log checked at the end shows the scene route
  // never offered it one.
  sdk::SocialLogin::setURLHandler([](const NSURL&) { return true; });  // not consulted on this route
  ASSERT_EQ(launch("17.0"), 0);
  listenForLinks();

  EXPECT_TRUE(device.openURL(url("quorvimusic://app/search?q=jazz"), "com.apple.mobilesafari"));
  // All four activities are accepted at once. Only "ok" resolves to a URL, after 2 s; "empty"
  // resolves without one, "unknown" fails, and the non-web activity carries no URL.
  EXPECT_TRUE(device.continueUserActivity(webActivity("https://quorvi.page.link/ok")));
  EXPECT_TRUE(device.continueUserActivity(webActivity("https://quorvi.page.link/empty")));
  EXPECT_TRUE(device.continueUserActivity(webActivity("https://quorvi.page.link/unknown")));
  EXPECT_TRUE(device.continueUserActivity(foundation::NSUserActivity{"com.mordozerlin.quorvi.play", std::nullopt}));
  runUntilIdle();
  // Before the 2 s pass, only the directly opened URL has arrived.
  EXPECT_EQ(linkedURLs, std::vector<std::string>{"quorvimusic://app/search?q=jazz"});
  advanceBy(2s);
  const std::vector<std::string> expected = {"quorvimusic://app/search?q=jazz", "quorvimusic://app/playlist/3"};
  EXPECT_EQ(linkedURLs, expected);
  runUntilIdle();
  // Listeners see the same two URLs only after one more drain.
  EXPECT_EQ(urlEvents(), expected);
  EXPECT_TRUE(sdk::CallLog::shared().callsWithPrefix("SocialLogin.applicationOpenURLOptions").empty());
  EXPECT_EQ(bundleInitialURL(), nullptr);  // opened URLs are not launch URLs
}

TEST_F(ScenesAndLinksTest, WithoutScenesTheSocialLoginSDKMayTakeAnOpenedURLFirst) {
  // This handler claims only the fb1234 scheme, so every other URL falls through to the app.
  sdk::SocialLogin::setURLHandler([](const NSURL& u) { return u.scheme() == "fb1234"; });
  ASSERT_EQ(launch("12.4", opened(url("quorvimusic://app/cold"))), 0);
  listenForLinks();
  EXPECT_TRUE(device.openURL(url("fb1234://authorize?code=x"), "com.social.app"));
  EXPECT_TRUE(device.openURL(url("quorvimusic://app/warm"), "com.apple.mobilesafari"));
  // The cold-start URL reaches the linking module through the same handler; no launch URL is kept.
  const std::vector<std::string> expected = {"quorvimusic://app/cold", "quorvimusic://app/warm"};
  // The fb1234 URL is taken by the SDK and never reaches the linking module.
  EXPECT_EQ(linkedURLs, expected);
  EXPECT_EQ(bundleInitialURL(), nullptr);
  auto offered = sdk::CallLog::shared().callsWithPrefix("SocialLogin.applicationOpenURLOptions");
  // Three offers: the cold URL, the fb1234 URL (handled) and the warm URL, which carries the
  // source application in its options.
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[1].arguments["handled"], true);
  EXPECT_EQ(offered[2].arguments["options"],
            (Value{{uikit::UIApplicationOpenURLOptionsSourceApplicationKey, "com.apple.mobilesafari"}}));
  // A universal link goes to the linking module's user-activity route.
  EXPECT_TRUE(device.continueUserActivity(webActivity("https://quorvi.com/track/9")));
  // Here the raw https URL is delivered; it is not sent through the dynamic-link resolver.
  EXPECT_EQ(linkedURLs.back(), "https://quorvi.com/track/9");
}

TEST_F(ScenesAndLinksTest, WithoutScenesALinkBeforeTheBundleListensReachesItsFirstListenerOnce) {
  struct Case {
    const char* name;
    simulator::LaunchRequest launch;
    std::vector<std::string> beforeListening;  // opened after the launch, before the bundle listens
    std::string delivered;
    bool replacedLogged;
  };
  // replacedLogged is true only where a newer URL arrives before anyone listens, and that newer
  // URL is the one delivered.
  const std::vector<Case> cases = {
      {"a custom-scheme URL", opened(url("quorvimusic://app/album/1")), {}, "quorvimusic://app/album/1", false},
      {"a universal link", opened(std::nullopt, webActivity("https://quorvi.com/track/9")), {},
       "https://quorvi.com/track/9", false},
      {"a newer link replaces it", opened(url("quorvimusic://app/album/1")), {"quorvimusic://app/album/2"},
       "quorvimusic://app/album/2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(launch("12.4", c.launch), 0);
    for (const auto& link : c.beforeListening) EXPECT_TRUE(device.openURL(url(link)));
    runUntilIdle();
    // Nothing reaches the bundle while it has no listener.
    EXPECT_TRUE(urlEvents().empty());
    listenForLinks();
    EXPECT_EQ(urlEvents(), std::vector<std::string>{c.delivered});
    EXPECT_EQ(logs->contains("replaced by a newer one: quorvimusic://app/album/1"), c.replacedLogged);
    // A second listener and a link while listened to: each link reaches the bundle once.
    listenForLinks();
    EXPECT_TRUE(device.openURL(url("quorvimusic://app/warm")));
    runUntilIdle();
    // The second listener gets no repeat of the held link, and the warm URL arrives once.
    EXPECT_EQ(urlEvents(), (std::vector<std::string>{c.delivered, "quorvimusic://app/warm"}));
    // Engines and logs are cleared too, so the next case counts only its own events and log lines.
    runtime::NavigationHost::reset();
    runUntilIdle();
    resetProcess();
    engines.clear();
    logs->clear();
  }
}

TEST_F(ScenesAndLinksTest, ForegroundNotificationsShowBadgeSoundAndAlert) {
  for (auto os : {"17.0", "12.4"}) {
    SCOPED_TRACE(os);
    runtime::NavigationHost::reset();
    runUntilIdle();
    resetProcess();
    ASSERT_EQ(launch(os), 0);
    for (auto id : {"new-release", "download-done"}) {
      usernotifications::UNNotification notification{{id, {"Title", "Body"}}, 0};
      // 7 is badge (1), sound (2) and alert (4) together in the presentation options, on both OS
      // versions and for both identifiers.
      EXPECT_EQ(device.deliverForegroundNotification(notification), 7ul);
    }
  }
}

TEST_F(ScenesAndLinksTest, TheLegacyCarContentTreeHasOneExplanatoryItemPerLevel) {
  ASSERT_EQ(launch("12.4"), 0);
  auto dataSource = mediaplayer::MPPlayableContentManager::sharedContentManager().dataSource();
  ASSERT_TRUE(dataSource);
  struct Case {
    mediaplayer::NSIndexPath path;
    std::string identifier;
  };
  // Each identifier is the path's second index: {0,0} gives "0", {0,1} gives "1" and {2,5,8} gives
  // "5". A one-element path has no second index and gives 9223372036854775807, the largest signed
  // 64-bit value.
  const std::vector<Case> cases = {
      {{0}, "9223372036854775807"},
      {{0, 0}, "0"},
      {{0, 1}, "1"},
      {{2, 5, 8}, "5"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(dataSource->numberOfChildItemsAtIndexPath(c.path), 1);
    auto item = dataSource->contentItemAtIndexPath(c.path);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->identifier(), c.identifier);
    // Every level reports one child, yet that child is neither playable nor a container, so
    // browsing stops there.
    EXPECT_EQ(item->title(), "CarPlay is available starting from iOS 13");
    EXPECT_FALSE(item->isPlayable());
    EXPECT_FALSE(item->isContainer());
  }
}

TEST_F(ScenesAndLinksTest, TheCarInterfaceReachesTheCarPlayBridgeOnBothRoutes) {
  std::vector<std::string> bridgeCalls;
  std::shared_ptr<carplay::CPWindow> connectedWindow;
  // The launch fills the hooks with the bridge's operations; these stand in for them.
  ASSERT_EQ(launch("17.0"), 0);
  // Set after launch, these overwrite what the launch installed. From here on, every call to the
  // hooks is recorded here.
  HandOffHooks::shared().carPlayConnect = [&](const std::shared_ptr<carplay::CPInterfaceController>& controller,
                                              const std::shared_ptr<carplay::CPWindow>& window) {
    // A null controller is recorded differently, so a connect that drops the controller would fail
    // the sequence check.
    bridgeCalls.push_back(controller ? "connect" : "connect without controller");
    connectedWindow = window;
  };
  HandOffHooks::shared().carPlayDisconnect = [&] { bridgeCalls.push_back("disconnect"); };

  device.connectCarPlay();
  auto scene = device.carPlayScene();
  ASSERT_TRUE(scene);
  EXPECT_TRUE(std::dynamic_pointer_cast<CarPlayDelegate>(scene->delegate()));
  EXPECT_EQ(scene->session()->configuration()->name(), "CarPlay");
  EXPECT_EQ(connectedWindow, scene->carWindow());
  device.disconnectCarPlay();
  device.connectCarPlay();
  device.disconnectCarPlay();
  // Two full cycles, each connect followed by its own disconnect.
  EXPECT_EQ(bridgeCalls, (std::vector<std::string>{"connect", "disconnect", "connect", "disconnect"}));

  // The phone scene's delegate answers the same requests.
  auto carScene = std::make_shared<carplay::CPTemplateApplicationScene>(
      std::make_shared<uikit::UISceneSession>(carplay::CPTemplateApplicationSceneSessionRoleApplication, "x"),
      std::make_shared<carplay::CPInterfaceController>(), std::make_shared<carplay::CPWindow>());
  // A delegate made directly and attached to no scene still forwards to the hooks. That adds a
  // connect and a disconnect: 4 + 2 = 6.
  SceneDelegate phoneDelegate;
  phoneDelegate.templateApplicationSceneDidConnectInterfaceController(carScene, carScene->interfaceController());
  EXPECT_EQ(connectedWindow, carScene->carWindow());
  phoneDelegate.templateApplicationSceneDidDisconnectInterfaceController(carScene, carScene->interfaceController());
  EXPECT_EQ(bridgeCalls.size(), 6u);

  runtime::NavigationHost::reset();
  runUntilIdle();
  resetProcess();
  bridgeCalls.clear();
  ASSERT_EQ(launch("12.4"), 0);
  HandOffHooks::shared().carPlayConnect = [&](const std::shared_ptr<carplay::CPInterfaceController>&,
                                              const std::shared_ptr<carplay::CPWindow>& window) {
    bridgeCalls.push_back("connect");
    connectedWindow = window;
  };
  HandOffHooks::shared().carPlayDisconnect = [&] { bridgeCalls.push_back("disconnect"); };
  device.connectCarPlay();
  // On 12.4 no CarPlay scene exists, yet the hook is still called with a car window.
  EXPECT_EQ(device.carPlayScene(), nullptr);
  ASSERT_TRUE(connectedWindow);
  device.disconnectCarPlay();
  EXPECT_EQ(bridgeCalls, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST_F(ScenesAndLinksTest, BackgroundSessionsAndIntentsGoToTheirReceivers) {
  std::vector<std::string> received;
  int handlerCalls = 0;
  ASSERT_EQ(launch("17.0"), 0);
  // No receivers yet: the wake-up is dropped and no handler for Siri.
  device.handleEventsForBackgroundURLSession("com.quorvi.chunked.1", [&] { ++handlerCalls; });
  EXPECT_EQ(appDelegate()->applicationHandlerForIntent(nullptr, nullptr), nullptr);

  HandOffHooks::shared().fileSystemBackgroundSession = [&](const std::string& id, std::function<void()> handler) {
    received.push_back("fs " + id);
    handler();
  };
  HandOffHooks::shared().chunkedDownloadBackgroundSession = [&](const std::string& id, std::function<void()> handler) {
    received.push_back("chunked " + id);
    handler();
  };
  device.handleEventsForBackgroundURLSession("com.quorvi.chunked.2", [&] { ++handlerCalls; });
  // The same identifier reaches both receivers, file system first, whatever its prefix says.
  EXPECT_EQ(received, (std::vector<std::string>{"fs com.quorvi.chunked.2", "chunked com.quorvi.chunked.2"}));
  // The same handler reached both, and the system's handler ran once: the second call is only logged.
  EXPECT_EQ(handlerCalls, 1);
  // The log line appears exactly once, for the second receiver's call.
  EXPECT_EQ(logs->count("background session com.quorvi.chunked.2 was called again; ignored"), 1u);
}

}  // namespace
