// Artwork at the size the car draws it, made off the main queue; values of the
// wrong kind from the bundle; completions answered when the car goes; the order in
// which calls for one id take effect.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "media/tests/RNCarPlayFixture.h"
#include "platform/carplay/CPMapTemplate.h"
#include "platform/carplay/CPSearchTemplate.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/uikit/UIGraphics.h"
#include "runtime/RootView.h"

namespace {

using namespace carplay_testing;
using carplay::CPListImageRowItem;
using carplay::CPListItem;
using carplay::CPListTemplate;
using ::testing::ElementsAre;
using Image = std::shared_ptr<uikit::UIImage>;

// The fixture serves the large JPEG cover and a 20 by 20 red PNG from a loopback server, and gives
// access to the stored list templates.
class RNCarPlayArtworkTest : public CarPlayFixture {
 protected:
  RNCarPlayArtworkTest() {
    server.serveFile("/cover.jpg", CARPLAY_FIXTURES_DIR "/cover-3000.jpg", "image/jpeg");
    server.serve("/red.png", pngBytes(20, 20, kRed), "image/png");
  }
  // Item i of section s of the list template stored under id. The at() calls throw when the
  // section or item is out of range.
  std::shared_ptr<carplay::CPListTemplateItem> itemAt(const std::string& id, size_t s, size_t i) {
    return storedAs<CPListTemplate>(id)->sections().at(s)->items().at(i);
  }
  // The image of item i in section 0, read as a CPListItem.
  Image imageOf(const std::string& id, size_t i) { return std::dynamic_pointer_cast<CPListItem>(itemAt(id, 0, i))->image(); }
  quorvi_testing::LoopbackServer server;
};

// The cover's centre is its yellow disc.
bool isCover(const Image& image) {
  // The cover's centre is yellow: red above 200, green above 150, blue below 100, and fully
  // opaque.
  auto c = centre(image);
  return c[0] > 200 && c[1] > 150 && c[2] < 100 && c[3] == 255;
}

TEST_F(RNCarPlayArtworkTest, TheCoverIsKeptAtTheSizeTheCarDrawsItWithItsShapeScaled) {
  struct Case {
    double carScale;
    size_t rowPixels, tilePixels;
  };
  // Pixel sides are the point size times the car's scale: rows are 40 points (80 at scale 2, 120
  // at scale 3), and tiles are 64 points (128 and 192).
  for (auto c : {Case{2, 80, 128}, Case{3, 120, 192}}) {
    SCOPED_TRACE(c.carScale);
    // The next car is set before connecting, so the window that connects has this case's scale.
    carplay::CPWindow::setNextCar(carplay::CPScreenSpec{800, 480, c.carScale});
    connectCar();
    const auto url = server.url("/cover.jpg");
    // Every image uses the same URL: two rows and two tiles of an image row. In each pair, the
    // second is marked isArtist.
    Value items = Value::array({Value{{"text", "Song"}, {"imgUrl", url}}, Value{{"text", "Artist"}, {"imgUrl", url}, {"isArtist", true}},
                                Value{{"text", "Row"}, {"rowItems", {Value{{"imgUrl", url}}, Value{{"imgUrl", url}, {"isArtist", true}}}}}});
    size_t contextsOnMain = 0;
    // The count is read right after createTemplate. Comparing it once the images arrive shows that
    // no image context began on main while they were made.
    onMain([&] {
      RNCarPlay::sharedInstance()->createTemplate("covers", Value{{"type", "list"}, {"sections", {Value{{"items", items}}}}});
      contextsOnMain = uikit::UIGraphicsImageContextsBegunOnMain();
    });
    // Item 2 is the image row, and its grid images are the two tiles.
    auto tiles = [&] { return std::dynamic_pointer_cast<CPListImageRowItem>(itemAt("covers", 0, 2))->gridImages(); };
    // Polls until all four images show the cover's centre.
    ASSERT_TRUE(runUntil([&] {
      return isCover(imageOf("covers", 0)) && isCover(imageOf("covers", 1)) && isCover(tiles()[0]) && isCover(tiles()[1]);
    }));
    // Decoded, reduced and rounded where they were fetched: main only set them.
    EXPECT_EQ(uikit::UIGraphicsImageContextsBegunOnMain(), contextsOnMain);

    struct Drawn {
      Image image;
      double points;
      size_t pixels;
      bool artist;
    };
    for (auto d : {Drawn{imageOf("covers", 0), 40, c.rowPixels, false}, Drawn{imageOf("covers", 1), 40, c.rowPixels, true},
                   Drawn{tiles()[0], 64, c.tilePixels, false}, Drawn{tiles()[1], 64, c.tilePixels, true}}) {
      ASSERT_TRUE(d.image && d.image->CGImage());
      const auto& bitmap = *d.image->CGImage();
      EXPECT_EQ(bitmap.width(), d.pixels);
      EXPECT_EQ(bitmap.height(), d.pixels);
      EXPECT_EQ(d.image->size().width, d.points);
      EXPECT_EQ(d.image->scale(), c.carScale);
      // 100 points of corner on 3000: a few pixels here, so the corner is cut and the
      // rest stays square, not a disc.
      EXPECT_EQ(bitmap.rgbaAt(0, 0)[3] < 128, d.artist);
      // The artist image's bottom-right corner is cut as well.
      EXPECT_EQ(bitmap.rgbaAt(d.pixels - 1, d.pixels - 1)[3] < 128, d.artist);
      // An eighth of the side in from the corner is opaque, even for artists: at 80 pixels that is
      // pixel 10, well past a few pixels of rounding.
      EXPECT_EQ(bitmap.rgbaAt(d.pixels / 8, d.pixels / 8)[3], 255);
      // The middle of the top edge is opaque. A disc would be clear there.
      EXPECT_EQ(bitmap.rgbaAt(d.pixels / 2, 0)[3], 255);
    }
    // Disconnecting lets the next case connect a car with its own scale.
    onMain([] { RNCarPlay::disconnect(); });
  }
}

TEST_F(RNCarPlayArtworkTest, NothingIsFetchedWithoutACarAndReplacedRowsAreNotFetched) {
  // No car is connected, so artwork has nowhere to be drawn yet.
  onMain([] { RNCarPlay::disconnect(); });
  call("createTemplate", Value::array({"list", Value{{"type", "list"}, {"sections", {Value{{"items", {
      Value{{"text", "old"}, {"imgUrl", server.url("/red.png?old")}}}}}}}}}));
  runUntilIdle();
  EXPECT_EQ(server.requestCount(), 0u);
  // The old row's image waits as one request, and nothing has been fetched.
  EXPECT_EQ(media::RNCPArtwork::waitingCount(), 1u);
  call("updateListTemplateSections", Value::array({"list", {Value{{"items", {
      Value{{"text", "new"}, {"imgUrl", server.url("/red.png?new")}}}}}}}));
  EXPECT_EQ(media::RNCPArtwork::waitingCount(), 1u);  // the replaced row's request is gone
  connectCar();
  // Connecting releases the waiting request, and the new row turns red.
  ASSERT_TRUE(runUntil([&] { return centre(imageOf("list", 0)) == kRed; }));
  ASSERT_EQ(server.requests().size(), 1u);
  // Only the replacing row's URL was fetched. The query tells the two URLs apart.
  EXPECT_EQ(server.requests()[0].query, "new");
}

TEST_F(RNCarPlayArtworkTest, AsynchronousMapsRenderOnTheMainQueue) {
  connectCar();
  // The factory runs on the global queue; the car window's views would abort there.
  call("createTemplate", Value::array({"drive", Value{{"type", "map"}, {"render", true}, {"updatingTemplate", true}}}));
  // Lets the factory on the global queue and the hop back to main both finish before the window is
  // inspected.
  runUntilIdle();
  // One RootView is added to the car window, named after the template id.
  ASSERT_EQ(window->subviews().size(), 1u);
  auto root = std::dynamic_pointer_cast<runtime::RootView>(window->subviews()[0]);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->moduleName(), "drive");
  EXPECT_TRUE(storedAs<carplay::CPMapTemplate>("drive"));
}

TEST_F(RNCarPlayArtworkTest, CallsForOneIdTakeEffectInTheirOrder) {
  // Each call's mark: a list's title, or the text of its only item.
  auto create = [](const std::string& title, bool async) {
    // async becomes updatingTemplate, which marks a list that is built asynchronously.
    return Value::array({"createTemplate", Value::array({"L", Value{{"type", "list"}, {"title", title}, {"updatingTemplate", async},
                                                                   {"sections", {Value{{"items", {Value{{"text", title + "-own"}}}}}}}}})});
  };
  auto sections = [](const std::string& text) {
    return Value::array({"updateListTemplateSections", Value::array({"L", {Value{{"items", {Value{{"text", text}}}}}}})});
  };
  struct Case {
    std::vector<Value> calls;
    std::string title, text;
  };
  // For example, the third case: A is created async, its sections become x, then B replaces it, so
  // B's own item wins. In the fifth case, a synchronous B still wins over an async A made earlier.
  const std::vector<Case> cases = {
      {{create("A", true), sections("x")}, "A", "x"},
      {{create("A", false), create("B", true), sections("x")}, "B", "x"},
      {{create("A", true), sections("x"), create("B", true)}, "B", "B-own"},
      {{create("A", true), sections("x"), sections("y")}, "A", "y"},
      {{create("A", true), create("B", false)}, "B", "B-own"},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    // All calls for a case are made back to back inside one main-queue block.
    onMain([&] {
      auto module = RNCarPlay::sharedInstance();
      // Clearing the store makes each case start without a template L.
      RNCPStore::sharedManager().reset();
      for (auto& c : cases[n].calls) {
        auto method = c[0].get<std::string>();
        if (method == "createTemplate") module->createTemplate(c[1][0].get<std::string>(), c[1][1]);
        else module->updateListTemplateSections(c[1][0].get<std::string>(), c[1][1]);
      }
    });
    auto list = storedAs<CPListTemplate>("L");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title(), cases[n].title);
    ASSERT_EQ(list->sections().size(), 1u);
    EXPECT_EQ(list->sections()[0]->items().at(0)->text(), cases[n].text);
  }
  // No update found L missing: updates that follow an async create took effect after it instead of
  // failing.
  EXPECT_FALSE(logs->contains("Failed to find template L"));
}

TEST_F(RNCarPlayArtworkTest, ValuesOfTheWrongKindCountAsAbsent) {
  // A string, a number, an object and a bool. None is an array.
  const Value wrong[] = {"text", 7, Value{{"a", 1}}, true};
  // Search answers: no results, at once.
  call("createTemplate", Value::array({"search", Value{{"type", "search"}}}));
  auto search = storedAs<carplay::CPSearchTemplate>("search");
  // Each search leaves a completion pending. A wrong-kind answer must complete it at once with no
  // results.
  for (auto& answer : wrong) {
    std::optional<size_t> results;
    onMain([&] {
      search->delegate()->searchTemplateUpdatedSearchTextCompletionHandler(
          search, "q", [&](carplay::CPSearchTemplateDelegate::Results r) { results = r.size(); });
    });
    call("reactToUpdatedSearchText", Value::array({answer}));
    EXPECT_EQ(results, 0u) << answer;
  }

  // Sections: a non-array changes nothing; a non-object in them makes no section.
  call("createTemplate", Value::array({"list", Value{{"type", "list"}, {"sections", {Value{{"items", {Value{{"text", "kept"}}}}}}}}}));
  auto list = storedAs<CPListTemplate>("list");
  // Sections that are not an array leave the one "kept" section in place.
  for (auto& sections : wrong) {
    call("updateListTemplateSections", Value::array({"list", sections}));
    ASSERT_EQ(list->sections().size(), 1u) << sections;
    EXPECT_EQ(list->sections()[0]->items()[0]->text(), "kept");
  }
  // The string and the 7 make no section. Only the object does, and its first item carries index
  // 0.
  call("updateListTemplateSections", Value::array({"list", {"text", 7, Value{{"items", {Value{{"text", "one"}}}}}}}));
  ASSERT_EQ(list->sections().size(), 1u);
  EXPECT_EQ(list->sections()[0]->items()[0]->userInfo()["index"], 0);

  // Maneuvers and trip ids: a non-array changes nothing.
  call("createTemplate", Value::array({"map", Value{{"type", "map"}}}));
  auto map = storedAs<carplay::CPMapTemplate>("map");
  // Sets up trip t, its navigation session on the map, two maneuvers and one previewed trip, to be
  // compared after each wrong value.
  call("createTrip", Value::array({"t", Value::object()}));
  callPromise("startNavigationSession", Value::array({"map", "t"}));
  auto session = RNCPStore::sharedManager().findNavigationSessionById("t");
  ASSERT_TRUE(session);
  call("updateManeuversNavigationSession", Value::array({"t", {Value{{"instructionVariants", {"left"}}}, Value::object()}}));
  call("showTripPreviews", Value::array({"map", {"t"}, Value::object()}));
  for (auto& value : wrong) {
    call("updateManeuversNavigationSession", Value::array({"t", value}));
    // The count stays at the two maneuvers set above and the single preview.
    EXPECT_EQ(session->upcomingManeuvers().size(), 2u) << value;
    call("showTripPreviews", Value::array({"map", value, Value::object()}));
    EXPECT_EQ(map->previewedTrips().size(), 1u) << value;
  }
}

TEST_F(RNCarPlayArtworkTest, AlertDurationsAreBounded) {
  listen("didDismissNavigationAlert");
  call("createTemplate", Value::array({"map", Value{{"type", "map"}}}));
  auto map = storedAs<carplay::CPMapTemplate>("map");
  // One day, the longest an alert may be shown.
  constexpr double kDay = 86400;
  struct Case {
    Value duration;
    double kept;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negatives, NaN, both infinities and the string "5" become 0. Values above a day, such as
  // 1e300, 9.3e9 and kDay+1, are held to one day. 5 stays 5.
  for (auto c : {Case{0, 0}, Case{-5, 0}, Case{std::nan(""), 0}, Case{inf, 0}, Case{-inf, 0}, Case{"5", 0}, Case{1e300, kDay},
                 Case{9.3e9, kDay}, Case{5, 5}, Case{kDay + 1, kDay}}) {
    SCOPED_TRACE(c.duration.dump());
    call("presentNavigationAlert", Value::array({"map", Value{{"primaryAction", {{"title", "OK"}}}, {"duration", c.duration}}, false}));
    auto alert = map->currentNavigationAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->duration(), c.kept);
    // An alert with a positive duration is still shown one second before its end and gone at its
    // end. For 5, that means shown at 4 s and gone at 5 s.
    if (c.kept > 0) {
      advanceBy(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(c.kept - 1)));
      EXPECT_EQ(map->currentNavigationAlert(), alert);
      advanceBy(std::chrono::seconds(1));
      EXPECT_EQ(map->currentNavigationAlert(), nullptr);
    } else {
      // With duration 0 the alert is still shown after 400 days. It is dismissed so the next case
      // presents a new one.
      advanceBy(std::chrono::hours(24 * 400));
      EXPECT_EQ(map->currentNavigationAlert(), alert);
      call("dismissNavigationAlert", Value::array({"map", false}));
    }
  }
}

TEST_F(RNCarPlayArtworkTest, ADisconnectAnswersTheCarsPendingCompletions) {
  connectCar();
  call("createTemplate", Value::array({"search", Value{{"type", "search"}}}));
  call("createTemplate", Value::array({"list", Value{{"type", "list"}, {"sections", {Value{{"items", {Value{{"text", "a"}}}}}}}}}));
  auto search = storedAs<carplay::CPSearchTemplate>("search");
  auto list = storedAs<CPListTemplate>("list");
  std::optional<size_t> results;
  bool selected = false;
  // Both the search and the selection leave completions pending, so results is still unset until
  // the disconnect.
  onMain([&] {
    search->delegate()->searchTemplateUpdatedSearchTextCompletionHandler(
        search, "q", [&](carplay::CPSearchTemplateDelegate::Results r) { results = r.size(); });
    list->delegate()->listTemplateDidSelectListItemCompletionHandler(
        list, std::dynamic_pointer_cast<CPListItem>(list->sections()[0]->items()[0]), [&] { selected = true; });
  });
  EXPECT_FALSE(results);
  // The disconnect answers both: the search gets zero results, the selection completes, and the
  // module holds neither any longer.
  onMain([] { RNCarPlay::disconnect(); });
  EXPECT_EQ(results, 0u);
  EXPECT_TRUE(selected);
  EXPECT_FALSE(RNCarPlay::sharedInstance()->hasPendingSearchResult());
  EXPECT_FALSE(RNCarPlay::sharedInstance()->hasPendingSelectedResult());
}

}  // namespace
