/*
 * Exercises the downloader, the cache, the loads by policy, the view and HTTP freshness against a
 * local loopback server. The test environment's executor and clock are advanced by the tests
 * themselves. Each test starts and ends with the shared downloader and cache reset, while the disk
 * under the test home survives a reset, which is how tests model a relaunch. load() records the
 * single completion into a shared LoadResult and loadAndWait runs the executor until it arrives.
 * download() tracks each raw download so that allDownloadsDone can wait for all of them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ctime>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/imageloading/ImageCache.h"
#include "platform/imageloading/ImageDownloader.h"
#include "platform/imageloading/ImageManager.h"
#include "platform/imageloading/WebImageView.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"

namespace {

using foundation::NSURL;
using imageloading::ImageCache;
using imageloading::ImageCachePolicy;
using imageloading::ImageCacheType;
using imageloading::ImageDownloader;
using imageloading::ImageDownloadOptions;
using imageloading::ImageDownloadPriority;
using imageloading::ImageDownloadResult;
using imageloading::ImageLoadOptions;
using imageloading::ImageManager;
using quorvi_testing::LoopbackResponse;
using quorvi_testing::LoopbackServer;

// PNG bytes of a `w` × `h` picture in one colour.
std::string solidPNG(double w, double h, coregraphics::CGColor color) {
  // Scale 1 makes the PNG's pixel size equal w × h, so a 4 × 3 picture decodes with width 4.
  uikit::UIGraphicsBeginImageContextWithOptions({w, h}, false, 1);
  auto context = uikit::UIGraphicsGetCurrentContext();
  context->setFillColor(color);
  context->fillRect({{0, 0}, {w, h}});
  auto png = uikit::UIImagePNGRepresentation(uikit::UIGraphicsGetImageFromCurrentImageContext());
  uikit::UIGraphicsEndImageContext();
  return std::string(png->begin(), png->end());
}

std::shared_ptr<uikit::UIImage> solidImage(double w, double h) {
  // Opaque green; the tests that use it care only about its size.
  auto png = solidPNG(w, h, {0, 1, 0, 1});
  return uikit::UIImage::imageWithData(foundation::NSData(png.begin(), png.end()));
}

// Dereferenced without a check, so every address passed here must parse.
NSURL url(const std::string& text) { return *NSURL::URLWithString(text); }

struct LoadResult {
  bool done = false;
  std::shared_ptr<uikit::UIImage> image;
  std::optional<foundation::NSError> error;
  ImageCacheType cacheType = ImageCacheType::None;
};

class ImageLoadingTest : public quorvi_testing::TestEnvironment {
 protected:
  ImageLoadingTest() { reset(); }
  // Queued work is drained before the reset, so no callback of this test runs after the next
  // test's reset.
  ~ImageLoadingTest() override {
    runUntilIdle();
    reset();
  }
  static void reset() {
    ImageDownloader::shared().resetForNewProcess();
    ImageCache::shared().resetForNewProcess();
  }

  // The completion fills the shared result on the main queue and sets done once.
  std::shared_ptr<LoadResult> load(const std::string& address, ImageLoadOptions options = {}) {
    auto result = std::make_shared<LoadResult>();
    ImageManager::loadImage(url(address), options, nullptr,
                            [result](std::shared_ptr<uikit::UIImage> image, std::optional<foundation::NSError> error,
                                     ImageCacheType type) {
                              result->done = true;
                              result->image = std::move(image);
                              result->error = std::move(error);
                              result->cacheType = type;
                            });
    return result;
  }
  std::shared_ptr<LoadResult> loadAndWait(const std::string& address, ImageLoadOptions options = {}) {
    auto result = load(address, options);
    // A timeout marks the test failed but still returns the result, so the caller's own assertions
    // run.
    EXPECT_TRUE(runUntil([&] { return result->done; })) << address;
    return result;
  }

  std::shared_ptr<ImageDownloadResult> download(const std::string& address, ImageDownloadOptions options = {}) {
    auto result = std::make_shared<ImageDownloadResult>();
    auto done = std::make_shared<bool>(false);
    // Kept in downloads_ so allDownloadsDone waits for this download too, even when the caller
    // drops the result.
    downloads_.push_back(done);
    ImageDownloader::shared().downloadURL(url(address), options, nullptr,
                                          [result, done](const ImageDownloadResult& r) {
                                            *result = r;
                                            *done = true;
                                          });
    return result;
  }
  bool allDownloadsDone() {
    return runUntil([&] {
      for (auto& d : downloads_)
        if (!*d) return false;
      return true;
    });
  }

  // Answers the headers, then holds the body back (a request is seen at once).
  void hold(const std::string& path) {
    LoopbackResponse held;
    held.body = png;
    held.stallAfter = 0;
    held.stallFor = std::chrono::seconds(10);
    // No test opens a gate of this name, so the body stays held until the download is cancelled or
    // the stall ends.
    held.gate = "never";
    server.respond(path, held);
  }

  std::string diskFile(const std::string& address) { return ImageCache::shared().diskPathForKey(address); }

  LoopbackServer server;
  // A 4 × 3 red PNG, the body most tests serve; width 4 is how they recognise it.
  std::string png = solidPNG(4, 3, {1, 0, 0, 1});

 private:
  std::vector<std::shared_ptr<bool>> downloads_;
};

// ---- downloader -----------------------------------------------------------------

TEST_F(ImageLoadingTest, OnlyHttpAndHttpsAreDownloaded) {
  // A real file under the test home, so a failure can come only from the scheme.
  quorvi_testing::writeFile(home.file("x.png"), png);
  auto file = download("file://" + home.file("x.png"));
  auto data = download("data:image/png;base64,AAAA");
  ASSERT_TRUE(allDownloadsDone());
  for (auto* result : {file.get(), data.get()}) {
    ASSERT_TRUE(result->error);
    // Both schemes fail with BadURL and carry no data.
    EXPECT_EQ(result->error->code, imageloading::ImageLoadingErrorBadURL);
    EXPECT_FALSE(result->data);
  }
}

TEST_F(ImageLoadingTest, ABodyOverTheByteCapFailsWithAndWithoutALength) {
  // The cap is 1000 bytes: both 5000-byte bodies exceed it, and the 1000-byte body sits exactly at
  // it and passes.
  ImageDownloader::shared().setMaxBytes(1000);
  server.serve("/big.png", std::string(5000, 'x'));
  LoopbackResponse chunked;
  chunked.body = std::string(5000, 'x');
  // A chunked body announces no length, so the cap has to be enforced while bytes arrive.
  chunked.chunked = true;
  server.respond("/chunked.png", chunked);
  server.serve("/small.png", std::string(1000, 'x'));
  auto big = download(server.url("/big.png"));
  auto unknown = download(server.url("/chunked.png"));
  auto small = download(server.url("/small.png"));
  ASSERT_TRUE(allDownloadsDone());
  EXPECT_TRUE(big->error);
  EXPECT_TRUE(unknown->error);
  EXPECT_FALSE(big->data);
  ASSERT_TRUE(small->data);
  EXPECT_EQ(small->data->size(), 1000u);
}

TEST_F(ImageLoadingTest, WaitingDownloadsStartByPriorityThenInOrder) {
  // With one slot, /first holds it until its gate opens, so the four downloads after it all wait.
  ImageDownloader::shared().setMaxConcurrentDownloads(1);
  LoopbackResponse held;
  held.body = png;
  held.stallAfter = 0;
  held.stallFor = std::chrono::seconds(10);
  held.gate = "first";
  server.respond("/first", held);
  for (auto path : {"/low", "/default1", "/high", "/default2"}) server.serve(path, png);
  download(server.url("/first"));
  // Waiting until the server sees /first makes sure it has taken the slot before the others are
  // queued.
  ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
  auto with = [](ImageDownloadPriority p) {
    ImageDownloadOptions o;
    o.priority = p;
    return o;
  };
  download(server.url("/low"), with(ImageDownloadPriority::Low));
  download(server.url("/default1"), with(ImageDownloadPriority::Default));
  download(server.url("/high"), with(ImageDownloadPriority::High));
  download(server.url("/default2"), with(ImageDownloadPriority::Default));
  EXPECT_EQ(ImageDownloader::shared().waitingCount(), 4u);
  server.openGate("first");
  ASSERT_TRUE(allDownloadsDone());
  std::vector<std::string> order;
  for (auto& r : server.requests()) order.push_back(r.path);
  // High goes first, the Default downloads follow in the order asked, and Low comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"/first", "/high", "/default1", "/default2", "/low"}));
}

TEST_F(ImageLoadingTest, CookiesAreKeptAndSentPerHostWhenAsked) {
  server.respond("/set", LoopbackResponse{200, png, "image/png",
                                          {{"Set-Cookie", "session=abc; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT"},
                                           {"Set-Cookie", "theme=dark"}}});
  server.serve("/next", png);
  ImageDownloadOptions cookies;
  cookies.handleCookies = true;
  download(server.url("/set"), cookies);
  ASSERT_TRUE(allDownloadsDone());
  download(server.url("/next"), cookies);
  // Without handleCookies no Cookie header is sent, even to the same host; the query tells the two
  // requests apart.
  download(server.url("/next?plain"));
  ASSERT_TRUE(allDownloadsDone());
  auto next = server.requestsFor("/next");
  ASSERT_EQ(next.size(), 2u);
  std::optional<std::string> sent, plain;
  for (auto& r : next) (r.query == "plain" ? plain : sent) = r.header("Cookie");
  // Both cookies are sent, in the order they were set.
  EXPECT_EQ(sent, "session=abc; theme=dark");
  EXPECT_FALSE(plain);
}

TEST_F(ImageLoadingTest, ARedirectSendsEachHostOnlyItsOwnCookiesAndNoSourceHeaderAbroad) {
  // A second loopback server acts as the other host.
  LoopbackServer other;
  server.respond("/set", LoopbackResponse{200, png, "image/png", {{"Set-Cookie", "home=1"}}});
  other.respond("/set", LoopbackResponse{200, png, "image/png", {{"Set-Cookie", "abroad=2"}}});
  // /away redirects to the other host and sets a cookie of its own on the first.
  server.respond("/away", LoopbackResponse{302, "", "text/plain", {{"Location", other.url("/img")}, {"Set-Cookie", "hop=3"}}});
  server.redirect("/same", "/img", 302);
  server.serve("/img", png);
  other.respond("/img", LoopbackResponse{200, png, "image/png", {{"Set-Cookie", "late=4"}}});
  other.serve("/next", png);

  ImageDownloadOptions options;
  options.handleCookies = true;
  // setValueForHTTPHeaderField takes the value first and the field name second, so this sets
  // X-Source to "source-secret".
  options.requestModifier = [](const foundation::NSURLRequest& request) {
    foundation::NSMutableURLRequest copy(request);
    copy.setValueForHTTPHeaderField("source-secret", "X-Source");
    return foundation::NSURLRequest(copy);
  };
  // The identity names the header the modifier adds. The cases below expect it to be dropped on
  // the request that a redirect sends to another host, and kept on a direct request there.
  options.requestModifierIdentity = "X-Source";
  // These two downloads give each host its own cookie before the redirects run.
  download(server.url("/set"), options);
  download(other.url("/set"), options);
  ASSERT_TRUE(allDownloadsDone());
  auto away = download(server.url("/away"), options);
  ASSERT_TRUE(allDownloadsDone());
  EXPECT_TRUE(away->data);
  auto same = download(server.url("/same"), options);
  auto next = download(other.url("/next"), options);
  ASSERT_TRUE(allDownloadsDone());
  EXPECT_TRUE(same->data);

  struct Case {
    LoopbackServer* at;
    std::string path;
    std::optional<std::string> cookie, source;
  } cases[] = {
      {&server, "/away", "home=1", "source-secret"},
      {&other, "/img", "abroad=2", std::nullopt},  // the other host's own cookie, no source header
      {&server, "/img", "home=1; hop=3", "source-secret"},  // a redirect's cookie stays with its host
      {&other, "/next", "abroad=2; late=4", "source-secret"},  // the final answer's cookie, kept for its host
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each path was asked exactly once on its host, so seen[0] is the request in question.
    auto seen = c.at->requestsFor(c.path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Cookie"), c.cookie);
    EXPECT_EQ(seen[0].header("X-Source"), c.source);
  }
}

TEST_F(ImageLoadingTest, ProgressCountsBytesAgainstTheLength) {
  LoopbackResponse pieces;
  pieces.body = std::string(3000, 'p');
  // 3000 bytes in pieces of 1000, which gives several progress reports.
  pieces.pieceSize = 1000;
  server.respond("/pieces", pieces);
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  bool done = false;
  ImageDownloader::shared().downloadURL(
      url(server.url("/pieces")), {}, [&](std::int64_t got, std::int64_t total) { reports.emplace_back(got, total); },
      [&](const ImageDownloadResult&) { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t(3000), std::int64_t(3000)));
  // Received bytes grow strictly with each report.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
}

TEST_F(ImageLoadingTest, AFailedURLIsTriedAgainOnlyWhenTheDownloadAsks) {
  // The 404 is recorded against the URL.
  server.respondWithStatus("/missing", 404);
  auto first = download(server.url("/missing"));
  ASSERT_TRUE(allDownloadsDone());
  ASSERT_TRUE(first->error);
  EXPECT_EQ(first->error->code, imageloading::ImageLoadingErrorHTTPStatus);
  // Without retryFailed the second download fails with FailedBefore and sends no request, which
  // the count of 1 shows.
  auto second = download(server.url("/missing"));
  ASSERT_TRUE(allDownloadsDone());
  ASSERT_TRUE(second->error);
  EXPECT_EQ(second->error->code, imageloading::ImageLoadingErrorFailedBefore);
  EXPECT_EQ(server.requestCount(), 1u);
  // Once the server serves a picture, retryFailed asks again, and the success clears the failure
  // record.
  server.serve("/missing", png);
  ImageDownloadOptions retry;
  retry.retryFailed = true;
  auto third = download(server.url("/missing"), retry);
  ASSERT_TRUE(allDownloadsDone());
  EXPECT_TRUE(third->data);
  EXPECT_FALSE(ImageDownloader::shared().hasFailedBefore(server.url("/missing")));
}

TEST_F(ImageLoadingTest, DefaultHeadersGoEverywhereAndTheModifierHasTheLastWord) {
  server.serve("/h", png);
  // X-Both has a default value that the modifier overrides below.
  ImageDownloader::shared().setDefaultHeader("X-Default", "d");
  ImageDownloader::shared().setDefaultHeader("X-Both", "default");
  ImageDownloadOptions options;
  options.requestModifier = [](const foundation::NSURLRequest& request) {
    foundation::NSMutableURLRequest copy(request);
    copy.setValueForHTTPHeaderField("modified", "X-Both");
    copy.setURL(*NSURL::URLWithString("http://elsewhere.invalid/"));  // where it goes is not the modifier's
    return foundation::NSURLRequest(copy);
  };
  auto result = download(server.url("/h"), options);
  ASSERT_TRUE(allDownloadsDone());
  // Data arriving from /h shows the modifier's change of URL was not followed.
  EXPECT_TRUE(result->data);
  auto sent = server.requestsFor("/h");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Default"), "d");
  EXPECT_EQ(sent[0].header("X-Both"), "modified");
}

TEST_F(ImageLoadingTest, OneURLSharesATransferAndACancelLeavesTheOthers) {
  LoopbackResponse held;
  held.body = png;
  held.stallAfter = 0;
  held.stallFor = std::chrono::seconds(10);
  held.gate = "go";
  server.respond("/shared", held);
  std::vector<std::string> outcomes;
  auto record = [&](const char* name) {
    return [&outcomes, name](const ImageDownloadResult& r) {
      outcomes.push_back(std::string(name) + (r.data ? ":data" : imageloading::isCancellation(r.error) ? ":cancelled" : ":error"));
    };
  };
  auto& downloader = ImageDownloader::shared();
  // a and b ask the same URL with the same options, so they share one transfer.
  auto a = downloader.downloadURL(url(server.url("/shared")), {}, nullptr, record("a"));
  auto b = downloader.downloadURL(url(server.url("/shared")), {}, nullptr, record("b"));
  ImageDownloadOptions withHeader;
  withHeader.extraHeaders["X-Other"] = "1";
  // c's extra header makes its request different, so it gets a transfer of its own.
  auto c = downloader.downloadURL(url(server.url("/shared")), withHeader, nullptr, record("c"));
  a->cancel();
  a->cancel();  // a second cancel says nothing more
  server.openGate("go");
  ASSERT_TRUE(runUntil([&] { return outcomes.size() == 3; }));
  // Sorted, since the completions may arrive in any order.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"a:cancelled", "b:data", "c:data"}));
  EXPECT_EQ(server.requestCount(), 2u);  // a and b shared one; c's headers differ
}

TEST_F(ImageLoadingTest, CancellingTheOnlyDownloadStopsItsTransfer) {
  hold("/stalled");
  bool cancelled = false;
  auto token = ImageDownloader::shared().downloadURL(
      url(server.url("/stalled")), {}, nullptr,
      [&](const ImageDownloadResult& r) { cancelled = imageloading::isCancellation(r.error); });
  ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
  // The cancel comes after the server has seen the request, so a running transfer has to be
  // stopped.
  token->cancel();
  ASSERT_TRUE(runUntil([&] { return cancelled && ImageDownloader::shared().runningCount() == 0; }));
  // A cancellation is not recorded as a failed URL.
  EXPECT_FALSE(ImageDownloader::shared().hasFailedBefore(server.url("/stalled")));
}

// ---- cache -----------------------------------------------------------------------

TEST_F(ImageLoadingTest, MemoryKeepsTheMostRecentlyUsedWithinItsBudget) {
  auto& cache = ImageCache::shared();
  auto picture = solidImage(10, 10);  // 400 bytes
  // 10 × 10 pixels at 4 bytes each.
  ASSERT_EQ(ImageCache::costOf(*picture), 400u);
  // A budget of 1000 holds two 400-byte pictures but not three.
  cache.setMemoryBudget(1000);
  cache.storeInMemory("a", picture);
  cache.storeInMemory("b", solidImage(10, 10));
  EXPECT_TRUE(cache.imageFromMemory("a"));  // a is now the most recent
  // Storing c brings the cost to 1200, over 1000, so b, the least recently used, is evicted.
  cache.storeInMemory("c", solidImage(10, 10));
  EXPECT_TRUE(cache.imageFromMemory("a"));
  EXPECT_FALSE(cache.imageFromMemory("b"));
  EXPECT_TRUE(cache.imageFromMemory("c"));
  EXPECT_EQ(cache.memoryCost(), 800u);
  cache.storeInMemory("huge", solidImage(20, 20));  // 1600 bytes: never held
  EXPECT_FALSE(cache.imageFromMemory("huge"));
  EXPECT_EQ(cache.memoryCost(), 800u);
  // Lowering the budget evicts at once: 800 is over 500, so one picture goes and 400 remain.
  cache.setMemoryBudget(500);
  EXPECT_EQ(cache.memoryCost(), 400u);
}

TEST_F(ImageLoadingTest, TheDiskEntryIsNamedByTheURLsHashUnderCaches) {
  auto& cache = ImageCache::shared();
  const std::string key = "http://example.invalid/a.png";
  // Pins sha256Hex to a known digest before the test relies on it for file names.
  EXPECT_EQ(ImageCache::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_TRUE(cache.storeOnDisk(key, foundation::NSData(png.begin(), png.end()), {"\"v1\"", "Tue, 01 Dec 2026"}));
  const std::string path = diskFile(key);
  // rfind at position 0 is a prefix test: the path starts with the caches folder.
  EXPECT_EQ(path.rfind(foundation::DeviceHome::caches() + "/", 0), 0u);
  EXPECT_EQ(std::filesystem::path(path).filename(), ImageCache::sha256Hex(key));
  EXPECT_TRUE(std::filesystem::exists(path));
  auto entry = cache.entryFromDisk(key);
  ASSERT_TRUE(entry);
  EXPECT_EQ(std::string(entry->data.begin(), entry->data.end()), png);
  EXPECT_EQ(entry->validators.eTag, "\"v1\"");
  EXPECT_EQ(entry->validators.lastModified, "Tue, 01 Dec 2026");
  // No temporary files stay beside the entries.
  std::size_t files = 0;
  // Counts regular files only, so subfolders do not affect the count.
  for (auto& f : std::filesystem::directory_iterator(cache.diskFolder())) files += f.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(ImageLoadingTest, ADamagedDiskEntryIsAMissAndIsRemoved) {
  auto& cache = ImageCache::shared();
  const std::string key = "http://example.invalid/d.png";
  const foundation::NSData bytes(png.begin(), png.end());
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
  };
  const Case cases[] = {
      {"cut short", [](const std::string& s) { return s.substr(0, s.size() - 5); }},
      {"garbage", [](const std::string&) { return std::string("not an entry at all"); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"another URL's entry", [&](const std::string& s) {
         std::string other = s;
         // Changes the URL recorded inside the entry, so it no longer matches the key it is read
         // under.
         auto at = other.find("d.png");
         other.replace(at, 5, "e.png");
         return other;
       }},
      {"bytes that are not a picture", [&](const std::string& s) {
         std::string other = s;
         // Overwrites only the trailing picture bytes and keeps the length, so the header still
         // reads correctly.
         other.replace(other.size() - png.size(), png.size(), std::string(png.size(), 'z'));
         return other;
       }},
  };
  // Each case writes a fresh entry, damages the file, and expects both a miss and the file gone.
  for (auto& c : cases) {
    ASSERT_TRUE(cache.storeOnDisk(key, bytes, {}));
    const std::string path = diskFile(key);
    quorvi_testing::writeFile(path, c.damage(quorvi_testing::readFile(path)));
    EXPECT_FALSE(cache.imageFromDisk(key)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

TEST_F(ImageLoadingTest, TheDiskBudgetDropsTheOldestEntries) {
  auto& cache = ImageCache::shared();
  const foundation::NSData bytes(png.begin(), png.end());
  ASSERT_TRUE(cache.storeOnDisk("old", bytes, {}));
  ASSERT_TRUE(cache.storeOnDisk("new", bytes, {}));
  // The older file is made older than the clock's grain.
  std::filesystem::last_write_time(diskFile("old"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  // The size of one whole entry file, header included.
  const auto one = std::filesystem::file_size(diskFile("new"));
  // Room for two and a half entries: the third store goes over, and the oldest by write time is
  // removed.
  cache.setDiskBudget(2 * one + one / 2);
  ASSERT_TRUE(cache.storeOnDisk("newest", bytes, {}));
  EXPECT_FALSE(std::filesystem::exists(diskFile("old")));
  EXPECT_TRUE(std::filesystem::exists(diskFile("new")));
  EXPECT_TRUE(std::filesystem::exists(diskFile("newest")));
}

// ---- loads by policy ------------------------------------------------------------

TEST_F(ImageLoadingTest, CacheFirstAsksTheServerOnceThenMemoryThenDisk) {
  server.serve("/a.png", png, "image/png");
  auto first = loadAndWait(server.url("/a.png"));
  ASSERT_TRUE(first->image);
  EXPECT_EQ(first->image->size().width, 4);
  EXPECT_EQ(first->cacheType, ImageCacheType::None);
  // The second load is a memory hit.
  EXPECT_EQ(loadAndWait(server.url("/a.png"))->cacheType, ImageCacheType::Memory);
  ImageCache::shared().clearMemory();
  // After memory is cleared the disk answers, still without a new request.
  EXPECT_EQ(loadAndWait(server.url("/a.png"))->cacheType, ImageCacheType::Disk);
  EXPECT_EQ(server.requestCount(), 1u);
  ImageCache::shared().clearMemory();
  ImageCache::shared().clearDisk();
  // With both caches cleared the server is asked again.
  EXPECT_EQ(loadAndWait(server.url("/a.png"))->cacheType, ImageCacheType::None);
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ImageLoadingTest, TheDiskCacheOutlivesTheProcess) {
  server.serve("/p.png", png, "image/png");
  ASSERT_TRUE(loadAndWait(server.url("/p.png"))->image);
  reset();  // a new process over the same home
  ImageLoadOptions cacheOnly;
  cacheOnly.cachePolicy = ImageCachePolicy::CacheOnly;
  // CacheOnly finds the copy on disk after the reset.
  auto again = loadAndWait(server.url("/p.png"), cacheOnly);
  ASSERT_TRUE(again->image);
  EXPECT_EQ(again->cacheType, ImageCacheType::Disk);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ImageLoadingTest, CacheOnlyNeverAsksTheServer) {
  server.serve("/c.png", png, "image/png");
  ImageLoadOptions cacheOnly;
  cacheOnly.cachePolicy = ImageCachePolicy::CacheOnly;
  auto miss = loadAndWait(server.url("/c.png"), cacheOnly);
  EXPECT_FALSE(miss->image);
  ASSERT_TRUE(miss->error);
  EXPECT_EQ(miss->error->code, imageloading::ImageLoadingErrorNotCached);
  // A miss under CacheOnly sends no request at all.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ImageLoadingTest, RevalidationKeepsOn304ReplacesOn200AndNoStoreKeepsNothing) {
  // The server answers on its own threads and outlives this body: its state is shared.
  struct Answer {
    std::mutex mutex;
    std::string current, cacheControl, first;
  };
  // The server's handler reads the current picture and Cache-Control under the mutex on its own
  // threads.
  auto state = std::make_shared<Answer>();
  state->current = state->first = png;
  auto set = [state](std::string picture, std::string control) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->current = std::move(picture);
    state->cacheControl = std::move(control);
  };
  server.handle("/r.png", [state](const quorvi_testing::RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(state->mutex);
    const bool unchanged = state->current == state->first;
    if (request.header("If-None-Match") == "\"v1\"" && unchanged)
      return LoopbackResponse{304, "", "image/png", {{"ETag", "\"v1\""}}};
    LoopbackResponse answer{200, state->current, "image/png", {{"ETag", unchanged ? "\"v1\"" : "\"v2\""}}};
    if (!state->cacheControl.empty()) answer.headers.emplace_back("Cache-Control", state->cacheControl);
    return answer;
  });
  ImageLoadOptions web;
  web.cachePolicy = ImageCachePolicy::Revalidate;
  // The first answer has ETag "v1" and no Cache-Control, so its lifetime is 0 and the next load
  // asks conditionally.
  ASSERT_TRUE(loadAndWait(server.url("/r.png"), web)->image);
  auto kept = loadAndWait(server.url("/r.png"), web);
  ASSERT_TRUE(kept->image);
  auto requests = server.requestsFor("/r.png");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("If-None-Match"));
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(kept->image->size().width, 4);

  set(solidPNG(6, 5, {0, 0, 1, 1}), "");
  // A new picture makes the handler answer 200 with "v2", and the 6-wide picture replaces the old
  // one.
  auto replaced = loadAndWait(server.url("/r.png"), web);
  ASSERT_TRUE(replaced->image);
  EXPECT_EQ(replaced->image->size().width, 6);
  ImageCache::shared().clearMemory();
  // A cache-first load after clearing memory reads the new picture from disk.
  EXPECT_EQ(loadAndWait(server.url("/r.png"))->image->size().width, 6);  // the disk holds the new one

  set(solidPNG(8, 8, {0, 0, 1, 1}), "private, no-store");
  // no-store still delivers the picture, but both caches end empty, the earlier 6-wide copy
  // included.
  auto unstored = loadAndWait(server.url("/r.png"), web);
  ASSERT_TRUE(unstored->image);
  EXPECT_EQ(unstored->image->size().width, 8);
  EXPECT_FALSE(std::filesystem::exists(diskFile(server.url("/r.png"))));
  EXPECT_FALSE(ImageCache::shared().imageFromMemory(server.url("/r.png")));
}

TEST_F(ImageLoadingTest, BytesThatAreNotAPictureFail) {
  server.serve("/text", "hello", "text/plain");
  auto result = loadAndWait(server.url("/text"));
  EXPECT_FALSE(result->image);
  ASSERT_TRUE(result->error);
  EXPECT_EQ(result->error->code, imageloading::ImageLoadingErrorNotAnImage);
  // Bytes that fail to decode are never written to disk.
  EXPECT_FALSE(std::filesystem::exists(diskFile(server.url("/text"))));
}

// ---- the view ----------------------------------------------------------------------

TEST_F(ImageLoadingTest, ANewerLoadCancelsTheOneBefore) {
  hold("/slow");
  server.serve("/fast", png, "image/png");
  // The view must be owned by a shared_ptr for its callbacks to hold it weakly.
  auto view = std::make_shared<imageloading::WebImageView>();
  auto placeholder = solidImage(1, 1);
  std::vector<std::string> completions;
  view->setImageWithURL(url(server.url("/slow")), placeholder, {}, nullptr,
                        [&](auto, auto) { completions.push_back("slow"); });
  // The placeholder shows synchronously, before any request is made.
  EXPECT_EQ(view->image(), placeholder);
  ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
  view->setImageWithURL(url(server.url("/fast")), nullptr, {}, nullptr,
                        [&](auto image, auto) { completions.push_back(image ? "fast" : "fast failed"); });
  // A null placeholder clears the view.
  EXPECT_FALSE(view->image());
  ASSERT_TRUE(runUntil([&] { return !completions.empty() && ImageDownloader::shared().runningCount() == 0; }));
  runUntilIdle();
  // The slow load's completion never runs.
  EXPECT_EQ(completions, std::vector<std::string>{"fast"});
  ASSERT_TRUE(view->image());
  EXPECT_EQ(view->image()->size().width, 4);
}

TEST_F(ImageLoadingTest, TeardownCancelsTheLoad) {
  hold("/slow");
  bool called = false;
  {
    // The view dies at the end of this scope while its download is held.
    auto view = std::make_shared<imageloading::WebImageView>();
    view->setImageWithURL(url(server.url("/slow")), nullptr, {}, nullptr, [&](auto, auto) { called = true; });
    ASSERT_TRUE(runUntil([&] { return server.requestCount() == 1; }));
  }
  // The destructor's cancel stops the running transfer.
  ASSERT_TRUE(runUntil([&] { return ImageDownloader::shared().runningCount() == 0; }));
  runUntilIdle();
  // A torn-down view calls no completion.
  EXPECT_FALSE(called);
}

TEST_F(ImageLoadingTest, TheFadeRunsInExecutorTimeAndNotForMemoryHits) {
  server.serve("/f.png", png, "image/png");
  auto view = std::make_shared<imageloading::WebImageView>();
  // 500 ms in 10 steps of 50 ms each.
  view->setTransition(imageloading::ImageTransition{std::chrono::milliseconds(500)});
  bool done = false;
  view->setImageWithURL(url(server.url("/f.png")), nullptr, {}, nullptr, [&](auto, auto) { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  // At completion the picture is set and alpha is 0; no fade step has run yet.
  EXPECT_EQ(view->alpha(), 0);
  advanceBy(std::chrono::milliseconds(250));
  // After 250 ms, 5 steps have run: alpha is 0.5.
  EXPECT_NEAR(view->alpha(), 0.5, 1e-9);
  advanceBy(std::chrono::milliseconds(250));
  // After 500 ms all 10 steps have run.
  EXPECT_EQ(view->alpha(), 1);

  done = false;
  view->setImageWithURL(url(server.url("/f.png")), nullptr, {}, nullptr, [&](auto, auto) { done = true; });
  ASSERT_TRUE(runUntil([&] { return done; }));
  // The second load is a memory hit, so no fade runs and alpha stays at the 1 set by
  // setImageWithURL.
  EXPECT_EQ(view->alpha(), 1);
}


// ---- HTTP freshness ("web") -----------------------------------------------------

std::string httpDate(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // gmtime_r gives UTC, matching the GMT suffix.
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

TEST(HTTPFreshnessTest, DatesInTheirThreeFormsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // The first three strings are one instant in three forms and must agree. The rest are rejected:
  // bare numbers, empty, a zone other than GMT, a day the month lacks, 29 February in a non-leap
  // year, an unknown month, hour 25 and a missing weekday.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 1995 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      {"06 Nov 1994 08:49:37 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(imageloading::parseHTTPDate(c.text), c.seconds) << c.text;
}

// The requests that a second load, a load after a new process and a load after the
// copy's lifetime send, by the headers of the first answer. A fresh copy is used
// without a request; a stale one is asked after with its validators, and a 304
// makes it fresh again by its own headers.
TEST_F(ImageLoadingTest, WebUsesAFreshCopyWithoutARequestAndAsksAfterAStaleOne) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    std::function<std::vector<std::pair<std::string, std::string>>(system_clock::time_point)> headers;
    seconds lifetime;  // 0: stale from the start
  };
  // Gives the lambdas below a concrete return type.
  auto h = [](std::vector<std::pair<std::string, std::string>> list) { return list; };
  // max-age gives seconds directly, and no-cache makes a copy stale whatever max-age says. Expires
  // counts from Date, or from now without one, and max-age wins over Expires.
  const Case cases[] = {
      {"max-age=3600", [&](auto) { return h({{"Cache-Control", "public, max-age=3600"}}); }, hours(1)},
      {"max-age=0", [&](auto) { return h({{"Cache-Control", "max-age=0"}}); }, seconds(0)},
      {"no-cache", [&](auto) { return h({{"Cache-Control", "no-cache, max-age=3600"}}); }, seconds(0)},
      {"max-age not a number", [&](auto) { return h({{"Cache-Control", "max-age=soon"}}); }, seconds(0)},
      {"Expires ahead of Date", [&](auto t) { return h({{"Date", httpDate(t)}, {"Expires", httpDate(t + minutes(30))}}); },
       minutes(30)},
      {"Expires ahead, no Date", [&](auto t) { return h({{"Expires", httpDate(t + minutes(30))}}); }, minutes(30)},
      {"Expires behind Date", [&](auto t) { return h({{"Date", httpDate(t)}, {"Expires", httpDate(t - minutes(1))}}); },
       seconds(0)},
      {"Expires unreadable", [&](auto t) { return h({{"Date", httpDate(t)}, {"Expires", "0"}}); }, seconds(0)},
      {"max-age over Expires", [&](auto t) {
         return h({{"Date", httpDate(t)}, {"Expires", httpDate(t - hours(1))}, {"Cache-Control", "max-age=600"}});
       }, minutes(10)},
      {"neither header", [&](auto) { return h({}); }, seconds(0)},
  };
  struct Answer {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  auto state = std::make_shared<Answer>();
  ImageLoadOptions web;
  web.cachePolicy = ImageCachePolicy::Revalidate;
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/fresh" + std::to_string(n++) + ".png";
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Headers are built from the executor's wall time, so Date and Expires agree with the clock
      // the cache reads.
      state->headers = c.headers(dispatch::Clock::wall());
    }
    // The handler answers 304 to "v1" and 200 with the body otherwise, and always sends ETag "v1".
    server.handle(path, [state, body = png](const quorvi_testing::RecordedRequest& request) {
      std::lock_guard<std::mutex> lock(state->mutex);
      LoopbackResponse answer;
      answer.status = request.header("If-None-Match") == "\"v1\"" ? 304 : 200;
      if (answer.status == 200) answer.body = body;
      answer.contentType = "image/png";
      answer.headers = state->headers;
      answer.headers.emplace_back("ETag", "\"v1\"");
      return answer;
    });
    // A lifetime of 0 means stale from the first answer.
    const bool fresh = c.lifetime.count() > 0;
    // True when every request from index `from` onward carried the validator.
    auto conditional = [&](std::size_t from) {
      auto requests = server.requestsFor(path);
      for (std::size_t i = from; i < requests.size(); ++i)
        if (requests[i].header("If-None-Match") != "\"v1\"") return false;
      return true;
    };

    auto first = loadAndWait(server.url(path), web);
    ASSERT_TRUE(first->image) << c.name;
    ASSERT_EQ(server.requestsFor(path).size(), 1u) << c.name;
    EXPECT_FALSE(server.requestsFor(path)[0].header("If-None-Match")) << c.name;

    auto second = loadAndWait(server.url(path), web);
    ASSERT_TRUE(second->image) << c.name;
    // A stale copy still reports Memory: its 304 finds the picture in memory.
    EXPECT_EQ(second->cacheType, ImageCacheType::Memory) << c.name;
    EXPECT_EQ(server.requestsFor(path).size(), fresh ? 1u : 2u) << c.name << ": second load";

    reset();  // a new process over the same home
    auto relaunched = loadAndWait(server.url(path), web);
    ASSERT_TRUE(relaunched->image) << c.name;
    // After the reset memory is empty, so both the fresh path and the 304 path find the disk copy.
    EXPECT_EQ(relaunched->cacheType, ImageCacheType::Disk) << c.name;
    EXPECT_EQ(server.requestsFor(path).size(), fresh ? 1u : 3u) << c.name << ": after a new process";
    EXPECT_TRUE(conditional(1)) << c.name;
    if (!fresh) continue;

    // Past its lifetime the copy is asked after; the 304 makes it fresh again.
    advanceBy(c.lifetime + seconds(1));
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Rebuilt from the advanced clock, so Date and Expires describe the new moment.
      state->headers = c.headers(dispatch::Clock::wall());
    }
    auto expired = loadAndWait(server.url(path), web);
    ASSERT_TRUE(expired->image) << c.name;
    // A fresh case had one request so far; the stale copy now adds one conditional request.
    EXPECT_EQ(server.requestsFor(path).size(), 2u) << c.name << ": once expired";
    EXPECT_TRUE(conditional(1)) << c.name;
    reset();
    ASSERT_TRUE(loadAndWait(server.url(path), web)->image) << c.name;
    // The 304 made the disk copy fresh again, so the load after a new process sends nothing.
    EXPECT_EQ(server.requestsFor(path).size(), 2u) << c.name << ": renewed by the 304";
  }
}

// A 304 renews the copy by the freshness headers it carries; without any, the copy
// keeps its lifetime from the time of the 304.
TEST_F(ImageLoadingTest, A304RenewsByItsOwnFreshnessHeaders) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> notModified;  // the 304's headers
    std::size_t requestsAfter;  // of a load right after the 304, in a new process
  };
  // After the 304 with no freshness headers the old 60 s apply from the 304, so the next load is
  // fresh. max-age=0 and no-cache make it stale at once.
  const Case cases[] = {
      {"no freshness headers", {}, 0},
      {"max-age=0", {{"Cache-Control", "max-age=0"}}, 1},
      {"no-cache", {{"Cache-Control", "no-cache"}}, 1},
      {"max-age=600", {{"Cache-Control", "max-age=600"}}, 0},
  };
  ImageLoadOptions web;
  web.cachePolicy = ImageCachePolicy::Revalidate;
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/renew" + std::to_string(n++) + ".png";
    server.handle(path, [body = png, headers = c.notModified](const quorvi_testing::RecordedRequest& request) {
      LoopbackResponse answer;
      if (request.header("If-None-Match") == "\"v1\"") {
        answer.status = 304;
        answer.headers = headers;
      } else {
        answer.body = body;
        // The first answer is fresh for 60 s; advancing by 61 s makes it stale.
        answer.headers = {{"Cache-Control", "max-age=60"}};
      }
      answer.headers.emplace_back("ETag", "\"v1\"");
      return answer;
    });
    ASSERT_TRUE(loadAndWait(server.url(path), web)->image) << c.name;
    advanceBy(seconds(61));
    ASSERT_TRUE(loadAndWait(server.url(path), web)->image) << c.name;
    ASSERT_EQ(server.requestsFor(path).size(), 2u) << c.name;
    reset();
    ASSERT_TRUE(loadAndWait(server.url(path), web)->image) << c.name;
    // Counts only the requests of the load right after the reset.
    EXPECT_EQ(server.requestsFor(path).size(), 2 + c.requestsAfter) << c.name;
  }
}

// An entry written before freshness was kept (its header has no lifetime) is stale.
TEST_F(ImageLoadingTest, AnEntryOfTheEarlierFormIsStale) {
  server.handle("/old.png", [body = png](const quorvi_testing::RecordedRequest& request) {
    LoopbackResponse answer;
    answer.status = request.header("If-None-Match") == "\"v0\"" ? 304 : 200;
    if (answer.status == 200) answer.body = body;
    answer.headers = {{"Cache-Control", "max-age=3600"}, {"ETag", "\"v0\""}};
    return answer;
  });
  const std::string key = server.url("/old.png");
  // An entry header carrying url, length and etag but no freshness.
  const std::string header = "QIMG1\n{\"url\":\"" + key + "\",\"length\":" + std::to_string(png.size()) + ",\"etag\":\"\\\"v0\\\"\"}\n";
  std::filesystem::create_directories(ImageCache::shared().diskFolder());
  quorvi_testing::writeFile(diskFile(key), header + png);
  ImageLoadOptions web;
  web.cachePolicy = ImageCachePolicy::Revalidate;
  ASSERT_TRUE(loadAndWait(key, web)->image);
  auto requests = server.requestsFor("/old.png");
  ASSERT_EQ(requests.size(), 1u);
  // The stale entry is asked after with its stored ETag.
  EXPECT_EQ(requests[0].header("If-None-Match"), "\"v0\"");
  reset();
  ASSERT_TRUE(loadAndWait(key, web)->image);  // the 304 said max-age=3600
  EXPECT_EQ(server.requestsFor("/old.png").size(), 1u);
}

// A kept copy overwritten with bytes of the same length still has its validators; the
// 304 it gets finds nothing to show, so the load drops it and asks once more without them.
TEST_F(ImageLoadingTest, AKeptCopyThatNoLongerDecodesIsFetchedAgainWhole) {
  struct Case {
    const char* name;
    const char* cacheControl;
    std::vector<bool> conditional;  // the requests of the load after the damage
  };
  // A stale damaged copy sends a conditional request that finds nothing, then one without
  // validators. A fresh one fails to decode, is removed and is asked for whole.
  const Case cases[] = {
      {"stale", "max-age=0", {true, false}},
      {"fresh", "max-age=3600", {false}},
  };
  ImageLoadOptions web;
  web.cachePolicy = ImageCachePolicy::Revalidate;
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "/damaged" + std::to_string(n++) + ".png";
    server.handle(path, [body = png, control = std::string(c.cacheControl)](const quorvi_testing::RecordedRequest& request) {
      LoopbackResponse answer;
      answer.status = request.header("If-None-Match") == "\"v1\"" ? 304 : 200;
      if (answer.status == 200) answer.body = body;
      answer.headers = {{"Cache-Control", control}, {"ETag", "\"v1\""}};
      return answer;
    });
    ASSERT_TRUE(loadAndWait(server.url(path), web)->image) << c.name;
    const std::string file = diskFile(server.url(path));
    std::string entry = quorvi_testing::readFile(file);
    // Same length, so the header still reads and only the picture bytes fail.
    entry.replace(entry.size() - png.size(), png.size(), std::string(png.size(), 'z'));
    quorvi_testing::writeFile(file, entry);
    // The reset empties memory, so only the damaged disk copy remains.
    reset();
    server.clearRequests();

    auto again = loadAndWait(server.url(path), web);
    ASSERT_TRUE(again->image) << c.name;
    EXPECT_FALSE(again->error) << c.name;
    EXPECT_EQ(again->image->size().width, 4) << c.name;
    auto requests = server.requestsFor(path);
    // Counts only the requests after clearRequests.
    ASSERT_EQ(requests.size(), c.conditional.size()) << c.name;
    for (std::size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].header("If-None-Match").has_value(), c.conditional[i]) << c.name << " request " << i;
    // The entry on disk is the picture again.
    reset();
    EXPECT_TRUE(ImageCache::shared().imageFromDisk(server.url(path))) << c.name;
  }
}

// A server that answers 304 even without validators: the repeat is the result, an error.
TEST_F(ImageLoadingTest, ASecond304IsAnErrorNotALoop) {
  server.handle("/always304.png", [body = png](const quorvi_testing::RecordedRequest& request) {
    LoopbackResponse answer;
    // Answers 304 to any request carrying If-None-Match.
    answer.status = request.header("If-None-Match") ? 304 : 200;
    if (answer.status == 200) answer.body = body;
    answer.headers = {{"ETag", "\"v1\""}};
    return answer;
  });
  ImageLoadOptions web;
  web.cachePolicy = ImageCachePolicy::Revalidate;
  ASSERT_TRUE(loadAndWait(server.url("/always304.png"), web)->image);
  // From here every answer is a bare 304, validators or not.
  server.handle("/always304.png", [](const quorvi_testing::RecordedRequest&) {
    LoopbackResponse answer;
    answer.status = 304;
    return answer;
  });
  const std::string file = diskFile(server.url("/always304.png"));
  std::string entry = quorvi_testing::readFile(file);
  entry.replace(entry.size() - png.size(), png.size(), std::string(png.size(), 'z'));
  quorvi_testing::writeFile(file, entry);
  reset();
  server.clearRequests();
  // The first 304 finds nothing to show; the repeat without validators gets 304 again.
  auto failed = loadAndWait(server.url("/always304.png"), web);
  EXPECT_FALSE(failed->image);
  ASSERT_TRUE(failed->error);
  // The repeat's 304 finds no copy and cannot repeat, so it ends in NotCached.
  EXPECT_EQ(failed->error->code, imageloading::ImageLoadingErrorNotCached);
  auto requests = server.requestsFor("/always304.png");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].header("If-None-Match"));
  // The second request carried no validators.
  EXPECT_FALSE(requests[1].header("If-None-Match"));
}

}  // namespace
