// The driver reaches the application only through the templates' handlers and
// delegates, on what the car shows, and names what is missing.
#include "platform/carplay/CarDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPGridTemplate.h"
#include "platform/carplay/CPMapTemplate.h"
#include "platform/carplay/CPNowPlayingTemplate.h"
#include "platform/carplay/CPPointOfInterestTemplate.h"
#include "platform/carplay/CPSearchTemplate.h"
#include "platform/carplay/CPTabBarTemplate.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using namespace carplay;
using foundation::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Hears everything the car tells the application, as one line per call.
class Recorder : public CPListTemplateDelegate,
                 public CPSearchTemplateDelegate,
                 public CPTabBarTemplateDelegate,
                 public CPMapTemplateDelegate,
                 public CPPointOfInterestTemplateDelegate {
 public:
  // Records the selection as "list " plus the item's text and keeps the completion uncalled, so
  // the driver counts it as pending until a test calls or drops it.
  void listTemplateDidSelectListItemCompletionHandler(const std::shared_ptr<CPListTemplate>&,
                                                      const std::shared_ptr<CPListItem>& item,
                                                      std::function<void()> completion) override {
    heard.push_back("list " + item->text().value_or(""));
    listCompletion = std::move(completion);  // a later one replaces (and drops) it
  }
  // Keeps the search completion for the test to answer with results; the driver reports how many
  // results came back through the completion it passed to search.
  void searchTemplateUpdatedSearchTextCompletionHandler(const std::shared_ptr<CPSearchTemplate>&, const std::string& text,
                                                        std::function<void(Results)> completion) override {
    heard.push_back("search " + text);
    searchCompletion = std::move(completion);
  }
  // Uses the same slot as list selections, so the search test finishes a picked result by calling
  // listCompletion.
  void searchTemplateSelectedResultCompletionHandler(const std::shared_ptr<CPSearchTemplate>&,
                                                     const std::shared_ptr<CPListItem>& item,
                                                     std::function<void()> completion) override {
    heard.push_back("result " + item->text().value_or(""));
    listCompletion = std::move(completion);
  }
  void searchTemplateSearchButtonPressed(const std::shared_ptr<CPSearchTemplate>&) override { heard.push_back("search button"); }
  void tabBarTemplateDidSelectTemplate(const std::shared_ptr<CPTabBarTemplate>&,
                                       const std::shared_ptr<CPTemplate>& t) override {
    // The tab is named by its templateId from withId, or "?" when it has none; the button test
    // expects "tab grid".
    heard.push_back("tab " + templateIdOf(t).value_or("?"));
  }
  void mapTemplateSelectedPreviewForTripUsingRouteChoice(const Map&, const std::shared_ptr<CPTrip>& trip,
                                                         const std::shared_ptr<CPRouteChoice>& choice) override {
    // Names the trip by its userInfo "id" and the choice by its first summary variant, so the map
    // test's trip "home" with choices "fast" and "calm" is heard as "preview home calm".
    heard.push_back("preview " + trip->userInfo()["id"].get<std::string>() + " " + choice->summaryVariants().at(0));
  }
  void mapTemplateStartedTripUsingRouteChoice(const Map&, const std::shared_ptr<CPTrip>& trip,
                                              const std::shared_ptr<CPRouteChoice>& choice) override {
    heard.push_back("start " + trip->userInfo()["id"].get<std::string>() + " " + choice->summaryVariants().at(0));
  }
  void mapTemplateDidCancelNavigation(const Map&) override { heard.push_back("cancel"); }
  void mapTemplateWillDismissNavigationAlertDismissalContext(const Map&, const std::shared_ptr<CPNavigationAlert>&,
                                                             CPNavigationAlertDismissalContext c) override {
    // The dismissal context is written as its number; in the map test, pressing the navigation
    // alert's primary action is heard as context 1.
    heard.push_back("will dismiss alert " + std::to_string(static_cast<unsigned long>(c)));
  }
  void mapTemplatePanBeganWithDirection(const Map&, CPPanDirection d) override {
    // One driver->map("pan") call is heard twice, first here and then in
    // mapTemplatePanWithDirection; direction "left" shows as 1 in both.
    heard.push_back("pan began " + std::to_string(static_cast<long>(d)));
  }
  void mapTemplatePanWithDirection(const Map&, CPPanDirection d) override {
    heard.push_back("pan " + std::to_string(static_cast<long>(d)));
  }
  void mapTemplateDidUpdatePanGestureWithTranslationVelocity(const Map&, coregraphics::CGPoint t,
                                                             coregraphics::CGPoint v) override {
    // Coordinates are cut to whole numbers, so translation (3, -4) with velocity (5, 6) reads
    // "gesture 3,-4 5,6".
    heard.push_back("gesture " + std::to_string(int(t.x)) + "," + std::to_string(int(t.y)) + " " +
                    std::to_string(int(v.x)) + "," + std::to_string(int(v.y)));
  }
  void pointOfInterestTemplateDidSelectPointOfInterest(const std::shared_ptr<CPPointOfInterestTemplate>&,
                                                       const std::shared_ptr<CPPointOfInterest>& p) override {
    heard.push_back("poi " + p->title().value_or(""));
  }

  // Every callback appends here in call order, and the tests compare the whole sequence with
  // ElementsAre.
  std::vector<std::string> heard;
  // Holds at most one completion; assigning a new one or nullptr releases the old, which the
  // driver then stops listing as pending.
  std::function<void()> listCompletion;
  std::function<void(Results)> searchCompletion;
};

// A 4 × 4 RGBA bitmap with 16 bytes per row, every byte 255, wrapped at scale 2, so the driver
// describes it as 2 × 2 points.
std::shared_ptr<uikit::UIImage> tile() {
  auto pixels = std::make_shared<coregraphics::CGDataProvider::Bytes>(4 * 4 * 4, 255);
  return uikit::UIImage::imageWithCGImage(
      coregraphics::CGImage::create(4, 4, 16, coregraphics::CGImagePixelFormat::RGBA, pixels), 2);
}

// The driver reads "templateId" from userInfo to name templates in pending completions and in
// failure messages such as CPListTemplate "songs".
template <class T>
std::shared_ptr<T> withId(std::shared_ptr<T> t, const std::string& id) {
  t->setUserInfo(Value{{"templateId", id}});
  return t;
}

class CarDriverTest : public quorvi_testing::TestEnvironment {
 protected:
  // Every test starts from the same list: section 0, headed "A", holds "One" and then the image
  // row; section 1 holds only "Two".
  CarDriverTest() {
    recorder = std::make_shared<Recorder>();
    controller = std::make_shared<CPInterfaceController>();
    driver = std::make_unique<CarDriver>(controller);
    // A list item with only text: no detail text and no image.
    auto plain = [](const char* text) { return std::make_shared<CPListItem>(text, std::nullopt, nullptr); };
    // Twelve copies of one tile; the driver describes all twelve but reports only eight as shown,
    // and selecting tile 8 fails.
    row = std::make_shared<CPListImageRowItem>("Row", std::vector<std::shared_ptr<uikit::UIImage>>(12, tile()));
    // The handler records the tile index and calls done at once, so selectRowItem reports
    // Completed before it returns.
    row->setListImageRowHandler([this](const std::shared_ptr<CPListImageRowItem>&, long index, std::function<void()> done) {
      recorder->heard.push_back("tile " + std::to_string(index));
      done();
    });
    list = withId(std::make_shared<CPListTemplate>(
                      "Songs", CPListSections{std::make_shared<CPListSection>(
                                                  std::vector<std::shared_ptr<CPListTemplateItem>>{plain("One"), row},
                                                  "A", std::nullopt),
                                              std::make_shared<CPListSection>(
                                                  std::vector<std::shared_ptr<CPListTemplateItem>>{plain("Two")},
                                                  std::nullopt, std::nullopt)}),
                  "songs");
    // List selections reach the recorder only through this delegate; the image row reports through
    // its own handler instead.
    list->setDelegate(recorder);
  }
  void show(const std::shared_ptr<CPTemplate>& root) {
    // Installs the root without animation, then lets queued work run so the driver acts on the
    // template the car is showing.
    controller->setRootTemplateAnimatedCompletion(root, false, nullptr);
    runUntilIdle();
  }
  // Returns the CarDriverError message, or "no failure" when act returns normally; any other
  // exception escapes and fails the test.
  std::string failure(const std::function<void()>& act) {
    try {
      act();
    } catch (const CarDriverError& e) {
      return e.what();
    }
    return "no failure";
  }

  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<CPInterfaceController> controller;
  std::unique_ptr<CarDriver> driver;
  std::shared_ptr<CPListImageRowItem> row;
  std::shared_ptr<CPListTemplate> list;
};

// Checks that each selection leaves one pending completion, that a newer selection drops the older
// one, and that only the first call of a completion counts.
TEST_F(CarDriverTest, SelectionsReachTheDelegateAndReportTheirCompletion) {
  show(list);
  std::vector<CarDriver::Outcome> outcomes;
  auto record = [&outcomes](CarDriver::Outcome o) { outcomes.push_back(o); };
  // Section 1, item 0 is "Two", so the recorder hears "list Two" first.
  driver->selectListItem(1, 0, record);
  ASSERT_EQ(driver->pendingCompletions().size(), 1u);
  EXPECT_EQ(driver->pendingCompletions()[0].kind, "listItem");
  EXPECT_EQ(driver->pendingCompletions()[0].templateId, "songs");
  // A second selection replaces the first completion, which is dropped uncalled.
  driver->selectListItem(0, 0, record);
  // Replacing the first completion reports Dropped to its callback at once, before the new one is
  // answered.
  EXPECT_THAT(outcomes, ElementsAre(CarDriver::Outcome::Dropped));
  recorder->listCompletion();
  // Calling the same completion twice still records only one Completed outcome.
  recorder->listCompletion();  // a second call is not a second answer
  EXPECT_THAT(outcomes, ElementsAre(CarDriver::Outcome::Dropped, CarDriver::Outcome::Completed));
  EXPECT_TRUE(driver->pendingCompletions().empty());

  // Section 0, item 1 is the image row; tile 7 is inside the eight shown, and because the handler
  // calls done at once, Completed is recorded without further steps.
  driver->selectRowItem(0, 1, 7, record);
  EXPECT_THAT(recorder->heard, ElementsAre("list Two", "list One", "tile 7"));
  EXPECT_EQ(outcomes.back(), CarDriver::Outcome::Completed);
}

TEST_F(CarDriverTest, AMissingTargetFailsNamingItAndRunsNothing) {
  // With no root set, the first check fails before any index is looked at.
  EXPECT_EQ(failure([&] { driver->selectListItem(0, 0, nullptr); }), "the car shows no template");
  show(list);
  struct Case {
    std::function<void()> act;
    const char* message;
  };
  // Messages are matched as substrings; counts are what the car shows, so the list has 2 sections,
  // section 1 has 1 item, and the image row has 8 tiles.
  const std::vector<Case> cases = {
      {[&] { driver->selectListItem(2, 0, nullptr); }, "section: 2 is not there (2 are shown)"},
      {[&] { driver->selectListItem(1, 1, nullptr); }, "section 1 of CPListTemplate \"songs\" has no item: 1 is not there (1 is shown)"},
      {[&] { driver->selectListItem(0, 1, nullptr); }, "item 1 of section 0 is an image row"},
      {[&] { driver->selectRowItem(0, 0, 0, nullptr); }, "item 0 of section 0 is no image row"},
      // Twelve tiles are kept; the car draws eight.
      {[&] { driver->selectRowItem(0, 1, 8, nullptr); }, "the image row shows no tile 8 (8 are shown)"},
      {[&] { driver->search("x", nullptr); }, "the car shows no search template but CPListTemplate \"songs\""},
      {[&] { driver->press("grid", 0); }, "grid: the car shows no grid but CPListTemplate \"songs\""},
      {[&] { driver->press("bar", 0); }, "bar button 0 is not there (0 are shown)"},
      {[&] { driver->press("back", nullptr); }, "back: the car shows no back button"},
      {[&] { driver->press("tab", 0); }, "tab: the car shows no tab bar"},
      {[&] { driver->press("bar", -1); }, "bar needs an index"},
      {[&] { driver->press("horn", 0); }, "there is no button kind \"horn\""},
      {[&] { driver->map("pan", Value{{"direction", 1}}); }, "map: the car shows no map template"},
  };
  // Each case must fail with its own message and leave nothing behind.
  for (auto& c : cases) EXPECT_THAT(failure(c.act), HasSubstr(c.message));
  // No failed call may reach the delegate or a handler, or leave a completion pending.
  EXPECT_TRUE(recorder->heard.empty());
  EXPECT_TRUE(driver->pendingCompletions().empty());
}

// Only the newest search text is answered; its completion sets the results the car shows, and a
// result is picked from among them.
TEST_F(CarDriverTest, SearchShowsTheLatestAnswerAndPicksFromIt) {
  auto search = withId(std::make_shared<CPSearchTemplate>(), "find");
  search->setDelegate(recorder);
  show(search);
  std::vector<std::optional<size_t>> answers;
  // The callback receives the number of results, or nullopt when its completion is replaced before
  // any answer comes.
  driver->search("de", [&answers](std::optional<size_t> n) { answers.push_back(n); });
  driver->search("demo", [&answers](std::optional<size_t> n) { answers.push_back(n); });
  EXPECT_THAT(answers, ElementsAre(std::nullopt));  // the first completion was replaced
  EXPECT_EQ(driver->describe(nullptr)["pendingCompletions"][0]["kind"], "searchText");
  // Answering the second search with two items makes the callback see 2; "Demo Song" is result 1.
  recorder->searchCompletion({std::make_shared<CPListItem>("Demo Tone", std::nullopt, nullptr),
                              std::make_shared<CPListItem>("Demo Song", std::nullopt, nullptr)});
  EXPECT_THAT(answers, ElementsAre(std::nullopt, std::optional<size_t>(2)));
  // The template keeps the last text searched, not the first.
  EXPECT_EQ(search->searchText(), "demo");
  // Only indices 0 and 1 exist among the 2 results.
  EXPECT_THAT(failure([&] { driver->selectSearchResult(2, nullptr); }), HasSubstr("no result: 2 is not there (2 are shown)"));
  bool completed = false;
  driver->selectSearchResult(1, [&completed](CarDriver::Outcome o) { completed = o == CarDriver::Outcome::Completed; });
  // Completes the selection of "Demo Song", which sets completed to true through the driver's
  // outcome callback.
  recorder->listCompletion();
  driver->press("searchbutton", nullptr);
  EXPECT_TRUE(completed);
  EXPECT_THAT(recorder->heard, ElementsAre("search de", "search demo", "result Demo Song", "search button"));
  auto screen = driver->describe(nullptr);
  EXPECT_EQ(screen["stack"][0]["results"][1]["text"], "Demo Song");
}

// Handlers run only on the template the car shows; the driver rejects disabled buttons, and the
// available kinds follow the shown template.
TEST_F(CarDriverTest, ButtonsRunTheirHandlersOnTheShownTemplate) {
  std::vector<std::string> pressed;
  auto bar = [&](const char* name, bool enabled) {
    auto b = std::make_shared<CPBarButton>(CPBarButtonType::Text, [&pressed, name](auto&) { pressed.push_back(name); });
    b->setEnabled(enabled);
    return b;
  };
  auto grid = withId(std::make_shared<CPGridTemplate>(
                         "Grid", std::vector<std::shared_ptr<CPGridButton>>{std::make_shared<CPGridButton>(
                                     std::vector<std::string>{"Mix"}, tile(), [&pressed](auto&) { pressed.push_back("grid"); })}),
                     "grid");
  // Bar buttons are numbered across leading then trailing buttons: "leading" is 0, "trailing" 1
  // and the disabled "off" 2.
  grid->setLeadingNavigationBarButtons({bar("leading", true)});
  grid->setTrailingNavigationBarButtons({bar("trailing", true), bar("off", false)});
  auto tabs = withId(std::make_shared<CPTabBarTemplate>(std::vector<std::shared_ptr<CPTemplate>>{list, grid}), "tabs");
  tabs->setDelegate(recorder);
  show(tabs);
  // Choosing tab 1 makes grid the shown template and tells the tab bar delegate, the only delegate
  // call this test expects.
  driver->press("tab", 1);
  EXPECT_EQ(driver->shownTemplate(), grid);
  driver->press("grid", 0);
  driver->press("bar", 1);  // leading buttons count first
  EXPECT_THAT(failure([&] { driver->press("bar", 2); }), HasSubstr("bar button 2 is disabled"));
  EXPECT_THAT(pressed, ElementsAre("grid", "trailing"));

  // A pushed list goes back through its own back button.
  auto pushed = withId(std::make_shared<CPListTemplate>("More", CPListSections{}), "more");
  pushed->setBackButton(bar("back", true));
  // Pushing without animation makes the pushed list the shown template at once, so "back" reaches
  // its own back button.
  controller->pushTemplateAnimatedCompletion(pushed, false, nullptr);
  driver->press("back", nullptr);
  EXPECT_EQ(pressed.back(), "back");

  auto alert = withId(std::make_shared<CPAlertTemplate>(
                          std::vector<std::string>{"Sure?"},
                          CPAlertActions{std::make_shared<CPAlertAction>("OK", CPAlertActionStyle::Default,
                                                                          [&pressed](auto&) { pressed.push_back("ok"); })}),
                      "ask");
  // Once presented, the alert is what the car shows: it has no back button, and its actions are
  // pressed by index.
  controller->presentTemplateAnimatedCompletion(alert, false, nullptr);
  EXPECT_THAT(failure([&] { driver->press("back", nullptr); }), HasSubstr("no back button"));
  driver->press("action", 0);
  EXPECT_EQ(pressed.back(), "ok");
  EXPECT_THAT(recorder->heard, ElementsAre("tab grid"));

  auto nowPlaying = std::make_shared<CPNowPlayingTemplate>();
  nowPlaying->updateNowPlayingButtons({std::make_shared<CPNowPlayingImageButton>(tile(), [&pressed](auto&) { pressed.push_back("heart"); })});
  // Dismisses the alert and replaces the root with Now Playing, whose buttons are then pressed by
  // index.
  controller->dismissTemplateAnimatedCompletion(false, nullptr);
  controller->setRootTemplateAnimatedCompletion(nowPlaying, false, nullptr);
  driver->press("nowplaying", 0);
  EXPECT_EQ(pressed.back(), "heart");
  // The up-next button is named by a string rather than an index, and the driver refuses it while
  // it is disabled.
  EXPECT_THAT(failure([&] { driver->press("nowplaying", "upNext"); }), HasSubstr("the up-next button is disabled"));
  runUntilIdle();
}

// Trip previews, route starts, pans, gestures, navigation alerts and cancellation go through the
// map template and reach the recorder as map-delegate calls.
TEST_F(CarDriverTest, TheMapSideGoesThroughTheMapAndItsDelegate) {
  auto map = withId(std::make_shared<CPMapTemplate>(), "map");
  map->setMapDelegate(recorder);
  auto place = std::make_shared<mapkit::MKMapItem>(std::make_shared<mapkit::MKPlacemark>(mapkit::CLLocationCoordinate2DMake(1, 2)));
  auto trip = std::make_shared<CPTrip>(place, place,
                                       std::vector<std::shared_ptr<CPRouteChoice>>{
                                           std::make_shared<CPRouteChoice>(std::vector<std::string>{"fast"}, std::vector<std::string>{},
                                                                           std::vector<std::string>{}),
                                           std::make_shared<CPRouteChoice>(std::vector<std::string>{"calm"}, std::vector<std::string>{},
                                                                           std::vector<std::string>{})});
  trip->setUserInfo(Value{{"id", "home"}});
  show(map);
  // Before showTripPreviewsTextConfiguration there are no previews to press.
  EXPECT_THAT(failure([&] { driver->press("preview", 0); }), HasSubstr("previewed trip 0 is not there (0 are shown)"));
  map->showTripPreviewsTextConfiguration({trip}, std::nullopt);
  // The pair is [trip, route choice], so trip 0 with choice 1 is heard as "preview home calm".
  driver->press("preview", Value::array({0, 1}));
  // The trip has only two route choices, 0 and 1.
  EXPECT_THAT(failure([&] { driver->press("start", Value::array({0, 2})); }), HasSubstr("route choice 2 is not there"));
  // Given only a trip index, the start is heard with choice 0, "fast".
  driver->map("startedTrip", Value{{"trip", 0}});
  // Starting a session lets the test check at the end that didCancelNavigation cancels it.
  auto session = map->startNavigationSessionForTrip(trip);
  driver->map("pan", Value{{"direction", "left"}});
  driver->map("didUpdatePanGestureWithTranslation", Value{{"translation", {{"x", 3}, {"y", -4}}}, {"velocity", {{"x", 5}, {"y", 6}}}});
  // A gesture needs both "x" and "y" in its translation; a missing one fails before the delegate
  // is called.
  EXPECT_THAT(failure([&] { driver->map("didUpdatePanGestureWithTranslation", Value{{"translation", {{"x", 3}}}}); }),
              HasSubstr("needs a number \"y\""));
  EXPECT_THAT(failure([&] { driver->map("willDismissNavigationAlert", Value{{"reason", "user"}}); }),
              HasSubstr("shows no navigation alert"));
  bool primary = false;
  // An alert with a primary action "Go" and no secondary action, so pressing "secondary" fails.
  map->presentNavigationAlertAnimated(
      std::make_shared<CPNavigationAlert>(std::vector<std::string>{"Turn"}, std::vector<std::string>{}, std::nullopt,
                                          std::make_shared<CPAlertAction>("Go", CPAlertActionStyle::Default,
                                                                          [&primary](auto&) { primary = true; }),
                                          nullptr, 0),
      false);
  EXPECT_EQ(driver->describe(nullptr)["stack"][0]["alert"]["primary"], "Go");
  EXPECT_THAT(failure([&] { driver->press("action", "secondary"); }), HasSubstr("has no secondary action"));
  driver->press("action", "primary");
  EXPECT_TRUE(primary);
  // Lets the alert's dismissal run, which the recorder hears as "will dismiss alert 1".
  runUntilIdle();
  // Cancelling is heard by the delegate as "cancel" and also moves the running session to
  // Cancelled.
  driver->map("didCancelNavigation", nullptr);
  EXPECT_EQ(session->state(), CPNavigationSession::State::Cancelled);
  EXPECT_THAT(recorder->heard, ElementsAre("preview home calm", "start home fast", "pan began 1", "pan 1", "gesture 3,-4 5,6",
                                           "will dismiss alert 1", "cancel"));
}

// Describes the stack as the car sees it: the window, the shown and presented templates, each
// template's contents and the pending completions.
TEST_F(CarDriverTest, TheDescriptionShowsTheStackAsTheCarDoes) {
  auto tabs = withId(std::make_shared<CPTabBarTemplate>(std::vector<std::shared_ptr<CPTemplate>>{list}), "tabs");
  list->setTabTitle("Library");
  show(tabs);
  // A 640 × 360 window at scale 3, reported back as floating-point numbers.
  CPWindow window(CPScreenSpec{640, 360, 3});
  // The recorder keeps this selection's completion, so one stays pending when the screen is
  // described.
  driver->selectListItem(0, 0, nullptr);
  auto screen = driver->describe(&window);
  EXPECT_EQ(screen["window"], (Value{{"width", 640.0}, {"height", 360.0}, {"scale", 3.0}}));
  // The list inside the tab bar is the template shown, and it is named by its templateId.
  EXPECT_EQ(screen["shown"], "songs");
  EXPECT_EQ(screen["presented"], nullptr);
  const Value& tab = screen["stack"][0]["tabs"][0];
  EXPECT_EQ(tab["tabTitle"], "Library");
  EXPECT_EQ(tab["sections"][0]["header"], "A");
  EXPECT_EQ(tab["sections"][0]["items"][0], (Value{{"kind", "item"}, {"index", nullptr}, {"text", "One"}, {"detailText", nullptr},
                                                   {"image", nullptr}, {"playing", false}, {"playingIndicator", "leading"},
                                                   {"accessory", "none"}}));
  // The image row's description lists all twelve images but gives eight as shownTiles.
  const Value& strip = tab["sections"][0]["items"][1];
  EXPECT_EQ(strip["images"].size(), 12u);
  EXPECT_EQ(strip["shownTiles"], 8);
  // A 4-pixel tile at scale 2 is described as 2 points a side.
  EXPECT_EQ(strip["images"][0], (Value{{"width", 2.0}, {"height", 2.0}, {"scale", 2.0}}));
  EXPECT_EQ(screen["pendingCompletions"], (Value::array({Value{{"kind", "listItem"}, {"templateId", "songs"}}})));
  // Releasing the completion without calling it removes it from the pending list.
  recorder->listCompletion = nullptr;  // the application lets it go
  EXPECT_EQ(driver->describe(&window)["pendingCompletions"], Value::array());
}

}  // namespace
