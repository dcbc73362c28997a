// The module frame: connection, listening, the template stack, list limits,
// Now Playing observation, the delegates and the pending completions.
#include <gmock/gmock.h>

#include "media/tests/RNCarPlayFixture.h"
#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPSearchTemplate.h"
#include "platform/carplay/CPTabBarTemplate.h"
#include "platform/uikit/UIView.h"

namespace {

using namespace carplay_testing;
using carplay::CPListItem;
using carplay::CPListTemplate;
using ::testing::ElementsAre;

// Drives the module through the recording harness alone: exported calls go in, and the events that
// reach listeners come out.
class RNCarPlayFrameTest : public CarPlayFixture {
 protected:
  // A list whose title is its id; with no sections given, it is empty.
  void createList(const std::string& id, Value sections = Value::array()) {
    call("createTemplate", Value::array({id, Value{{"type", "list"}, {"title", id}, {"sections", sections}}}));
  }
};

TEST_F(RNCarPlayFrameTest, ACarConnectedBeforeTheRuntimeIsReportedOnceTheBundleAsks) {
  // Stops the runtime so the car connects while no bundle is running.
  harness->bridge->invalidate();
  runUntilIdle();
  // Scripts the next car's window as width 1024, height 600 and scale 3.
  carplay::CPWindow::setNextCar({1024, 600, 3});
  connectCar();  // no running runtime: nothing to send
  // The store's connected flag is class-wide and is reset only by resetCar, so it survives the new
  // runtime.
  startRuntime();
  EXPECT_TRUE(RNCPStore::sharedManager().isConnected());

  call("checkForConnection");  // nobody listens yet
  EXPECT_TRUE(events("didConnect").empty());
  listen("didConnect");
  call("checkForConnection");
  // Sent only now that a listener exists; the sizes arrive as doubles.
  EXPECT_THAT(events("didConnect"), ElementsAre(Value{{"width", 1024.0}, {"height", 600.0}, {"scale", 3.0}}));

  onMain([] { RNCarPlay::disconnect(); });
  call("checkForConnection");  // not connected: nothing more
  EXPECT_EQ(events("didConnect").size(), 1u);
}

TEST_F(RNCarPlayFrameTest, ConnectionEventsSkipTheListenerTestAndTemplateEventsDoNot) {
  // The module sends the connection events even when the bundle does not listen
  // (the runtime's emitter then drops them, saying so); template events it keeps back.
  connectCar();
  EXPECT_TRUE(logs->contains("Sending `didConnect` with no listeners registered."));
  createList("a");
  call("setRootTemplate", Value::array({"a", false}));
  // Template transitions are not even attempted without a listener, so the emitter never logs
  // them.
  EXPECT_FALSE(logs->contains("Sending `willAppear`"));
  EXPECT_FALSE(logs->contains("Sending `didAppear`"));
  onMain([] { RNCarPlay::disconnect(); });
  EXPECT_TRUE(logs->contains("Sending `didDisconnect` with no listeners registered."));

  listen("didConnect");
  connectCar();
  // With a listener, the second connection reaches the bundle with the default 800x480 window at
  // scale 2.
  EXPECT_THAT(events("didConnect"), ElementsAre(Value{{"width", 800.0}, {"height", 480.0}, {"scale", 2.0}}));
}

TEST_F(RNCarPlayFrameTest, DisconnectEmptiesTheCarWindowAndKeepsTheStore) {
  listen("didDisconnect");
  connectCar();
  createList("a");
  // Two views for disconnect to clear.
  window->addSubview(std::make_shared<uikit::UIView>());
  window->addSubview(std::make_shared<uikit::UIView>());
  onMain([] { RNCarPlay::disconnect(); });
  EXPECT_TRUE(window->subviews().empty());
  // The disconnect event carries an empty object.
  EXPECT_THAT(events("didDisconnect"), ElementsAre(Value::object()));
  EXPECT_FALSE(RNCPStore::sharedManager().isConnected());

  // After disconnect, the controller is still held and "a" is still stored, so setting the root
  // works and nothing fails.
  call("setRootTemplate", Value::array({"a", true}));
  EXPECT_EQ(controller->rootTemplate(), stored("a"));
  EXPECT_FALSE(logs->contains("Failed to find template"));
}

TEST_F(RNCarPlayFrameTest, SetRootWithAnUnknownIdStillInstallsTheDelegate) {
  connectCar();
  createList("a");
  // The lookup fails and no root is set, yet the shared instance still becomes the controller's
  // delegate.
  call("setRootTemplate", Value::array({"nope", true}));
  EXPECT_TRUE(logs->contains("Failed to find template nope"));
  EXPECT_EQ(controller->rootTemplate(), nullptr);
  EXPECT_EQ(controller->delegate(), std::static_pointer_cast<carplay::CPInterfaceControllerDelegate>(RNCarPlay::sharedInstance()));
  // The other stack methods that take an id log the same failure.
  for (const char* method : {"pushTemplate", "popToTemplate", "presentTemplate"}) {
    logs->clear();
    call(method, Value::array({"missing", false}));
    EXPECT_TRUE(logs->contains("Failed to find template missing")) << method;
  }
}

TEST_F(RNCarPlayFrameTest, TheStackMovesAndEveryTransitionIsHeardWithItsTemplate) {
  for (auto event : {"willAppear", "didAppear", "willDisappear", "didDisappear"}) listen(event);
  connectCar();
  createList("root");
  createList("child");
  // An alert, so that presentTemplate has a modal template to show.
  call("createTemplate", Value::array({"alert", Value{{"type", "alert"}, {"titleVariants", {"Sure?"}}}}));
  call("setRootTemplate", Value::array({"root", false}));
  call("pushTemplate", Value::array({"child", true}));
  EXPECT_THAT(controller->templates(), ElementsAre(stored("root"), stored("child")));
  call("presentTemplate", Value::array({"alert", true}));
  EXPECT_EQ(controller->presentedTemplate(), stored("alert"));
  call("dismissTemplate", Value::array({false}));
  call("popToRootTemplate", Value::array({true}));
  EXPECT_THAT(controller->templates(), ElementsAre(stored("root")));

  // Maps each event body to its templateId plus "+" when animated and "-" when not.
  auto ids = [&](const char* name) {
    std::vector<std::string> out;
    for (auto& body : events(name)) out.push_back(body["templateId"].get<std::string>() + (body["animated"].get<bool>() ? "+" : "-"));
    return out;
  };
  // Traced: setRoot(root, false) gives root-, push(child, true) gives child+, present(alert, true)
  // gives alert+, dismiss(false) shows child again as child-, and popToRoot(true) gives root+.
  EXPECT_THAT(ids("willAppear"), ElementsAre("root-", "child+", "alert+", "child-", "root+"));
  // Traced: pushing child hides root+, presenting alert hides child+, the unanimated dismiss hides
  // alert-, and popToRoot hides child+.
  EXPECT_THAT(ids("didDisappear"), ElementsAre("root+", "child+", "alert-", "child+"));
}

TEST_F(RNCarPlayFrameTest, FailedTransitionsAreLoggedFrom14OnOnly) {
  struct Case {
    const char* version;
    bool logs;
  };
  // Each case connects a fresh controller and re-creates "a" and "b" under the same ids.
  for (auto c : {Case{"17", true}, Case{"14", true}, Case{"13.7", false}}) {
    SCOPED_TRACE(c.version);
    foundation::NSProcessInfo::setOperatingSystemVersion(c.version);
    connectCar();
    createList("a");
    createList("b");
    logs->clear();
    call("setRootTemplate", Value::array({"a", false}));
    call("pushTemplate", Value::array({"a", false}));  // already shown: the car refuses
    call("popTemplate", Value::array({false}));        // the root: refused
    call("presentTemplate", Value::array({"b", false}));  // a list is not modal
    // Makes the controller's next call fail with this error, so popToRoot fails even though "a" is
    // already the root.
    controller->failNextCall(foundation::NSError::make("CPErrorDomain", 7, "scripted"));
    call("popToRootTemplate", Value::array({false}));
    EXPECT_EQ(logs->contains("error - pushTemplate "), c.logs);
    EXPECT_EQ(logs->contains("error - popTemplate "), c.logs);
    EXPECT_EQ(logs->contains("error - presentTemplate "), c.logs);
    EXPECT_EQ(logs->contains("error - popToRootTemplate ") && logs->contains("scripted"), c.logs);
    // A refused root change never logs in any case.
    EXPECT_FALSE(logs->contains("error - setRootTemplate"));
    // None of the refused or failed calls changed the stack.
    EXPECT_THAT(controller->templates(), ElementsAre(stored("a")));
  }
}

TEST_F(RNCarPlayFrameTest, ListLimitsNeedAKnownTemplateAndSystem14) {
  carplay::CPListTemplate::setMaximumCounts(24, 6);
  createList("one");
  createList("two");
  // The limits are class-wide, so every known list reports the same 24 and 6.
  for (const char* id : {"one", "two"}) {
    auto items = callPromise("getMaximumListItemCount", Value::array({id}));
    ASSERT_TRUE(items && items->fulfilled);
    EXPECT_EQ(items->value, 24);
    auto sections = callPromise("getMaximumListSectionCount", Value::array({id}));
    ASSERT_TRUE(sections && sections->fulfilled);
    EXPECT_EQ(sections->value, 6);
  }
  // An unknown id rejects with a code and message but no NSError.
  auto unknown = callPromise("getMaximumListItemCount", Value::array({"zzz"}));
  ASSERT_TRUE(unknown && !unknown->fulfilled);
  EXPECT_EQ(unknown->rejection.code, "template_not_found");
  EXPECT_EQ(unknown->rejection.message, "Template not found in store");
  EXPECT_FALSE(unknown->rejection.error);
  EXPECT_TRUE(logs->contains("Failed to find template zzz"));

  // Below 14, a known template is rejected as well.
  foundation::NSProcessInfo::setOperatingSystemVersion("13");
  for (const char* method : {"getMaximumListItemCount", "getMaximumListSectionCount"}) {
    auto old = callPromise(method, Value::array({"one"}));
    ASSERT_TRUE(old && !old->fulfilled) << method;
    EXPECT_EQ(old->rejection.code, "not_supported");
  }
}

TEST_F(RNCarPlayFrameTest, NowPlayingObservationSwitchesOnceEachWay) {
  listen("upNextButtonPressed");
  auto shared = carplay::CPNowPlayingTemplate::sharedTemplate();
  // Turning it off while it is off leaves no observer.
  call("enableNowPlaying", Value::array({false}));
  EXPECT_EQ(shared->observerCount(), 0u);
  call("enableNowPlaying", Value::array({true}));
  call("enableNowPlaying", Value::array({true}));
  // Turning it on twice registers a single observer.
  EXPECT_EQ(shared->observerCount(), 1u);
  EXPECT_TRUE(RNCarPlay::sharedInstance()->isNowPlayingActive());

  call("createTemplate", Value::array({"np", Value{{"type", "nowplaying"}, {"upNextButtonEnabled", true}}}));
  // The tap reaches the bundle tagged with the id of the nowplaying template created just above.
  onMain([&] { shared->tapUpNextButton(); });
  EXPECT_THAT(events("upNextButtonPressed"), ElementsAre(Value{{"templateId", "np"}}));

  call("enableNowPlaying", Value::array({false}));
  EXPECT_EQ(shared->observerCount(), 0u);
  // With no observer, a tap sends nothing further.
  onMain([&] { shared->tapUpNextButton(); });
  EXPECT_EQ(events("upNextButtonPressed").size(), 1u);

  foundation::NSProcessInfo::setOperatingSystemVersion("13");
  call("enableNowPlaying", Value::array({true}));
  // Below 14, turning it on adds no observer.
  EXPECT_EQ(shared->observerCount(), 0u);
}

TEST_F(RNCarPlayFrameTest, OnlyTheLatestSearchCompletionIsAnswered) {
  listen("updatedSearchText");
  call("createTemplate", Value::array({"search", Value{{"type", "search"}}}));
  auto search = storedAs<carplay::CPSearchTemplate>("search");
  ASSERT_TRUE(search);
  std::vector<std::vector<std::string>> first, second;
  auto record = [](std::vector<std::vector<std::string>>& into) {
    return [&into](carplay::CPSearchTemplateDelegate::Results results) {
      std::vector<std::string> texts;
      for (auto& item : results) texts.push_back(item->text().value_or("?") + "#" + std::to_string(item->userInfo()["index"].get<int>()));
      into.push_back(texts);
    };
  };
  // Two updates arrive before any answer; each sends its own event.
  onMain([&] {
    search->delegate()->searchTemplateUpdatedSearchTextCompletionHandler(search, "qu", record(first));
    search->delegate()->searchTemplateUpdatedSearchTextCompletionHandler(search, "quo", record(second));
  });
  EXPECT_THAT(events("updatedSearchText"),
              ElementsAre(Value{{"searchText", "qu"}, {"templateId", "search"}},
                          Value{{"searchText", "quo"}, {"templateId", "search"}}));
  // A result with "rowItems" stays a plain item here.
  call("reactToUpdatedSearchText",
       Value::array({Value::array({Value{{"text", "Quiet"}}, Value{{"text", "Row"}, {"rowItems", {Value{{"imgUrl", "x"}}}}}})}));
  // No completion is pending any more, so "late" reaches no handler.
  call("reactToUpdatedSearchText", Value::array({Value::array({Value{{"text", "late"}}})}));
  // The first completion was replaced by the second and is never called.
  EXPECT_TRUE(first.empty());
  // Results carry their position in userInfo "index": 0 and 1.
  EXPECT_THAT(second, ElementsAre(ElementsAre("Quiet#0", "Row#1")));
  EXPECT_FALSE(RNCarPlay::sharedInstance()->hasPendingSearchResult());
}

TEST_F(RNCarPlayFrameTest, SelectionsWaitForTheBundlesAnswerWhateverItsStatus) {
  for (auto event : {"didSelectListItem", "selectedResult", "didSelectTemplate"}) listen(event);
  createList("list", Value::array({Value{{"items", {Value{{"text", "a"}}, Value{{"text", "b"}}}}}}));
  call("createTemplate", Value::array({"search", Value{{"type", "search"}}}));
  // The tab bar resolves children by id; "ghost" is not in the store.
  call("createTemplate", Value::array({"tabs", Value{{"type", "tabbar"}, {"templates", {Value{{"id", "list"}}, Value{{"id", "ghost"}}, Value{{"id", "search"}}}}}}));
  auto list = storedAs<CPListTemplate>("list");
  auto tabs = storedAs<carplay::CPTabBarTemplate>("tabs");
  ASSERT_TRUE(list && tabs);
  EXPECT_THAT(tabs->templates(), ElementsAre(stored("list"), stored("search")));  // the missing child is skipped

  int completed = 0;
  // The second item, "b", which carries index 1.
  auto item = std::dynamic_pointer_cast<CPListItem>(list->sections()[0]->items()[1]);
  onMain([&] { list->delegate()->listTemplateDidSelectListItemCompletionHandler(list, item, [&] { ++completed; }); });
  EXPECT_THAT(events("didSelectListItem"), ElementsAre(Value{{"index", 1}, {"templateId", "list"}}));
  // The completion waits for the bundle's answer.
  EXPECT_EQ(completed, 0);
  call("reactToSelectedResult", Value::array({false}));
  EXPECT_EQ(completed, 1);
  // Nothing is pending now, so a second answer completes nothing; the true or false argument does
  // not matter.
  call("reactToSelectedResult", Value::array({true}));
  EXPECT_EQ(completed, 1);

  // A result without an "index" and a template without an id leave those keys out.
  auto bare = std::make_shared<CPListItem>("x", std::nullopt, nullptr);
  auto search = storedAs<carplay::CPSearchTemplate>("search");
  onMain([&] { search->delegate()->searchTemplateSelectedResultCompletionHandler(search, bare, [&] { ++completed; }); });
  // The search template's id is the only key in the event.
  EXPECT_THAT(events("selectedResult"), ElementsAre(Value{{"templateId", "search"}}));
  call("reactToSelectedResult", Value::array({true}));
  EXPECT_EQ(completed, 2);

  onMain([&] { tabs->delegate()->tabBarTemplateDidSelectTemplate(tabs, stored("search")); });
  // A fresh CPTemplate has no templateId, so the event carries only the tab bar's id.
  onMain([&] { tabs->delegate()->tabBarTemplateDidSelectTemplate(tabs, std::make_shared<carplay::CPTemplate>()); });
  EXPECT_THAT(events("didSelectTemplate"), ElementsAre(Value{{"selectedTemplateId", "search"}, {"templateId", "tabs"}},
                                                       Value{{"templateId", "tabs"}}));
}

TEST_F(RNCarPlayFrameTest, AReloadAttachesTheSameInstanceWithNoListenersLeft) {
  // The module instance before the reload, compared after it.
  auto before = harness->bridge->moduleForName(kModule);
  listen("didConnect");
  int answered = 0;
  call("createTemplate", Value::array({"search", Value{{"type", "search"}}}));
  auto search = storedAs<carplay::CPSearchTemplate>("search");
  onMain([&] {
    search->delegate()->searchTemplateUpdatedSearchTextCompletionHandler(
        search, "a", [&](carplay::CPSearchTemplateDelegate::Results results) { answered += 1 + int(results.size()); });
  });
  // The reload comes while the search completion above is still waiting for an answer.
  harness->bridge->reload();
  runUntilIdle();
  // answered adds 1 plus the result count, so 1 means the completion ran with no results.
  EXPECT_EQ(answered, 1);  // the old bundle can no longer answer: the car gets no results
  EXPECT_EQ(harness->bridge->moduleForName(kModule), before);
  // The reload drops every listener, including didConnect.
  EXPECT_FALSE(RNCarPlay::sharedInstance()->hasListeners());
  EXPECT_TRUE(RNCarPlay::sharedInstance()->isAttachedToRunningRuntime());
  connectCar();
  // No listener yet, so this connection sends nothing to the new bundle.
  EXPECT_EQ(harness->engine().events.size(), 0u);  // the new bundle does not listen yet
  listen("didConnect");
  call("checkForConnection");
  EXPECT_EQ(harness->engine().events.size(), 1u);
  // The store keeps its templates across the reload.
  EXPECT_EQ(RNCPStore::sharedManager().findTemplateById("search"), search);
}

}  // namespace
