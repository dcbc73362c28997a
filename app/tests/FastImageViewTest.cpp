/*
 * Drives the FastImageView component through a runtime harness and a loopback HTTP server, then
 * checks the events each view reports, the requests the server receives, and the pictures and
 * cache entries left behind. The fixture resets the shared image downloader and cache around every
 * test. `make` creates a view with its handler properties first and records each event it emits
 * into a log kept per tag. Helpers read that log, run the harness's queues until a view reports
 * its end event, or call a module method and wait for it to settle. Fades and animation frames
 * move only when the environment's executor clock is advanced, never with wall time.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "app/FastImageView.h"
#include "platform/foundation/NSDataBase64.h"
#include "platform/imageloading/ImageCache.h"
#include "platform/imageloading/ImageDownloader.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "runtime/testing/RuntimeHarness.h"

using runtime::Value;
using quorvi_testing::LoopbackResponse;

namespace {

// PNG bytes of a `w` × `h` picture: opaque `color` inside, clear in the left column.
std::string picturePNG(double w, double h, coregraphics::CGColor color) {
  // A scale of 1 makes the bitmap exactly w × h pixels, so the pixel coordinates read by later
  // tests match the drawing. Passing false for opacity lets the unfilled column stay transparent.
  uikit::UIGraphicsBeginImageContextWithOptions({w, h}, false, 1);
  auto context = uikit::UIGraphicsGetCurrentContext();
  context->setFillColor(color);
  // Filling from x = 1 leaves column 0 clear: for the 4 × 3 picture a 3 × 3 block is filled, and
  // the tests read pixel (0, 1) for zero alpha and pixel (2, 1) for the colour.
  context->fillRect({{1, 0}, {w - 1, h}});
  // The image is taken before the context is ended, while the context still holds the drawing.
  auto png = uikit::UIImagePNGRepresentation(uikit::UIGraphicsGetImageFromCurrentImageContext());
  uikit::UIGraphicsEndImageContext();
  return std::string(png->begin(), png->end());
}

std::string dataURI(const std::string& png) {
  // Tests use this data URI form to load a picture with no network request; several of them check
  // that the server's request count stays at zero.
  return "data:image/png;base64," + foundation::base64EncodedString(foundation::NSData(png.begin(), png.end()));
}

// A 1 × 1 GIF of two frames: red for 0.2 s, then blue for 0.3 s.
std::string twoFrameGIF() {
  const unsigned char bytes[] = {
      'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF,  // screen, two colours
      0x21, 0xF9, 4, 0, 20, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,  // red
      0x21, 0xF9, 4, 0, 30, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,  // blue
      0x3B};
  // The length comes from sizeof rather than a terminator, so the zero bytes inside the array stay
  // in the string.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

constexpr double kRed = 4294901760.0;   // 0xFFFF0000
constexpr double kBlue = 4278190335.0;  // 0xFF0000FF

// `make` sets these five event properties to true before any other property, so a view made with
// handlers reports every event from its first one. Tests that pass false subscribe later through
// listenToViewEvent.
const char* const kAllHandlers[] = {"onFastImageLoadStart", "onFastImageProgress", "onFastImageError",
                                    "onFastImageLoad", "onFastImageLoadEnd"};

class FastImageViewTest : public quorvi_testing::TestEnvironment {
 protected:
  FastImageViewTest() {
    // The library is reset before any view exists, and the queues are run until idle so that no
    // work posted by the reset is still pending once the test starts.
    resetLibrary();
    runUntilIdle();
  }
  ~FastImageViewTest() override {
    // Loads still in flight are run to completion before the shared downloader and cache are reset
    // underneath them.
    runUntilIdle();
    resetLibrary();
  }
  static void resetLibrary() {
    imageloading::ImageDownloader::shared().resetForNewProcess();
    imageloading::ImageCache::shared().resetForNewProcess();
  }

  // A view made as the bundle makes one: its handlers first, then the other properties.
  int make(const Value& props, bool handlers = true) {
    // Properties go in as [name, value] pairs so that their order is kept: handlers come first,
    // then the given props.
    Value ordered = Value::array();
    if (handlers)
      for (auto name : kAllHandlers) ordered.push_back(Value::array({name, true}));
    for (auto& [name, value] : props.items()) ordered.push_back(Value::array({name, value}));
    auto log = std::make_shared<std::vector<Value>>();
    // The log is shared with the callback, which fills it. An event with an empty body is stored
    // as its bare name, and any other as a [name, body] pair; `loaded` and `failed` compare
    // against exactly these shapes.
    int tag = harness.bridge->createView("FastImageView", ordered, [log](const std::string& name, const Value& body) {
      log->push_back(body.empty() ? Value(name) : Value::array({name, body}));
    });
    // A zero tag is treated as a failed creation.
    EXPECT_NE(tag, 0);
    events_[tag] = log;
    return tag;
  }
  const std::vector<Value>& events(int tag) { return *events_[tag]; }
  bool ended(int tag) {
    for (auto& e : events(tag))
      if (e == "onFastImageLoadEnd") return true;
    return false;
  }
  // Runs the harness until the view has reported onFastImageLoadEnd. It returns false if
  // `runUntil` gives up first.
  bool waitForEnd(int tag) { return runUntil([&] { return ended(tag); }); }
  std::shared_ptr<FFFastImageView> view(int tag) {
    return std::static_pointer_cast<FFFastImageView>(harness.bridge->viewForTag(tag));
  }
  // Answers the headers, then holds the body back (a request is seen at once).
  void hold(const std::string& path) {
    LoopbackResponse held;
    held.body = png;
    // With stallAfter at 0 the headers are sent but no body bytes, and the gate named "never" is
    // never opened. The load therefore stays pending for the whole stall while the test inspects
    // the view.
    held.stallAfter = 0;
    held.stallFor = std::chrono::seconds(10);
    held.gate = "never";
    server.respond(path, held);
  }
  Value source(const std::string& path, Value extra = Value::object()) {
    // The path's URL always replaces any "uri" already in `extra`; every other key in `extra` is
    // kept.
    extra["uri"] = server.url(path);
    return extra;
  }
  static Value loaded(double w, double h) {
    // The load event carries the picture's pixel size; for the fixture's `png` this is loaded(4,
    // 3).
    return Value::array({"onFastImageLoad", Value{{"width", w}, {"height", h}}});
  }
  static std::vector<Value> failed() {
    // A failed load reports exactly start, error and end, with no progress or load event in
    // between.
    return {Value("onFastImageLoadStart"), Value("onFastImageError"), Value("onFastImageLoadEnd")};
  }
  Value settle(const std::string& method) {
    auto pending = harness.call("FastImageView", method);
    // The call must settle and must be fulfilled. If it never settles, "unsettled" is returned so
    // the caller's comparison fails instead of reading an empty value.
    EXPECT_TRUE(runUntil([&] { return pending->has_value(); }));
    EXPECT_TRUE(pending->has_value() && (*pending)->fulfilled);
    return pending->has_value() ? (*pending)->value : Value("unsettled");
  }

  runtime_testing::RuntimeHarness harness{home.path()};
  quorvi_testing::LoopbackServer server;
  // A 4 × 3 picture, opaque green except for its clear left column. The untinted check near the
  // end of the file reads {0, 255, 0, 255} from it.
  std::string png = picturePNG(4, 3, {0, 1, 0, 1});

 private:
  // Maps each view tag to the log its event callback fills.
  std::map<int, std::shared_ptr<std::vector<Value>>> events_;
};

// Every event of a data URI is emitted during `make` itself, so the log is compared without
// running any queue.
TEST_F(FastImageViewTest, ADataURIReportsAtOnceInOrder) {
  struct Case {
    const char* name;
    std::string uri;
    std::vector<Value> expected;
  };
  // The cap case works like this: cap / 3 * 4 base64 characters decode to the cap, and the 8 extra
  // characters add 6 bytes. With a cap of 300, for example, that is 400 + 8 characters, which
  // decode to 306 bytes.
  const Case cases[] = {
      {"a picture",
       dataURI(png),
       {Value("onFastImageLoadStart"), Value::array({"onFastImageProgress", Value{{"loaded", 1}, {"total", 1}}}),
        loaded(4, 3), Value("onFastImageLoadEnd")}},
      {"not a picture", "data:image/png;base64,AAAA", failed()},
      {"not base64", "data:image/png;base64,%%%", failed()},
      {"over the cap", "data:image/png;base64," + std::string(kFastImageMaxDataURIBytes / 3 * 4 + 8, 'A'), failed()},
  };
  for (auto& c : cases) {
    int tag = make(Value{{"source", Value{{"uri", c.uri}}}});
    EXPECT_EQ(events(tag), c.expected) << c.name;  // no queue had to run
    EXPECT_EQ(server.requestCount(), 0u);
    auto shown = view(tag)->image();
    // Only the successful case expects four events, so a picture should be shown exactly when four
    // are expected.
    EXPECT_EQ(bool(shown), c.expected.size() == 4) << c.name;
  }
}

TEST_F(FastImageViewTest, TwoImmutableViewsOfOneURLMakeOneRequest) {
  server.serve("/one.png", png, "image/png");
  int a = make(Value{{"source", source("/one.png")}});
  // A default-cache view and an immutable-cache view start loading the same URL together, and the
  // server must see only one request for both.
  int b = make(Value{{"source", source("/one.png", Value{{"cache", "immutable"}})}});
  ASSERT_TRUE(runUntil([&] { return ended(a) && ended(b); }));
  for (int tag : {a, b}) {
    auto& log = events(tag);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "onFastImageLoadStart");
    EXPECT_EQ(log[log.size() - 2], loaded(4, 3));
    // The number of progress events is not fixed, so every entry between the start event and the
    // load event is checked as progress.
    for (std::size_t i = 1; i + 2 < log.size(); ++i) EXPECT_EQ(log[i][0], "onFastImageProgress");
  }
  EXPECT_EQ(server.requestCount(), 1u);
  // A third view later is served from memory.
  int c = make(Value{{"source", source("/one.png")}});
  ASSERT_TRUE(waitForEnd(c));
  EXPECT_EQ(server.requestCount(), 1u);
  // The loaded picture is also written to disk under a path keyed by its URL.
  EXPECT_TRUE(std::filesystem::exists(imageloading::ImageCache::shared().diskPathForKey(server.url("/one.png"))));
}

TEST_F(FastImageViewTest, WebAsksTheServerAgainWithItsValidators) {
  server.handle("/web.png", [&](const quorvi_testing::RecordedRequest& request) {
    LoopbackResponse response;
    response.contentType = "image/png";
    response.headers = {{"ETag", "\"w1\""}};
    // The server answers 304 only to a request that repeats the ETag it sent. The second view
    // still reports a 4 × 3 load, so it was served from the copy it already had.
    if (request.header("If-None-Match") == "\"w1\"") {
      response.status = 304;
    } else {
      response.body = png;
    }
    return response;
  });
  int first = make(Value{{"source", source("/web.png", Value{{"cache", "web"}})}});
  ASSERT_TRUE(waitForEnd(first));
  int second = make(Value{{"source", source("/web.png", Value{{"cache", "web"}})}});
  ASSERT_TRUE(waitForEnd(second));
  auto requests = server.requestsFor("/web.png");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"w1\"");
  auto& log = events(second);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], loaded(4, 3));
}

// The cacheOnly policy never makes a request. It fails on a miss, succeeds after an ordinary load
// has filled the cache, and fails again once both the memory cache and the disk cache are cleared;
// the single request comes from the ordinary load.
TEST_F(FastImageViewTest, CacheOnlyFailsOnAMissAndAfterBothClears) {
  server.serve("/c.png", png, "image/png");
  int miss = make(Value{{"source", source("/c.png", Value{{"cache", "cacheOnly"}})}});
  ASSERT_TRUE(waitForEnd(miss));
  EXPECT_EQ(events(miss), failed());
  EXPECT_EQ(server.requestCount(), 0u);

  ASSERT_TRUE(waitForEnd(make(Value{{"source", source("/c.png")}})));
  int hit = make(Value{{"source", source("/c.png", Value{{"cache", "cacheOnly"}})}});
  ASSERT_TRUE(waitForEnd(hit));
  EXPECT_EQ(events(hit).back(), "onFastImageLoadEnd");
  EXPECT_EQ(events(hit)[events(hit).size() - 2], loaded(4, 3));

  // Both clear methods resolve with null.
  EXPECT_EQ(settle("clearMemoryCache"), nullptr);
  EXPECT_EQ(settle("clearDiskCache"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(imageloading::ImageCache::shared().diskPathForKey(server.url("/c.png"))));
  int cleared = make(Value{{"source", source("/c.png", Value{{"cache", "cacheOnly"}})}});
  ASSERT_TRUE(waitForEnd(cleared));
  EXPECT_EQ(events(cleared), failed());
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(FastImageViewTest, TheDiskCacheServesANewProcessWithTheServerGone) {
  auto server2 = std::make_unique<quorvi_testing::LoopbackServer>();
  server2->serve("/d.png", png, "image/png");
  const std::string address = server2->url("/d.png");
  ASSERT_TRUE(waitForEnd(make(Value{{"source", Value{{"uri", address}}}})));
  // With the server gone, only the disk cache can supply the picture. resetLibrary drops
  // per-process state but keeps the files under the same home.
  server2.reset();
  resetLibrary();  // a new process over the same home
  int again = make(Value{{"source", Value{{"uri", address}, {"cache", "cacheOnly"}}}});
  ASSERT_TRUE(waitForEnd(again));
  EXPECT_EQ(events(again)[events(again).size() - 2], loaded(4, 3));
}

TEST_F(FastImageViewTest, HeadersGoOnTheRequestUnlessOneIsNotAString) {
  server.serve("/h.png", png, "image/png");
  int good = make(Value{{"source", source("/h.png?good", Value{{"headers", {{"X-Token", "t1"}, {"X-Other", "o"}}}})}});
  // One header with a non-string value drops every header of that source, not only the bad one,
  // and the picture still loads.
  int bad = make(Value{{"source", source("/h.png?bad", Value{{"headers", {{"X-Token", "t2"}, {"X-Count", 3}}}})}});
  ASSERT_TRUE(runUntil([&] { return ended(good) && ended(bad); }));
  EXPECT_EQ(events(bad)[events(bad).size() - 2], loaded(4, 3));
  std::map<std::string, quorvi_testing::RecordedRequest> byQuery;
  // Both views ask for /h.png, so their requests are told apart by query string.
  for (auto& r : server.requestsFor("/h.png")) byQuery[r.query] = r;
  ASSERT_EQ(byQuery.size(), 2u);
  EXPECT_EQ(byQuery["good"].header("X-Token"), "t1");
  EXPECT_EQ(byQuery["good"].header("X-Other"), "o");
  EXPECT_FALSE(byQuery["bad"].header("X-Token"));
  EXPECT_FALSE(byQuery["bad"].header("X-Count"));
  auto lines = logs->lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[error] Values of HTTP headers passed must be  of type string. Value of header "
                      "'X-Count' is not a string."),
            lines.end());
  // The log names the header that was rejected but never shows any header value.
  EXPECT_FALSE(logs->contains("t1"));
  EXPECT_FALSE(logs->contains("t2"));
}

TEST_F(FastImageViewTest, ASourcesHeadersDoNotFollowARedirectToAnotherHost) {
  quorvi_testing::LoopbackServer other;
  other.serve("/cdn.png", png, "image/png");
  server.serve("/own.png", png, "image/png");
  // One redirect leaves for another host and the other stays on the same server. The source's
  // headers must follow the same-host hop and be dropped on the cross-host hop.
  server.redirect("/away.png", other.url("/cdn.png"), 302);
  server.redirect("/near.png", "/own.png", 301);
  Value headers = Value{{"Authorization", "Bearer source-secret"}, {"X-Token", "t1"}};
  int away = make(Value{{"source", source("/away.png", Value{{"headers", headers}})}});
  int near = make(Value{{"source", source("/near.png", Value{{"headers", headers}})}});
  ASSERT_TRUE(runUntil([&] { return ended(away) && ended(near); }));
  EXPECT_EQ(events(away)[events(away).size() - 2], loaded(4, 3));
  EXPECT_EQ(events(near)[events(near).size() - 2], loaded(4, 3));
  for (auto path : {"/away.png", "/near.png", "/own.png"}) {
    SCOPED_TRACE(path);
    auto asked = server.requestsFor(path);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer source-secret");
    EXPECT_EQ(asked[0].header("X-Token"), "t1");
  }
  auto abroad = other.requestsFor("/cdn.png");
  ASSERT_EQ(abroad.size(), 1u);
  EXPECT_FALSE(abroad[0].header("Authorization"));
  EXPECT_FALSE(abroad[0].header("X-Token"));
}

// A listener added late gets only what applies to the view's state now: a finished view replays
// load and end, a failed one replays error, and a pending one replays start.
TEST_F(FastImageViewTest, HandlersSetLateGetWhatTheyMissed) {
  int shown = make(Value{{"source", Value{{"uri", dataURI(png)}}}}, false);
  EXPECT_TRUE(events(shown).empty());
  for (auto name : {"onFastImageLoad", "onFastImageLoadEnd", "onFastImageError"})
    harness.bridge->listenToViewEvent(shown, name);
  EXPECT_EQ(events(shown), (std::vector<Value>{loaded(4, 3), Value("onFastImageLoadEnd")}));

  int broken = make(Value{{"source", Value{{"uri", "data:image/png;base64,AAAA"}}}}, false);
  for (auto name : {"onFastImageLoad", "onFastImageError"}) harness.bridge->listenToViewEvent(broken, name);
  EXPECT_EQ(events(broken), std::vector<Value>{Value("onFastImageError")});

  hold("/slow.png");
  int pending = make(Value{{"source", source("/slow.png")}}, false);
  harness.bridge->listenToViewEvent(pending, "onFastImageLoadStart");
  EXPECT_EQ(events(pending), std::vector<Value>{Value("onFastImageLoadStart")});
}

TEST_F(FastImageViewTest, AReloadForgetsAnEarlierFailure) {
  server.respondWithStatus("/gone.png", 404);
  int tag = make(Value{{"source", source("/gone.png")}}, false);
  harness.bridge->listenToViewEvent(tag, "onFastImageLoadEnd");
  ASSERT_TRUE(waitForEnd(tag));
  EXPECT_TRUE(view(tag)->hasErrored());
  hold("/slow.png");
  harness.bridge->updateView(tag, Value{{"source", source("/slow.png")}});
  // Setting a new source clears the error flag, so the error listener added afterwards gets no
  // replay and the log still holds only the earlier end event.
  EXPECT_FALSE(view(tag)->hasErrored());
  harness.bridge->listenToViewEvent(tag, "onFastImageError");
  EXPECT_EQ(events(tag), std::vector<Value>{Value("onFastImageLoadEnd")});
}

TEST_F(FastImageViewTest, TheSameSourceArrivingAgainReloads) {
  server.serve("/again.png", png, "image/png");
  int tag = make(Value{{"source", source("/again.png")}});
  ASSERT_TRUE(waitForEnd(tag));
  const auto before = events(tag).size();
  // An identical source arriving again starts a fresh load, which begins with a new start event.
  harness.bridge->updateView(tag, Value{{"source", source("/again.png")}});
  ASSERT_TRUE(runUntil([&] { return events(tag).size() > before && events(tag).back() == "onFastImageLoadEnd"; }));
  EXPECT_EQ(events(tag)[before], "onFastImageLoadStart");
}

TEST_F(FastImageViewTest, TheTintRecoloursTheShownPictureAndLaterOnes) {
  int tag = make(Value{{"tintColor", kRed}, {"source", Value{{"uri", dataURI(png)}}}}, false);
  auto shown = view(tag)->image();
  ASSERT_TRUE(shown);
  auto pixel = [&](std::size_t x, std::size_t y) { return view(tag)->image()->CGImage()->rgbaAt(x, y); };
  // The tint recolours opaque pixels and keeps their alpha, and it leaves the picture's size
  // unchanged.
  EXPECT_EQ(pixel(2, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(0, 1)[3], 0);  // the clear column stays clear
  EXPECT_EQ(view(tag)->image()->size().width, 4);

  harness.bridge->updateView(tag, Value{{"tintColor", kBlue}});
  EXPECT_EQ(pixel(2, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // Clearing the tint with null keeps the blue picture; the original green does not come back.
  harness.bridge->updateView(tag, Value{{"tintColor", nullptr}});
  EXPECT_EQ(pixel(2, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));

  // Untinted, the picture keeps its own colour.
  int plain = make(Value{{"source", Value{{"uri", dataURI(png)}}}}, false);
  EXPECT_EQ(view(plain)->image()->CGImage()->rgbaAt(2, 1), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST_F(FastImageViewTest, AnAnimatedPicturePlaysItsFramesTintedInExecutorTime) {
  const std::string gif = twoFrameGIF();
  const std::string uri = "data:image/gif;base64," + foundation::base64EncodedString(foundation::NSData(gif.begin(), gif.end()));
  int tag = make(Value{{"source", Value{{"uri", uri}}}}, false);
  auto colour = [&] { return view(tag)->image()->CGImage()->rgbaAt(0, 0); };
  ASSERT_TRUE(view(tag)->animatedImage());
  EXPECT_EQ(view(tag)->animatedImage()->images().size(), 2u);
  EXPECT_EQ(colour(), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  // The frames advance only with executor time: at 200 ms the second frame shows, and after 300 ms
  // more the animation is back on the first.
  advanceBy(std::chrono::milliseconds(200));
  EXPECT_EQ(colour(), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  advanceBy(std::chrono::milliseconds(300));
  EXPECT_EQ(colour(), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  // A tint recolours every frame and the animation goes on.
  harness.bridge->updateView(tag, Value{{"tintColor", 4278255360.0}});  // 0xFF00FF00
  EXPECT_EQ(colour(), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  advanceBy(std::chrono::milliseconds(200));
  EXPECT_EQ(colour(), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(view(tag)->animatedImage()->images().size(), 2u);
}

TEST_F(FastImageViewTest, TeardownCancelsTheLoadAndReportsNothing) {
  hold("/slow.png");
  int tag = make(Value{{"source", source("/slow.png")}});
  ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
  // Destroying the view while its body is held cancels the download, and no running download is
  // left in the shared downloader.
  harness.bridge->destroyView(tag);
  ASSERT_TRUE(runUntil([&] { return imageloading::ImageDownloader::shared().runningCount() == 0; }));
  runUntilIdle();
  // The cancelled load reports no error and no end event.
  EXPECT_EQ(events(tag), std::vector<Value>{Value("onFastImageLoadStart")});
}

TEST_F(FastImageViewTest, PreloadHeadersStayOnTheirOwnSource) {
  for (auto path : {"/p1.png", "/p2.png", "/later.png"}) server.serve(path, png, "image/png");
  // Preload is given two sources, only the first of which has a header, plus a priority option.
  auto calls = harness.callWithCallbacks(
      "FastImageView", "preload",
      Value::array({Value::array({source("/p1.png", Value{{"headers", {{"X-Pre", "1"}}}}), source("/p2.png"),
                                  Value{{"priority", "high"}}})}),
      0);
  ASSERT_TRUE(runUntil([&] { return server.requestCount() == 2; }));
  runUntilIdle();
  // Each prefetch request carries only its own source's headers. The shared downloader's default
  // headers stay empty, so a later request from an unrelated view gets no X-Pre either.
  EXPECT_EQ(server.requestsFor("/p1.png").at(0).header("X-Pre"), "1");
  EXPECT_FALSE(server.requestsFor("/p2.png").at(0).header("X-Pre"));
  EXPECT_TRUE(imageloading::ImageDownloader::shared().defaultHeaders().empty());
  // Both pictures must be on disk before the views are made, so that the first view's load is
  // served from the cache.
  ASSERT_TRUE(runUntil([&] {
    auto& cache = imageloading::ImageCache::shared();
    return cache.entryFromDisk(server.url("/p1.png")).has_value() && cache.entryFromDisk(server.url("/p2.png")).has_value();
  }));
  // The prefetched pictures are cached: a view shows them without asking again.
  int cached = make(Value{{"source", source("/p1.png")}});
  ASSERT_TRUE(waitForEnd(cached));
  EXPECT_EQ(server.requestsFor("/p1.png").size(), 1u);
  int later = make(Value{{"source", source("/later.png")}});
  ASSERT_TRUE(waitForEnd(later));
  EXPECT_FALSE(server.requestsFor("/later.png").at(0).header("X-Pre"));
}

TEST_F(FastImageViewTest, TheFadeRunsInExecutorTime) {
  server.serve("/fade.png", png, "image/png");
  int tag = make(Value{{"animation", "fade"}, {"source", source("/fade.png")}});
  ASSERT_TRUE(waitForEnd(tag));
  // The fade starts at alpha 0 when the load ends and reaches 1 only after 500 ms of executor
  // time.
  EXPECT_EQ(view(tag)->alpha(), 0);
  // Setting the animation to "none" in the middle of the fade does not stop it.
  harness.bridge->updateView(tag, Value{{"animation", "none"}});  // does not take the fade away
  advanceBy(std::chrono::milliseconds(250));
  EXPECT_GT(view(tag)->alpha(), 0);
  EXPECT_LT(view(tag)->alpha(), 1);
  advanceBy(std::chrono::milliseconds(250));
  EXPECT_EQ(view(tag)->alpha(), 1);
}

TEST_F(FastImageViewTest, ResizeModesAndClipping) {
  int tag = make(Value::object(), false);
  auto v = view(tag);
  // A new view defaults to aspect fill and clips its content to its bounds.
  EXPECT_EQ(v->contentMode(), uikit::UIViewContentMode::ScaleAspectFill);
  EXPECT_TRUE(v->clipsToBounds());
  const std::pair<const char*, uikit::UIViewContentMode> modes[] = {
      {"contain", uikit::UIViewContentMode::ScaleAspectFit},
      {"stretch", uikit::UIViewContentMode::ScaleToFill},
      {"center", uikit::UIViewContentMode::Center},
      {"cover", uikit::UIViewContentMode::ScaleAspectFill},
  };
  for (auto& [name, mode] : modes) {
    harness.bridge->updateView(tag, Value{{"resizeMode", name}});
    EXPECT_EQ(v->contentMode(), mode) << name;
  }
  harness.bridge->updateView(tag, Value{{"resizeMode", "sideways"}});
  // An unknown resize mode falls back to the cover mode, aspect fill.
  EXPECT_EQ(v->contentMode(), uikit::UIViewContentMode::ScaleAspectFill);
}

TEST_F(FastImageViewTest, WithoutASourceTheDefaultShowsOrThePictureStays) {
  int tag = make(Value{{"source", Value{{"uri", dataURI(png)}}}}, false);
  auto picture = view(tag)->image();
  ASSERT_TRUE(picture);
  // A null source keeps the picture that is already shown.
  harness.bridge->updateView(tag, Value{{"source", nullptr}});
  EXPECT_EQ(view(tag)->image(), picture);
  harness.bridge->updateView(tag, Value{{"defaultSource", dataURI(picturePNG(7, 7, {0, 0, 1, 1}))}});
  ASSERT_TRUE(view(tag)->image());
  // With no source set, the default source is shown; it is 7 pixels wide, which tells it apart
  // from the 4-pixel picture.
  EXPECT_EQ(view(tag)->image()->size().width, 7);
}

}  // namespace
