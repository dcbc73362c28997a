#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <semaphore>
#include <thread>

#include "QuorviWidgetExtension/BackgroundColor.h"
#include "QuorviWidgetExtension/Provider.h"
#include "QuorviWidgetExtension/QuorviWidgetEntryView.h"
#include "app/UIImageColors.h"
#include "QuorviWidgetExtension/tests/WidgetFixtures.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/tests/ImageFixtures.h"
#include "platform/uikit/tests/StreamedImageFixtures.h"

using image_fixtures::ScreenScale;
using widget_testing::item;
using widget_testing::writePicture;

namespace {
std::shared_ptr<uikit::UIImage> picture() {
  return uikit::UIImage::imageWithCGImage(coregraphics::CGContext::createBitmap(10, 10, 1, true)->makeImage(), 1);
}
coregraphics::CGColor colourOf(RGB rgb) { return {rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0, 1}; }
}  // namespace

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
  for (int i = 0; i < 11; ++i) {
    std::string url = writePicture(home.file("p" + std::to_string(i) + ".png"), {i / 11.0, 0, 0, 1});
    items += (i ? "," : "") + item(std::to_string(i), url);
  }
  store(items);
  auto entry = snapshot();
  // Only the nine items a family draws have pictures; the tenth and eleventh are not read.
  ASSERT_EQ(entry.images.size(), 9u);
  EXPECT_EQ(entry.items.size(), 11u);
  EXPECT_FALSE(entry.items[9].index);
  EXPECT_FALSE(entry.items[10].index);
  auto urls = ImageCache::shared().urls();
  ASSERT_EQ(urls.size(), 9u);
  for (int i = 0; i < 9; ++i)  // in item order
    EXPECT_NE(urls[i].find("p" + std::to_string(i) + ".png"), std::string::npos) << i;
  // A new picture pushes out the oldest; a hit stays where it is.
  store(item("9", writePicture(home.file("p9.png"), {0.9, 0, 0, 1})) + "," +
        item("5", writePicture(home.file("p5.png"), {5 / 11.0, 0, 0, 1})));
  snapshot();
  urls = ImageCache::shared().urls();
  ASSERT_EQ(urls.size(), 9u);
  EXPECT_NE(urls.front().find("p1.png"), std::string::npos);
  EXPECT_NE(urls[4].find("p5.png"), std::string::npos);
  EXPECT_NE(urls.back().find("p9.png"), std::string::npos);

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

// On the test's clock: a stalled read ("s") holds its reader until the time it was
// given runs out; a healthy one ("h") answers at once. Four are read at once, each
// given what is left of the deadline, and none is started with almost nothing left.
TEST_F(ProviderTest, AWholeRefreshEndsItsReadsByTheDeadline) {
  struct Case {
    std::string pattern;
    std::string pictured;  // the items that get a picture
    std::vector<std::string> read;
  };
  const Case cases[] = {
      {"shshhh", ".h.hhh", {"0s", "1h", "2s", "3h", "4h", "5h"}},
      {"sssssh", "......", {"0s", "1s", "2s", "3s"}},  // four readers held to the end
      {"hhhhhhhhh", "hhhhhhhhh", {"0h", "1h", "2h", "3h", "4h", "5h", "6h", "7h", "8h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    ImageCache::shared().clear();
    std::string items;
    for (std::size_t i = 0; i < c.pattern.size(); ++i)
      items += (i ? "," : "") + item(std::to_string(i), "https://art.example/" + std::to_string(i) + c.pattern[i]);
    store(items);
    std::vector<std::string> reads;
    RefreshOptions options;
    options.deadline = std::chrono::seconds(5);
    const auto start = dispatch::Clock::monotonic();
    options.load = [&](const std::string& url, const PictureLimits& limits) -> Picture {
      reads.push_back(url.substr(url.rfind('/') + 1));
      EXPECT_LE(limits.connectTimeout, limits.totalTimeout);
      // Never past the deadline.
      EXPECT_LE(dispatch::Clock::monotonic() - start + std::chrono::duration<double>(limits.totalTimeout),
                std::chrono::seconds(5) + std::chrono::milliseconds(1));
      if (url.back() == 's') {
        dispatch::Semaphore never;
        EXPECT_FALSE(never.wait(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(limits.totalTimeout))));
        return {};
      }
      return Picture{picture(), std::nullopt};
    };
    auto entry = Provider::refresh(options);
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, c.read);
    std::string pictured;
    for (auto& it : entry.items) pictured += it.index ? 'h' : '.';
    EXPECT_EQ(pictured, c.pictured);
    EXPECT_LE(dispatch::Clock::monotonic() - start, std::chrono::seconds(5));
  }
}

TEST_F(ProviderTest, TwoRefreshesAtOnceReadAURLOnceAndCacheItOnce) {
  auto& cache = ImageCache::shared();
  std::binary_semaphore started{0}, gate{0};
  std::counting_semaphore<8> joined{0};
  std::atomic<int> loads{0};
  cache.setWaitObserver([&](const std::string&) { joined.release(); });
  const Picture art{picture(), std::nullopt};
  Picture first, second, impatient;
  std::thread a([&] {
    first = cache.obtain("https://art.example/x.png", {}, [&] {
      ++loads;
      started.release();
      gate.acquire();
      return art;
    }, std::chrono::seconds(30));
  });
  started.acquire();
  std::thread b([&] {
    second = cache.obtain("https://art.example/x.png", {}, [&] {
      ++loads;
      joined.release();  // a second read: the fault this test is about
      return art;
    }, std::chrono::seconds(30));
  });
  joined.acquire();
  // A caller with no time left does not wait for the read in flight.
  impatient = cache.obtain("https://art.example/x.png", {}, [&] { ++loads; return art; }, std::chrono::nanoseconds(0));
  gate.release();
  a.join();
  b.join();
  cache.setWaitObserver(nullptr);
  // Each refresh keeps what it got: the URL is cached once.
  cache.keep({{"https://art.example/x.png", first}, {"https://art.example/x.png", second}});
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(first.image, art.image);
  EXPECT_EQ(second.image, art.image);
  EXPECT_FALSE(impatient);
  EXPECT_EQ(cache.urls(), std::vector<std::string>{"https://art.example/x.png"});
}

TEST_F(ProviderTest, LargePicturesAreDecodedAtTheDrawnSizeAndGiveTheirColours) {
  ScreenScale screen(3);
  const auto size = PictureLimits::widgetPictureSize();
  EXPECT_EQ(size.fillSide, 429u);  // the large family's artwork, 143 points
  EXPECT_EQ(size.fitSide, 0u);
  EXPECT_EQ(PictureLimits::tilePictureSize().fillSide, 203u);  // a tile, 67.5 points
  EXPECT_EQ(PictureLimits::colorPictureSize().fitSide, 750u);  // the colours' working copy at high
  const auto teal = [](std::size_t, std::size_t) { return std::array<std::uint8_t, 4>{0, 128, 128, 255}; };
  ASSERT_TRUE(image_fixtures::writeStreamedPNG(home.file("banner.png"), 33000, 1000, teal, image_fixtures::PngKind::rgb8));
  ASSERT_TRUE(image_fixtures::writeStreamedJPEG(home.file("cover.jpg"), 6000, 4000, teal));
  auto fileURL = [&](const char* name) { return foundation::NSURL::fileURLWithPath(home.file(name)).absoluteString(); };
  store(item("banner", fileURL("banner.png")) + "," + item("cover", fileURL("cover.jpg")));
  auto entry = Provider::refresh();
  ASSERT_EQ(entry.images.size(), 2u);
  const auto& banner = *entry.images[0]->CGImage();
  const auto& cover = *entry.images[1]->CGImage();
  EXPECT_EQ(banner.width(), 4096u);
  EXPECT_EQ(banner.height(), 125u);
  EXPECT_EQ(cover.width(), 305u);  // kept at the size of its tile: 0.25 MB, not 96
  EXPECT_EQ(cover.height(), 203u);
  // The banner's teal gives the background (darkened from "#008080"), not a transparent picture's.
  EXPECT_NEAR(entry.luminance, relativeLuminance(RGB{0, 128, 128}), 1e-6);
  EXPECT_EQ(entry.bgColor, colourOf(parseHexColor(adjustHexColor("#008080", backgroundStep(entry.luminance)))));
  // And it draws: the small widget's artwork shows teal.
  widget_testing::FixedMeasurer measurer;
  swiftui::LayoutEngine engine(measurer);
  auto placed = engine.layout(QuorviWidgetEntryView{entry, widgetkit::WidgetFamily::systemSmall}.body({158, 158}), {158, 158});
  auto bitmap = coregraphics::CGContext::createBitmap(158, 158, 1, false);
  swiftui::render(placed, *bitmap);
  const auto middle = bitmap->makeImage()->rgbaAt(16 + 47, 16 + 47);
  EXPECT_EQ(middle[0], 0);
  EXPECT_NEAR(middle[1], 128, 2);
  EXPECT_NEAR(middle[2], 128, 2);
}

// The colour extraction at the widget's quality gives the same four colours from the
// reduced picture's working copy as from the full picture. (From the drawn picture it
// would not: enlarged to the working copy, "halves" gains blended reds.)
TEST_F(ProviderTest, ColoursFromTheReducedPictureAreThoseOfTheFullOne) {
  ScreenScale screen(3);
  using Pixel = std::array<std::uint8_t, 4>;
  struct Case { const char* name; std::size_t width, height; image_fixtures::PixelAt pixel; };
  const Case cases[] = {
      {"red", 3000, 2000, [](std::size_t, std::size_t) { return Pixel{255, 0, 0, 255}; }},
      {"white", 1500, 1000, [](std::size_t, std::size_t) { return Pixel{255, 255, 255, 255}; }},
      {"halves", 3000, 2000, [](std::size_t x, std::size_t) { return x < 1500 ? Pixel{255, 0, 0, 255} : Pixel{255, 255, 255, 255}; }},
      {"near-white and teal", 2000, 3000, [](std::size_t, std::size_t y) {
         return y < 2000 ? Pixel{240, 240, 240, 255} : Pixel{0, 128, 128, 255}; }},
      {"bands", 3000, 2000, [](std::size_t, std::size_t y) {
         const std::uint8_t band = static_cast<std::uint8_t>(y / 50);
         return Pixel{84, static_cast<std::uint8_t>(band * 6), static_cast<std::uint8_t>(128 + band % 5 * 25), 255}; }},
      {"transparent", 1500, 1500, [](std::size_t, std::size_t) { return Pixel{0, 0, 0, 0}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home.file(std::string(c.name) + ".png");
    ASSERT_TRUE(image_fixtures::writeStreamedPNG(path, c.width, c.height, c.pixel));
    auto full = uikit::UIImage::imageWithData(*foundation::NSFileManager::contentsAtPath(path),
                                              uikit::UIImageDecodingOptions{1, 30'000'000});
    auto reduced = loadPicture(foundation::NSURL::fileURLWithPath(path).absoluteString());
    ASSERT_TRUE(full && reduced);
    const auto drawn = uikit::codec::thumbnailPixelSize({c.width, c.height}, PictureLimits::widgetPictureSize());
    EXPECT_EQ(reduced.image->CGImage()->width(), drawn.width);
    EXPECT_EQ(reduced.image->CGImage()->height(), drawn.height);
    auto a = getColors(*full, UIImageColorsQuality::high);
    ASSERT_TRUE(reduced.data);
    const auto b = pictureColors(*reduced.data);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->backgroundHex, b->backgroundHex);
    EXPECT_EQ(a->primaryHex, b->primaryHex);
    EXPECT_EQ(a->secondaryHex, b->secondaryHex);
    EXPECT_EQ(a->detailHex, b->detailHex);
  }
}

// Everything the widget reads is a regular file within a limit: a pipe that no one
// writes, a device, a folder or a file over the limit (here valid content padded
// past it, which would be read without the limit) gives what a missing file gives,
// at once.
TEST_F(ProviderTest, TheRecordAndPicturesAreReadOnlyFromRegularFilesWithinTheirLimits) {
  enum class Kind { pipe, device, folder, oversized };
  const std::string record = R"({"items":[)" + item("a", "") + R"(],"texts":{"widgetOpenApp":"Listen"}})";
  const std::string suiteFile = foundation::DeviceHome::appGroupContainer("group.mordozerlin.quorvi") +
                                "/Library/Preferences/group.mordozerlin.quorvi.json";
  auto replace = [&](const std::string& path, Kind kind, const std::string& content, std::size_t limit) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    switch (kind) {
      case Kind::pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case Kind::device: std::filesystem::create_symlink("/dev/zero", path); break;
      case Kind::folder: std::filesystem::create_directory(path); break;
      case Kind::oversized: quorvi_testing::writeFile(path, content + std::string(limit + 1 - content.size(), ' ')); break;
    }
  };
  const std::string goodPicture = writePicture(home.file("good.png"), {0, 0, 1, 1});
  const std::string png = quorvi_testing::readFile(home.file("good.png"));
  for (Kind kind : {Kind::pipe, Kind::device, Kind::folder, Kind::oversized}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The record's suite file.
    simulateNewProcess();
    replace(suiteFile, kind, nlohmann::json{{"quorviWidgetData", record}}.dump(),
            static_cast<std::size_t>(foundation::kMaximumReadLength));
    auto placeholder = snapshot();
    EXPECT_EQ(placeholder.items.size(), 9u);
    EXPECT_EQ(placeholder.texts.widgetOpenApp, "Open Quorvi and start listening");
    // A picture: that item has none, the next one has its own.
    std::filesystem::remove_all(suiteFile);
    simulateNewProcess();
    ImageCache::shared().clear();
    replace(home.file("bad.png"), kind, png, PictureLimits{}.maxBytes);
    store(item("bad", foundation::NSURL::fileURLWithPath(home.file("bad.png")).absoluteString()) + "," +
          item("good", goodPicture));
    auto entry = snapshot();
    ASSERT_EQ(entry.items.size(), 2u);
    EXPECT_FALSE(entry.items[0].index);
    EXPECT_EQ(entry.items[1].index, 0);
    EXPECT_EQ(entry.images.size(), 1u);
  }
}

// On real threads: one host accepts and never answers (the first item), another sends
// its picture a byte at a time (the third). Each healthy item after them still has its
// picture by a short deadline, and both slow ones were really asked.
TEST_F(ProviderTest, AStalledOrTricklingHostHoldsOnlyItsOwnPicture) {
  const std::string png = quorvi_testing::readFile(
      widget_testing::writePicture(home.file("art.png"), {0, 0, 0, 1}).substr(std::string("file://").size()));
  ASSERT_FALSE(png.empty());
  auto threaded = std::make_shared<dispatch::ThreadedExecutor>();
  dispatch::setExecutor(threaded);
  {
    quorvi_testing::LoopbackServer server;
    server.stall("/stalled.png", std::chrono::minutes(2));
    quorvi_testing::LoopbackResponse trickle;
    trickle.body = png;
    trickle.contentType = "image/png";
    trickle.pieceSize = 1;
    trickle.pieceInterval = std::chrono::milliseconds(250);
    server.respond("/trickle.png", trickle);
    std::string items = item("stalled", server.url("/stalled.png")) + "," + item("h1", server.url("/h1.png")) + "," +
                        item("trickle", server.url("/trickle.png"));
    for (int i = 1; i <= 6; ++i) {
      server.serve("/h" + std::to_string(i) + ".png", png, "image/png");
      if (i > 1) items += "," + item("h" + std::to_string(i), server.url("/h" + std::to_string(i) + ".png"));
    }
    store(items);
    RefreshOptions options;
    options.deadline = std::chrono::seconds(2);
    auto entry = Provider::refresh(options);
    ASSERT_EQ(entry.items.size(), 8u);
    EXPECT_FALSE(entry.items[0].index);
    EXPECT_FALSE(entry.items[2].index);
    std::vector<long long> healthy;
    for (auto& it : entry.items)
      if (it.id[0] == 'h' && it.index) healthy.push_back(*it.index);
    EXPECT_EQ(healthy, (std::vector<long long>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(entry.images.size(), 6u);
    EXPECT_EQ(server.requestsFor("/stalled.png").size(), 1u);
    EXPECT_EQ(server.requestsFor("/trickle.png").size(), 1u);
    // The first picture (h1's, black) gives the background.
    EXPECT_EQ(entry.bgColor, (coregraphics::CGColor{0x33 / 255.0, 0x33 / 255.0, 0x33 / 255.0, 1}));
  }
  dispatch::setExecutor(executor);
  threaded->shutdown(std::chrono::seconds(10));
}

// Whatever the record's length, pixels only for what a family draws: the first item at
// the artwork's size, items 2 to 9 at a tile's, none past the ninth. A cached picture
// too small for its new place is read again.
TEST_F(ProviderTest, OnlyTheNineDrawnItemsHavePicturesEachAtItsPlacesSize) {
  ScreenScale screen(3);
  const auto teal = [](std::size_t, std::size_t) { return std::array<std::uint8_t, 4>{0, 128, 128, 255}; };
  ASSERT_TRUE(image_fixtures::writeStreamedPNG(home.file("cover.png"), 900, 600, teal, image_fixtures::PngKind::rgb8));
  quorvi_testing::LoopbackServer server;
  const std::string png = quorvi_testing::readFile(home.file("cover.png"));
  std::string items;
  for (int i = 0; i < 50; ++i) {
    server.serve("/p" + std::to_string(i) + ".png", png, "image/png");
    items += (i ? "," : "") + item(std::to_string(i), server.url("/p" + std::to_string(i) + ".png"));
  }
  store(items);
  auto entry = snapshot();
  ASSERT_EQ(entry.items.size(), 50u);
  ASSERT_EQ(entry.images.size(), 9u);
  EXPECT_EQ(server.requestCount(), 9u);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    if (i >= 9) {
      EXPECT_FALSE(entry.items[i].index);
      continue;
    }
    ASSERT_EQ(entry.items[i].index, i);
    const auto& image = *entry.images[i]->CGImage();
    EXPECT_EQ(image.height(), i == 0 ? 429u : 203u);
    EXPECT_EQ(image.width(), i == 0 ? 644u : 305u);
  }
  // The fourth picture, cached as a tile, comes first: too small, so read again; the
  // first, cached at the artwork's size, does for a tile.
  store(item("3", server.url("/p3.png")) + "," + item("0", server.url("/p0.png")));
  server.clearRequests();
  auto next = snapshot();
  ASSERT_EQ(next.images.size(), 2u);
  EXPECT_EQ(next.images[0]->CGImage()->height(), 429u);
  EXPECT_EQ(next.images[1]->CGImage()->height(), 429u);
  EXPECT_EQ(server.requestsFor("/p3.png").size(), 1u);
  EXPECT_EQ(server.requestsFor("/p0.png").size(), 0u);
  auto cached = ImageCache::shared().entries();
  ASSERT_EQ(cached.size(), 9u);
  EXPECT_EQ(cached.back().url, server.url("/p3.png"));
  EXPECT_EQ(cached.back().side, 429u);
}

// The colours are taken once, from the first picture: from the bytes just read, from
// the cache when they were taken before, or by reading a cached picture again when it
// comes first without them.
TEST_F(ProviderTest, TheColoursComeOnceFromTheFirstPicture) {
  quorvi_testing::LoopbackServer server;
  const std::pair<const char*, coregraphics::CGColor> colours[] = {
      {"white", {1, 1, 1, 1}}, {"black", {0, 0, 0, 1}}, {"red", {1, 0, 0, 1}}, {"grey", {0.5, 0.5, 0.5, 1}},
      {"blue", {0, 0, 1, 1}}};
  for (const auto& [name, colour] : colours) {
    writePicture(home.file(std::string(name) + ".png"), colour);
    server.serve(std::string("/") + name + ".png", quorvi_testing::readFile(home.file(std::string(name) + ".png")),
                 "image/png");
  }
  server.respondWithStatus("/missing.png", 404);
  auto at = [&](const char* name) { return item(name, server.url(std::string("/") + name + ".png")); };
  const auto background = [](const char* hex) { return colourOf(parseHexColor(hex)); };

  // Five pictures: only the first has colours, and they give the background.
  store(at("white") + "," + at("black") + "," + at("red") + "," + at("grey") + "," + at("blue"));
  auto five = snapshot();
  ASSERT_EQ(five.images.size(), 5u);
  EXPECT_EQ(five.bgColor, background("#404040"));  // white, darkened by 75 %
  auto cached = ImageCache::shared().entries();
  ASSERT_EQ(cached.size(), 5u);
  EXPECT_TRUE(cached[0].colors);
  for (std::size_t i = 1; i < cached.size(); ++i) EXPECT_FALSE(cached[i].colors) << i;

  struct Case {
    const char* name;
    std::string items;
    const char* background;
    std::vector<std::pair<const char*, std::size_t>> requests;
  };
  const Case cases[] = {
      // Cached with its colours: nothing is read.
      {"cached first", at("white") + "," + at("red"), "#404040", {{"/white.png", 0}, {"/red.png", 0}}},
      // The first read fails: the second picture is first, its colours from the bytes it was
      // read with (blue, luminance 0.0722: kept as it is).
      {"first fails", item("m", server.url("/missing.png")) + "," + item("x", "") + "," + at("blue") + "," + at("black"),
       "#0000FF", {{"/missing.png", 1}, {"/blue.png", 1}, {"/black.png", 0}}},
      // Black was cached as a tile without colours: first now, it is read for them.
      {"cached without colours", item("x", "") + "," + at("black") + "," + at("grey"), "#333333",
       {{"/black.png", 1}, {"/grey.png", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    store(c.items);
    auto entry = snapshot();
    EXPECT_EQ(entry.bgColor, background(c.background));
    for (const auto& [path, count] : c.requests) EXPECT_EQ(server.requestsFor(path).size(), count) << path;
  }
}
