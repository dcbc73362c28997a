#include <gtest/gtest.h>

#include "QuorviWidgetExtension/Provider.h"
#include "QuorviWidgetExtension/tests/WidgetFixtures.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

using widget_testing::item;
using widget_testing::writePicture;

class ProviderTest : public quorvi_testing::TestEnvironment {
 protected:
  ProviderTest() { ImageCache::shared().clear(); }
  void store(const std::string& items, const std::string& texts = R"({"widgetOpenApp":"Listen"})") {
    foundation::NSUserDefaults::initWithSuiteName("group.mordozerlin.quorvi")
        ->setObject(R"({"items":[)" + items + R"(],"texts":)" + texts + "}", "quorviWidgetData");
  }
  SimpleEntry snapshot() {
    std::optional<SimpleEntry> entry;
    Provider().getSnapshot({}, [&](SimpleEntry e) { entry = std::move(e); });
    EXPECT_TRUE(entry);  // the completion runs before the call returns
    return *entry;
  }
};

TEST_F(ProviderTest, NoRecordOrABadOneGivesThePlaceholderEntry) {
  for (int round = 0; round < 2; ++round) {
    auto entry = snapshot();
    EXPECT_EQ(entry.items.size(), 9u);
    EXPECT_EQ(entry.texts.widgetOpenApp, "Open Quorvi and start listening");
    EXPECT_TRUE(entry.images.empty());
    EXPECT_DOUBLE_EQ(entry.luminance, 0.1);
    EXPECT_EQ(entry.bgColor, (coregraphics::CGColor{18 / 255.0, 17 / 255.0, 22 / 255.0, 1}));
    store("{\"id\":1}");  // not a valid item: the second round reads a record that fails
  }
  store("", R"({"widgetOpenApp":"Own text"})");
  auto empty = snapshot();
  EXPECT_EQ(empty.items.size(), 9u);
  EXPECT_EQ(empty.texts.widgetOpenApp, "Own text");
}

TEST_F(ProviderTest, PicturesAreIndexedInItemOrderAndTheFirstGivesTheBackground) {
  std::string b = writePicture(home.file("b.png"), {0, 0, 0, 1});
  std::string c = writePicture(home.file("c.png"), {1, 1, 1, 1});
  store(item("a", "") + "," + item("b", b, R"(,"index":7)") + "," + item("c", c) + "," + item("d", "not a url"));
  auto entry = snapshot();
  ASSERT_EQ(entry.items.size(), 4u);
  ASSERT_EQ(entry.images.size(), 2u);
  EXPECT_FALSE(entry.items[0].index);
  EXPECT_EQ(entry.items[1].index, 0);
  EXPECT_EQ(entry.items[2].index, 1);
  EXPECT_FALSE(entry.items[3].index);
  // A black picture: luminance 0, lightened by 20 %: "#333333".
  EXPECT_DOUBLE_EQ(entry.luminance, 0);
  EXPECT_EQ(entry.bgColor, (coregraphics::CGColor{0x33 / 255.0, 0x33 / 255.0, 0x33 / 255.0, 1}));
}

TEST_F(ProviderTest, CacheKeepsTheLastNineAndSharesAPictureBetweenItems) {
  std::string items;
  for (int i = 0; i < 10; ++i) {
    std::string url = writePicture(home.file("p" + std::to_string(i) + ".png"), {i / 10.0, 0, 0, 1});
    items += (i ? "," : "") + item(std::to_string(i), url);
  }
  store(items);
  auto entry = snapshot();
  EXPECT_EQ(entry.images.size(), 10u);
  auto urls = ImageCache::shared().urls();
  ASSERT_EQ(urls.size(), 9u);
  EXPECT_NE(urls.front().find("p1.png"), std::string::npos);  // p0 went out when p9 came in

  ImageCache::shared().clear();
  quorvi_testing::LoopbackServer server;
  std::string png = quorvi_testing::readFile(home.file("p3.png"));
  server.serve("/art.png", png, "image/png");
  server.respondWithStatus("/missing.png", 404);
  store(item("x", server.url("/art.png")) + "," + item("y", server.url("/art.png")) + "," +
        item("z", server.url("/missing.png")));
  auto shared = snapshot();
  EXPECT_EQ(server.requestsFor("/art.png").size(), 1u);
  ASSERT_EQ(shared.images.size(), 2u);
  EXPECT_EQ(shared.images[0], shared.images[1]);
  EXPECT_FALSE(shared.items[2].index);
  EXPECT_EQ(ImageCache::shared().urls().size(), 1u);  // a failed read caches nothing
}

TEST_F(ProviderTest, TimelineHasFiveHourlyEntriesAndReloadsAtTheEnd) {
  store(item("a", ""));
  std::optional<widgetkit::Timeline<SimpleEntry>> timeline;
  Provider().getTimeline({}, [&](widgetkit::Timeline<SimpleEntry> t) { timeline = std::move(t); });
  ASSERT_TRUE(timeline);
  ASSERT_EQ(timeline->entries.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(timeline->entries[i].date - timeline->entries[0].date, std::chrono::hours(i));
  EXPECT_EQ(timeline->entries[0].date, dispatch::Clock::wall());
  EXPECT_EQ(timeline->policy.kind, widgetkit::TimelineReloadPolicy::Kind::atEnd);
}

TEST_F(ProviderTest, PictureReadsRefuseOtherSchemesAndOversizedData) {
  writePicture(home.file("big.png"), {0, 0, 1, 1}, 200, 200);
  auto url = foundation::NSURL::fileURLWithPath(home.file("big.png")).absoluteString();
  EXPECT_TRUE(loadPicture(url));
  PictureLimits fewPixels;
  fewPixels.maxPixels = 100;
  EXPECT_FALSE(loadPicture(url, fewPixels));
  PictureLimits fewBytes;
  fewBytes.maxBytes = 10;
  EXPECT_FALSE(loadPicture(url, fewBytes));
  EXPECT_FALSE(loadPicture("ftp://127.0.0.1/x.png"));
  EXPECT_FALSE(loadPicture(foundation::NSURL::fileURLWithPath(home.path()).absoluteString()));  // a folder
}
