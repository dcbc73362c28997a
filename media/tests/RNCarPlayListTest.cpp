// List content: indexes across sections, artwork and its fallbacks, image rows,
// the list's buttons, updates in place and the other template kinds.
#include <gmock/gmock.h>

#include "media/tests/RNCarPlayFixture.h"
#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPContactTemplate.h"
#include "platform/carplay/CPGridTemplate.h"
#include "platform/carplay/CPInformationTemplate.h"
#include "platform/carplay/CPVoiceControlTemplate.h"
#include "platform/testing/LoopbackServer.h"

namespace {

using namespace carplay_testing;
using carplay::CPListImageRowItem;
using carplay::CPListItem;
using carplay::CPListTemplate;
using ::testing::ElementsAre;
using Colour = std::array<std::uint8_t, 4>;

// Connects a car and serves pictures over a loopback server, so items can fetch their artwork.
class RNCarPlayListTest : public CarPlayFixture {
 protected:
  RNCarPlayListTest() {
    // Artwork is fetched only for a connected car.
    connectCar();
    // A 200x200 red PNG, and a path whose bytes do not decode as an image.
    server.serve("/red.png", pngBytes(200, 200, kRed), "image/png");
    server.serve("/broken.png", "not a picture", "image/png");
  }
  // Returns whatever is stored under the id. For "updatingTemplate" lists this can be null, so
  // those tests wait with runUntil and look it up again.
  std::shared_ptr<CPListTemplate> createList(const std::string& id, Value config) {
    config["type"] = "list";
    call("createTemplate", Value::array({id, config}));
    return storedAs<CPListTemplate>(id);
  }
  // at() throws on an index out of range instead of reading past the end.
  std::shared_ptr<carplay::CPListTemplateItem> itemAt(const std::shared_ptr<CPListTemplate>& list, size_t s, size_t i) {
    return list->sections().at(s)->items().at(i);
  }
  // The centre colour of each grid image; the item must be an image row.
  std::vector<Colour> tileColours(const std::shared_ptr<carplay::CPListTemplateItem>& item) {
    std::vector<Colour> out;
    for (auto& image : std::dynamic_pointer_cast<CPListImageRowItem>(item)->gridImages()) out.push_back(centre(image));
    return out;
  }
  quorvi_testing::LoopbackServer server;
};

TEST_F(RNCarPlayListTest, ACompositeListIndexesAcrossSectionsAndLandsItsArtworkLater) {
  listen("didSelectListItem");
  Value sections = Value::array({
      Value{{"header", "Songs"},
            {"items",
             {Value{{"text", "art"}, {"detailText", "by someone"}, {"imgUrl", server.url("/red.png")}},
              Value{{"text", "nothing"}},
              Value{{"text", "only text"}, {"onlyText", true}}}}},
      Value{{"header", 7},  // a header of the wrong kind counts as none
            {"items",
             {Value{{"text", "shuffle"}, {"imageName", "play-shuffle"}, {"imgUrl", server.url("/red.png")}},
              Value{{"text", "unknown icon"}, {"imageName", "nope"}, {"imgUrl", server.url("/red.png")},
                    {"isPlaying", true}, {"showsDisclosureIndicator", true}}}}},
  });
  // Built on the main queue: the list is stored at once with what a failed fetch shows.
  std::vector<Colour> atOnce;
  // createTemplate is called directly on the main queue, so the list can be inspected before any
  // fetch completes.
  onMain([&] {
    RNCarPlay::sharedInstance()->createTemplate("list", Value{{"type", "list"}, {"title", "Library"}, {"sections", sections}});
    for (auto& item : storedAs<CPListTemplate>("list")->sections()[0]->items())
      atOnce.push_back(centre(std::dynamic_pointer_cast<CPListItem>(item)->image()));
  });
  // Item 0 shows the blue placeholder until its fetch lands, item 1 has no artwork and shows the
  // placeholder, and the onlyText item has no image, so centre gives all zeros.
  EXPECT_THAT(atOnce, ElementsAre(kBlue, kBlue, Colour{0, 0, 0, 0}));
  auto list = storedAs<CPListTemplate>("list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->sections()[0]->header(), "Songs");
  // A header of 7 is not a string, so the section gets none.
  EXPECT_EQ(list->sections()[1]->header(), std::nullopt);
  std::vector<int> indexes;
  for (auto& section : list->sections())
    for (auto& item : section->items()) indexes.push_back(item->userInfo()["index"].get<int>());
  // The indexes run on across sections: 0 to 2 in the first and 3 and 4 in the second.
  EXPECT_THAT(indexes, ElementsAre(0, 1, 2, 3, 4));

  auto image = [&](size_t s, size_t i) { return std::dynamic_pointer_cast<CPListItem>(itemAt(list, s, i))->image(); };
  EXPECT_EQ(centre(image(0, 1)), kBlue);
  EXPECT_EQ(image(0, 2), nullptr);
  // "unknown icon" has an imageName with no asset, so its fetched red artwork stays.
  ASSERT_TRUE(runUntil([&] { return centre(image(0, 0)) == kRed && centre(image(1, 1)) == kRed; }));
  // "play-shuffle" comes out as the PlayShuffleIcon asset the fixture wrote in green.
  EXPECT_EQ(centre(image(1, 0)), kGreen);  // the icon replaces the artwork
  auto playing = std::dynamic_pointer_cast<CPListItem>(itemAt(list, 1, 1));
  EXPECT_TRUE(playing->isPlaying());
  // isPlaying puts the indicator at the trailing edge, and showsDisclosureIndicator sets the
  // disclosure accessory.
  EXPECT_EQ(playing->playingIndicatorLocation(), carplay::CPListItemPlayingIndicatorLocation::Trailing);
  EXPECT_EQ(playing->accessoryType(), carplay::CPListItemAccessoryType::DisclosureIndicator);
  EXPECT_EQ(std::dynamic_pointer_cast<CPListItem>(itemAt(list, 0, 0))->detailText(), "by someone");

  onMain([&] { list->delegate()->listTemplateDidSelectListItemCompletionHandler(list, playing, [] {}); });
  // The second item of the second section has index 4.
  EXPECT_THAT(events("didSelectListItem"), ElementsAre(Value{{"index", 4}, {"templateId", "list"}}));
}

TEST_F(RNCarPlayListTest, ArtistArtworkIsRoundedByPixels) {
  // "updatingTemplate" builds the list asynchronously, so the list returned here may still be
  // null.
  auto list = createList("artists", Value{{"updatingTemplate", true},
                                          {"sections", {Value{{"items", {Value{{"text", "A"}, {"isArtist", true},
                                                                                {"imgUrl", server.url("/red.png")}},
                                                                         Value{{"text", "B"}, {"isArtist", true},
                                                                               {"onlyText", true}}}}}}}});
  ASSERT_TRUE(runUntil([&] { return storedAs<CPListTemplate>("artists") != nullptr; }));
  list = storedAs<CPListTemplate>("artists");
  ASSERT_TRUE(runUntil([&] { return centre(std::dynamic_pointer_cast<CPListItem>(itemAt(list, 0, 0))->image()) == kRed; }));
  auto rounded = std::dynamic_pointer_cast<CPListItem>(itemAt(list, 0, 0))->image();
  ASSERT_TRUE(rounded && rounded->CGImage());
  // 200 pixels kept at the row's 40 points at the car's scale 2; the corner radius of
  // 100 points on the full picture scales with it, so it stays a disc.
  const auto& bitmap = *rounded->CGImage();
  ASSERT_EQ(bitmap.width(), 80u);
  EXPECT_EQ(rounded->size().width, 40);
  // The corners of the disc are transparent.
  EXPECT_EQ(bitmap.rgbaAt(0, 0)[3], 0);
  EXPECT_EQ(bitmap.rgbaAt(79, 79)[3], 0);
  EXPECT_EQ(bitmap.rgbaAt(40, 1), kRed);    // the top edge's middle is inside
  // Measured from the centre (40,40): (9,9) lies 31 px off on each axis, about 43.8 px away, which
  // is outside the radius of 40. (15,15) lies about 35.4 px away, which is inside.
  EXPECT_EQ(bitmap.rgbaAt(9, 9)[3], 0);     // just outside the circle on the diagonal
  EXPECT_EQ(bitmap.rgbaAt(15, 15)[3], 255);  // just inside it
  EXPECT_EQ(bitmap.rgbaAt(40, 40), kRed);
  // The onlyText artist gets no image.
  EXPECT_EQ(std::dynamic_pointer_cast<CPListItem>(itemAt(list, 0, 1))->image(), nullptr);
}

TEST_F(RNCarPlayListTest, ImageRowsArePaddedToNineAndKeepMore) {
  Value four = Value::array();
  for (auto path : {"/red.png", "/broken.png", "/red.png", "/red.png"}) four.push_back(Value{{"imgUrl", server.url(path)}});
  // The fifth entry is dropped, so this row has four tiles.
  four.push_back(Value{{"isArtist", true}});  // no "imgUrl": skipped
  Value twelve = Value::array();
  for (int i = 0; i < 12; ++i) twelve.push_back(Value{{"imgUrl", server.url("/red.png")}});
  createList("rows", Value{{"updatingTemplate", true},
                           {"sections", {Value{{"items", {Value{{"text", "Four"}, {"rowItems", four}},
                                                          Value{{"text", "Twelve"}, {"rowItems", twelve}}}}}}}});
  ASSERT_TRUE(runUntil([&] { return storedAs<CPListTemplate>("rows") != nullptr; }));
  auto list = storedAs<CPListTemplate>("rows");
  // Tiles 0, 2 and 3 load red. The broken one, tile 1, keeps the blue placeholder, and tiles 4 to
  // 8 are blue padding up to nine.
  EXPECT_THAT(tileColours(itemAt(list, 0, 0)),
              ElementsAre(kRed, kBlue, kRed, kRed, kBlue, kBlue, kBlue, kBlue, kBlue));
  // More than nine tiles are all kept.
  EXPECT_EQ(tileColours(itemAt(list, 0, 1)), std::vector<Colour>(12, kRed));
  EXPECT_EQ(std::dynamic_pointer_cast<CPListImageRowItem>(itemAt(list, 0, 0))->text(), "Four");

  // The third tile, with nobody listening: the row's event goes out all the same.
  auto row = std::dynamic_pointer_cast<CPListImageRowItem>(itemAt(list, 0, 1));
  bool completed = false;
  // Tapping tile 2 calls the completion at once.
  onMain([&] { row->listImageRowHandler()(row, 2, [&] { completed = true; }); });
  EXPECT_TRUE(completed);
  EXPECT_TRUE(logs->contains("Sending `didSelectRowItem` with no listeners registered."));
  listen("didSelectRowItem");
  onMain([&] { row->listImageRowHandler()(row, 2, [] {}); });
  // With a listener, the tap reports the tile index and the list's id.
  EXPECT_THAT(events("didSelectRowItem"), ElementsAre(Value{{"index", 2}, {"templateId", "rows"}}));
}

TEST_F(RNCarPlayListTest, AMainQueueImageRowStartsWithPlaceholdersAndFillsIn) {
  Value config{{"type", "list"}, {"sections", {Value{{"items", {Value{{"text", "R"}, {"rowItems", {
      Value{{"imgUrl", server.url("/red.png")}}, Value{{"imgUrl", server.url("/broken.png")}}}}}}}}}}};
  std::vector<Colour> atOnce;
  onMain([&] {
    RNCarPlay::sharedInstance()->createTemplate("row", config);
    atOnce = tileColours(itemAt(storedAs<CPListTemplate>("row"), 0, 0));
  });
  // All nine tiles start as the placeholder: both loading tiles and the seven padding tiles.
  EXPECT_EQ(atOnce, std::vector<Colour>(9, kBlue));
  auto list = storedAs<CPListTemplate>("row");
  ASSERT_TRUE(runUntil([&] { return tileColours(itemAt(list, 0, 0))[0] == kRed; }));
  auto tiles = tileColours(itemAt(list, 0, 0));
  EXPECT_EQ(tiles.size(), 9u);
  // Only the red fetch lands; the broken tile stays the placeholder.
  EXPECT_EQ(std::count(tiles.begin(), tiles.end(), kRed), 1);
}

TEST_F(RNCarPlayListTest, WithoutAPlaceholderAssetNothingStandsIn) {
  // Removes the placeholder asset, so failed tiles and empty items have nothing to stand in for
  // them.
  std::filesystem::remove(home.file("Quorvi.app/Assets/Placeholder.png"));
  createList("row", Value{{"updatingTemplate", true}, {"sections", {Value{{"items", {
      Value{{"text", "R"}, {"rowItems", {Value{{"imgUrl", server.url("/broken.png")}}, Value{{"imgUrl", server.url("/red.png")}}}}},
      Value{{"text", "plain"}}}}}}}});
  ASSERT_TRUE(runUntil([&] { return storedAs<CPListTemplate>("row") != nullptr; }));
  auto list = storedAs<CPListTemplate>("row");
  // The broken tile is dropped and there is no padding, which leaves the single red tile.
  EXPECT_THAT(tileColours(itemAt(list, 0, 0)), ElementsAre(kRed));
  EXPECT_EQ(std::dynamic_pointer_cast<CPListItem>(itemAt(list, 0, 1))->image(), nullptr);
}

TEST_F(RNCarPlayListTest, TheLatestOfTwoRacingSectionUpdatesWins) {
  // The first update's artwork comes slowly, so its work ends after the second's.
  quorvi_testing::LoopbackResponse slow;
  slow.body = pngBytes(20, 20, kRed);
  slow.contentType = "image/png";
  // Holds the first update's image response for 300 ms.
  slow.delayBeforeHeaders = std::chrono::milliseconds(300);
  server.respond("/slow.png", slow);
  auto list = createList("list", Value{{"sections", Value::array()}});
  call("updateListTemplateSections",
       Value::array({"list", {Value{{"items", {Value{{"text", "first"}, {"imgUrl", server.url("/slow.png")}}}}}}}));
  call("updateListTemplateSections", Value::array({"list", {Value{{"items", {Value{{"text", "second"}}, Value{{"text", "more"}}}}}}}));
  // Waits until the slow image was requested and no outside work is left.
  ASSERT_TRUE(runUntil([&] { return server.requestsFor("/slow.png").size() == 1 && !executor->hasExternalWork(); }));
  runUntilIdle();
  ASSERT_EQ(list->sections().size(), 1u);
  // The second update wins, although the first update's work finished after it.
  EXPECT_EQ(list->sections()[0]->items()[0]->text(), "second");
  // The second item of the winning update has index 1.
  EXPECT_EQ(list->sections()[0]->items()[1]->userInfo()["index"], 1);
}

TEST_F(RNCarPlayListTest, ItemAndRowUpdatesTouchOnlyTheirOwnKindWithinRange) {
  auto list = createList("list", Value{{"updatingTemplate", true}, {"sections", {Value{{"items", {
      Value{{"text", "plain"}, {"detailText", "d"}, {"isPlaying", true}},
      Value{{"text", "row"}, {"rowItems", {Value{{"imgUrl", server.url("/broken.png")}}}}}}}}}}});
  ASSERT_TRUE(runUntil([&] { return storedAs<CPListTemplate>("list") != nullptr; }));
  list = storedAs<CPListTemplate>("list");
  auto plain = std::dynamic_pointer_cast<CPListItem>(itemAt(list, 0, 0));

  struct Case {
    Value section, item;
  };
  // A negative section, an item past the end, a missing section, a fractional index and a string
  // index each leave the item unchanged.
  for (auto c : {Case{-1, 0}, Case{0, 5}, Case{1, 0}, Case{0.5, 0}, Case{"0", 0}}) {
    call("updateListTemplateItem", Value::array({"list", Value{{"sectionIndex", c.section}, {"itemIndex", c.item}, {"text", "changed"}}}));
    ASSERT_TRUE(runUntil([&] { return !executor->hasExternalWork(); }));
    EXPECT_EQ(plain->text(), "plain") << c.section << "/" << c.item;
  }
  call("updateListTemplateItem", Value::array({"list", Value{{"sectionIndex", 0}, {"itemIndex", 1}, {"text", "changed"}}}));
  ASSERT_TRUE(runUntil([&] { return !executor->hasExternalWork(); }));
  // The target at (0,1) is an image row, so the plain-item update skips it.
  EXPECT_EQ(itemAt(list, 0, 1)->text(), "row");  // an image row is no plain item

  call("updateListTemplateItem",
       Value::array({"list", Value{{"sectionIndex", 0}, {"itemIndex", 0}, {"text", "new"}, {"imgUrl", server.url("/red.png")}}}));
  ASSERT_TRUE(runUntil([&] { return plain->text() == "new"; }));
  // A missing "detailText" keeps the old text.
  EXPECT_EQ(plain->detailText(), "d");
  EXPECT_EQ(centre(plain->image()), kRed);
  EXPECT_FALSE(plain->isPlaying());  // a missing "isPlaying" is false

  // This targets the plain item at (0,0), not a row; it still shows its earlier red image.
  call("updateListTemplateRowItems", Value::array({"list", Value{{"sectionIndex", 0}, {"itemIndex", 0}, {"rowItems", {Value{{"imgUrl", server.url("/red.png")}}}}}}));
  call("updateListTemplateRowItems", Value::array({"list", Value{{"sectionIndex", 0}, {"itemIndex", 1}, {"rowItems", {
      Value{{"imgUrl", server.url("/red.png")}}, Value{{"imgUrl", server.url("/red.png")}}}}}}));
  // The row now loads two red tiles.
  ASSERT_TRUE(runUntil([&] { return tileColours(itemAt(list, 0, 1))[1] == kRed; }));
  EXPECT_EQ(centre(plain->image()), kRed);
  // Two tiles are padded up to nine.
  EXPECT_EQ(tileColours(itemAt(list, 0, 1)).size(), 9u);

  call("updateListTemplateItem", Value::array({"nowhere", Value{{"sectionIndex", 0}, {"itemIndex", 0}}}));
  // The unknown template is logged asynchronously, so the test waits for it.
  ASSERT_TRUE(runUntil([&] { return logs->contains("Failed to find template nowhere"); }));
}

TEST_F(RNCarPlayListTest, BackAndBarButtons) {
  listen("backButtonPressed");
  listen("barButtonPressed");
  // Connects again, replacing the controller and window from the constructor.
  connectCar();
  createList("root", Value::object());
  struct Case {
    const char* id;
    Value config;
    std::optional<std::string> backTitle;
  };
  // The back title is prefixed with a space: " Back" by default, otherwise the given
  // "backButtonTitle". "backButtonHidden" leaves no back button.
  std::vector<Case> cases = {
      {"plain", Value::object(), " Back"},
      {"titled", Value{{"backButtonTitle", "Library"}}, " Library"},
      {"hidden", Value{{"backButtonHidden", true}}, std::nullopt},
  };
  for (auto& c : cases) {
    auto list = createList(c.id, c.config);
    EXPECT_EQ(list->backButton() ? list->backButton()->title() : std::nullopt, c.backTitle) << c.id;
  }
  call("setRootTemplate", Value::array({"root", false}));
  call("pushTemplate", Value::array({"plain", false}));
  // Pressing back pops "plain" and reports its id.
  onMain([&] { storedAs<CPListTemplate>("plain")->backButton()->press(); });
  EXPECT_THAT(events("backButtonPressed"), ElementsAre(Value{{"templateId", "plain"}}));
  EXPECT_THAT(controller->templates(), ElementsAre(stored("root")));

  // "disabled" counts by its presence, whatever its value.
  Value buttons = Value::array({Value{{"id", "a"}, {"title", "A"}}, Value{{"id", "b"}, {"disabled", false}},
                                Value{{"id", "c"}, {"disabled", true}}, Value{{"id", "d"}, {"type", "image"}, {"image", "HeartIcon"}}});
  auto list = createList("bars", Value{{"trailingNavigationBarButtons", buttons}});
  const auto& bar = list->trailingNavigationBarButtons();
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_TRUE(bar[0]->isEnabled());
  // "disabled": false still disables the button.
  EXPECT_FALSE(bar[1]->isEnabled());
  EXPECT_FALSE(bar[2]->isEnabled());
  EXPECT_EQ(bar[3]->buttonType(), carplay::CPBarButtonType::Image);
  // An image button takes the HeartIcon asset, written white.
  EXPECT_EQ(centre(bar[3]->image()), kWhite);
  onMain([&] { bar[0]->press(); bar[1]->press(); });
  // The press on disabled "b" sends no event.
  EXPECT_THAT(events("barButtonPressed"), ElementsAre(Value{{"id", "a"}, {"templateId", "bars"}}));

  call("updateListTemplate", Value::array({"bars", Value{{"leadingNavigationBarButtons", {Value{{"id", "x"}}}},
                                                         {"emptyViewTitleVariants", {"Nothing here"}}}}));
  // The update replaces the leading buttons and leaves the four trailing buttons untouched.
  EXPECT_EQ(list->leadingNavigationBarButtons().size(), 1u);
  EXPECT_EQ(list->trailingNavigationBarButtons().size(), 4u);
  EXPECT_THAT(list->emptyViewTitleVariants(), ElementsAre("Nothing here"));
  call("updateListTemplate", Value::array({"unknown", Value::object()}));
  // An unknown id in updateListTemplate is dropped without a log line.
  EXPECT_FALSE(logs->contains("Failed to find template unknown"));
}

TEST_F(RNCarPlayListTest, TheAssistantCellCountsByTheKeyAlone) {
  struct Case {
    const char* version;
    Value assistant;
    bool shown;
  };
  // Shown only from 15 on and only when "assistant" is an object holding an "enabled" key,
  // whatever that key's value. An empty object or a bare true is not shown.
  for (auto c : {Case{"15", Value{{"enabled", false}}, true}, Case{"17", Value{{"enabled", true}}, true},
                 Case{"14.5", Value{{"enabled", true}}, false}, Case{"17", Value::object(), false},
                 Case{"17", true, false}}) {
    foundation::NSProcessInfo::setOperatingSystemVersion(c.version);
    auto list = createList("a", Value{{"assistant", c.assistant}});
    EXPECT_EQ(list->assistantCellConfiguration().has_value(), c.shown) << c.version << " " << c.assistant;
    if (c.shown) {
      // Visibility is Always even when "enabled" is false.
      EXPECT_EQ(list->assistantCellConfiguration()->visibility, carplay::CPAssistantCellVisibility::Always);
    }
  }
}

TEST_F(RNCarPlayListTest, TheOtherKindsAndTheirButtons) {
  for (auto e : {"gridButtonPressed", "actionButtonPressed", "buttonPressed"}) listen(e);
  call("createTemplate", Value::array({"grid", Value{{"type", "grid"}, {"title", "Moods"}, {"buttons", {
      Value{{"id", "calm"}, {"titleVariants", {"Calm"}}, {"image", "HeartIcon"}},
      Value{{"id", "loud"}, {"titleVariants", {"Loud"}}, {"disabled", 0}}}}}}));
  auto grid = storedAs<carplay::CPGridTemplate>("grid");
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->gridButtons().size(), 2u);
  // "disabled": 0 disables the button too.
  EXPECT_FALSE(grid->gridButtons()[1]->isEnabled());
  onMain([&] { grid->gridButtons()[0]->press(); });
  // Pressing a grid button sends its id and its position.
  EXPECT_THAT(events("gridButtonPressed"), ElementsAre(Value{{"id", "calm"}, {"index", 0}, {"templateId", "grid"}}));

  call("createTemplate", Value::array({"sheet", Value{{"type", "actionsheet"}, {"title", "T"}, {"message", "M"}, {"actions", {
      Value{{"id", "ok"}, {"title", "OK"}}, Value{{"id", "no"}, {"style", "cancel"}}, Value{{"id", "rm"}, {"style", "destructive"}},
      Value{{"id", "odd"}, {"style", 1}}}}}}));
  auto sheet = storedAs<carplay::CPActionSheetTemplate>("sheet");
  ASSERT_TRUE(sheet);
  std::vector<carplay::CPAlertActionStyle> styles;
  for (auto& action : sheet->actions()) styles.push_back(action->style());
  // A style that is not one of the known strings, such as the number 1, falls back to Default.
  EXPECT_THAT(styles, ElementsAre(carplay::CPAlertActionStyle::Default, carplay::CPAlertActionStyle::Cancel,
                                  carplay::CPAlertActionStyle::Destructive, carplay::CPAlertActionStyle::Default));
  onMain([&] { sheet->actions()[1]->press(); });
  EXPECT_THAT(events("actionButtonPressed"), ElementsAre(Value{{"id", "no"}, {"templateId", "sheet"}}));

  call("createTemplate", Value::array({"contact", Value{{"type", "contact"}, {"name", "Ada"}, {"subtitle", "friend"}, {"actions", {
      Value{{"id", "c"}, {"type", "call"}, {"title", "Call"}}, Value{{"type", "message"}, {"phoneOrEmail", "ada@example.org"}},
      Value{{"type", "fax"}}, Value{{"id", "d"}, {"type", "directions"}, {"disabled", true}}}}}}));
  auto contact = storedAs<carplay::CPContactTemplate>("contact");
  ASSERT_TRUE(contact);
  const auto& actions = contact->contact()->actions();
  // The "fax" action is dropped, leaving call, message and directions.
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[1]->className(), "CPContactMessageButton");
  EXPECT_FALSE(actions[2]->isEnabled());
  onMain([&] { actions[0]->press(); actions[1]->press(); });
  // Only the call's press reaches the bundle; the message button, which has no id, adds no event.
  EXPECT_THAT(events("buttonPressed"), ElementsAre(Value{{"id", "c"}, {"templateId", "contact"}}));

  call("createTemplate", Value::array({"info", Value{{"type", "information"}, {"title", "About"}, {"leading", true},
                                                     {"items", {Value{{"title", "Version"}, {"detail", "1.0"}}}},
                                                     {"actions", {Value{{"id", "more"}, {"title", "More"}}}}}}));
  auto info = storedAs<carplay::CPInformationTemplate>("info");
  ASSERT_TRUE(info);
  // "leading": true picks the Leading layout.
  EXPECT_EQ(info->layout(), carplay::CPInformationTemplateLayout::Leading);
  call("updateInformationTemplateItems", Value::array({"info", {Value{{"title", "A"}}, Value{{"title", "B"}}}}));
  // The update replaces the items: 2 where there was 1.
  EXPECT_EQ(info->items().size(), 2u);
  call("updateInformationTemplateActions", Value::array({"info", {Value{{"id", "x"}, {"title", "X"}}}}));
  onMain([&] { info->actions()[0]->press(); });
  // The new action list is in place, and its first action reports "x".
  EXPECT_EQ(events("actionButtonPressed").back(), (Value{{"id", "x"}, {"templateId", "info"}}));

  call("createTemplate", Value::array({"voice", Value{{"type", "voicecontrol"}, {"voiceControlStates", {
      Value{{"identifier", "listening"}, {"titleVariants", {"Listening"}}, {"repeats", true}}, Value{{"identifier", "done"}}}}}}));
  auto voice = storedAs<carplay::CPVoiceControlTemplate>("voice");
  ASSERT_TRUE(voice);
  call("activateVoiceControlState", Value::array({"voice", "done"}));
  EXPECT_EQ(voice->activeStateIdentifier(), "done");
  // "grid" is not a voice control template, so the call changes nothing.
  call("activateVoiceControlState", Value::array({"grid", "done"}));  // not a voice template: nothing

  call("createTemplate", Value::array({"np", Value{{"type", "nowplaying"}, {"buttons", {
      Value{{"id", "like"}, {"imageName", "heart"}, {"selected", true}}, Value{{"id", "x"}, {"imageName", "sparkles"}},
      Value{{"id", "gone"}, {"imageName", "shuffle"}}}}}}));  // no ShuffleIcon asset here
  auto nowPlaying = carplay::CPNowPlayingTemplate::sharedTemplate();
  // A nowplaying template is stored as the shared Now Playing template.
  EXPECT_EQ(stored("np"), nowPlaying);
  // Only "like" survives; the other two buttons are dropped.
  ASSERT_EQ(nowPlaying->nowPlayingButtons().size(), 1u);
  EXPECT_TRUE(nowPlaying->nowPlayingButtons()[0]->isSelected());
  onMain([&] { nowPlaying->nowPlayingButtons()[0]->press(); });
  EXPECT_EQ(events("buttonPressed").back(), (Value{{"id", "like"}, {"templateId", "np"}}));
}

TEST_F(RNCarPlayListTest, KindsOfSystem14AreBareBefore) {
  foundation::NSProcessInfo::setOperatingSystemVersion("13");
  for (auto type : {"nowplaying", "tabbar", "contact", "information"}) {
    // Below 14, each of these kinds is built as a plain CPTemplate whose userInfo holds only its
    // id, and its tab title is ignored.
    call("createTemplate", Value::array({type, Value{{"type", type}, {"tabTitle", "ignored"}}}));
    ASSERT_TRUE(stored(type)) << type;
    EXPECT_EQ(stored(type)->className(), "CPTemplate") << type;
    EXPECT_EQ(stored(type)->userInfo(), (Value{{"templateId", type}}));
    EXPECT_EQ(stored(type)->tabTitle(), std::nullopt);
  }
  // Below 14, the stored nowplaying template is not the shared one.
  EXPECT_NE(stored("nowplaying"), carplay::CPNowPlayingTemplate::sharedTemplate());
}

TEST_F(RNCarPlayListTest, TabSettingsApplyInOrder) {
  // A green HomeIcon asset, for the "tabImageName" "home" case.
  writeAsset("HomeIcon", kGreen);
  struct Case {
    Value config;
    std::optional<Colour> image;
  };
  // "tabImage" alone gives the white HeartIcon, and a "tabImageName" then overrides it: "home"
  // gives the green asset, while "elsewhere", which has no asset, leaves no image. A
  // "tabSystemImageName" gives no image.
  for (auto c : {Case{Value{{"tabImage", "HeartIcon"}}, kWhite}, Case{Value{{"tabImage", "HeartIcon"}, {"tabImageName", "home"}}, kGreen},
                 Case{Value{{"tabImage", "HeartIcon"}, {"tabImageName", "elsewhere"}}, std::nullopt},
                 Case{Value{{"tabSystemImageName", "music.note"}}, std::nullopt}}) {
    Value config = c.config;
    config["type"] = "search";
    config["tabTitle"] = "Search";
    config["tabSystemItem"] = 8;
    call("createTemplate", Value::array({"tab", config}));
    auto t = stored("tab");
    // Title and system item are applied in every case, whichever image settings are present.
    EXPECT_EQ(t->tabTitle(), "Search");
    EXPECT_EQ(t->tabSystemItem(), 8);
    if (c.image)
      EXPECT_EQ(centre(t->tabImage()), *c.image) << c.config;
    else
      EXPECT_EQ(t->tabImage(), nullptr) << c.config;
  }
}

}  // namespace
