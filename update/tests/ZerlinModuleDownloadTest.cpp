// The module's downloads from a real HTTP server on 127.0.0.1: the promise, the
// "ZerlinDownloadProgress" events, the frame updates and the failed-updates list.
#include <gtest/gtest.h>

#include "platform/testing/LoopbackServer.h"
#include "update/ZerlinConfig.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinPackageDownload.h"
#include "update/ZerlinUpdateUtils.h"
#include "update/tests/ZerlinModuleTestSupport.h"
#include "update/tests/ZerlinUpdateFixtures.h"

using namespace std::chrono_literals;
using foundation::Value;
using quorvi_testing::LoopbackResponse;
using quorvi_testing::LoopbackServer;
using zerlin_fixtures::ZipEntry;

namespace zerlin_testing {
namespace {

// Default package hash for packageAt; tests that need a second, separate package pass hashOf with
// another character, so their records and folders never collide with this one.
const std::string H = hashOf('d');

// Adds a loopback server and download helpers to the module fixture. Each test calls startRuntime
// itself, so a test can place files on disk before the module starts.
class ZerlinModuleDownloadTest : public ZerlinModuleTest {
 protected:
  // Builds the package dictionary that downloadUpdate takes, with downloadUrl pointing at the
  // loopback server. The first test builds the same Value again as the expected stored metadata,
  // then adds binaryDate to it.
  Value packageAt(const std::string& path, const std::string& hash = H) {
    return Value{{"packageHash", hash}, {"downloadUrl", server.url(path)}, {"appVersion", "1.0"}, {"label", "v2"}};
  }
  // Starts the download as the bundle does and runs until it settled.
  runtime::Settlement download(const Value& package, bool notifyProgress) {
    auto settlement = call("downloadUpdate", Value::array({package, notifyProgress}));
    // EXPECT rather than ASSERT records a timeout but lets the helper return; value_or then hands
    // back a default Settlement instead of reading an empty optional.
    EXPECT_TRUE(runUntil([&] { return settlement->has_value(); }));
    // Settling the promise is not the end: work queued after it, such as the last progress event
    // and pausing the frame updates, runs here before callers assert.
    runUntilIdle();
    return settlement->value_or(runtime::Settlement{});
  }
  // Only the bodies, in recording order, so tests can compare them directly with progress()
  // values.
  std::vector<Value> progressEvents() {
    std::vector<Value> bodies;
    for (auto& event : harness->eventsNamed("ZerlinDownloadProgress")) bodies.push_back(event.body);
    return bodies;
  }
  // Shape of each progress event body; a total of -1 stands for a body of unknown length, as in
  // the chunked test.
  Value progress(long long total, long long received) {
    return Value{{"totalBytes", total}, {"receivedBytes", received}};
  }

  LoopbackServer server;
};

TEST_F(ZerlinModuleDownloadTest, APlainBundleResolvesWithItsStoredMetadata) {
  startRuntime();
  harness->listen("Zerlin", "ZerlinDownloadProgress");
  // The body "v2();" is 5 bytes, so the only event expected is progress(5, 5).
  server.serve("/v2.jsbundle", "v2();");
  auto settlement = download(packageAt("/v2.jsbundle"), false);
  ASSERT_TRUE(settlement.fulfilled) << settlement.rejection.message;
  Value expected = packageAt("/v2.jsbundle");
  // The module adds binaryDate, the shipped bundle's date, to the package it stores and resolves
  // with.
  expected["binaryDate"] = shippedBundleDate();
  EXPECT_EQ(settlement.value, expected);
  EXPECT_EQ(*ZerlinPackage::getPackage(H, nullptr), expected);
  // A body that is not an archive is stored as app.jsbundle in the package's folder.
  EXPECT_EQ(quorvi_testing::readFile(folderOf(H) + "/app.jsbundle"), "v2();");
  // Without progress asked for, the final count still goes out once, and frames stay off.
  EXPECT_EQ(progressEvents(), std::vector<Value>{progress(5, 5)});
  EXPECT_TRUE(module()->isPaused());
}

TEST_F(ZerlinModuleDownloadTest, ProgressReachesTheBundleAtMostOncePerFrame) {
  startRuntime();
  harness->listen("Zerlin", "ZerlinDownloadProgress");
  // 64 * 1024 = 65536 bytes, the totalBytes every event of this download carries.
  std::string body(64 * 1024, 'x');
  LoopbackResponse stalled;
  stalled.body = body;
  // The server sends the first 1024 bytes, then holds back for 300ms, so frames can pass while the
  // count stands still at 1024.
  stalled.stallAfter = 1024;
  stalled.stallFor = 300ms;
  server.respond("/slow.jsbundle", stalled);
  auto settlement = call("downloadUpdate", Value::array({packageAt("/slow.jsbundle"), true}));
  runUntilIdle();
  // Progress was asked for, so frame updates run while the download is in flight.
  EXPECT_FALSE(module()->isPaused());
  ASSERT_TRUE(runUntil([&] { return module()->latestProgress().second >= 1024; }));
  EXPECT_TRUE(progressEvents().empty());  // no frame has passed yet
  advanceBy(50ms);                         // three frames, one change
  // Three frames passed but the count changed only once, so exactly one event went out.
  ASSERT_EQ(progressEvents().size(), 1u);
  EXPECT_EQ(progressEvents()[0], progress(65536, 1024));
  ASSERT_TRUE(runUntil([&] { return settlement->has_value(); }));
  runUntilIdle();
  ASSERT_TRUE((*settlement)->fulfilled) << (*settlement)->rejection.message;
  EXPECT_EQ(progressEvents().back(), progress(65536, 65536));
  // Frame updates stop once the download settles; the extra second of time below must add no
  // events.
  EXPECT_TRUE(module()->isPaused());
  size_t sent = progressEvents().size();
  advanceBy(1s);
  EXPECT_EQ(progressEvents().size(), sent);
}

// A body of unknown length ends its frame updates, and sends progress only when asked for.
TEST_F(ZerlinModuleDownloadTest, ADownloadOfUnknownLengthEndsItsFrameUpdatesAndReportsOnlyWhenAsked) {
  startRuntime();
  harness->listen("Zerlin", "ZerlinDownloadProgress");
  LoopbackResponse chunked;
  chunked.body = "var v2 = 2;";
  // Chunked transfer sends no length, which is why the final event carries -1 as its total.
  chunked.chunked = true;
  server.respond("/chunked", chunked);
  // Both modes download the same URL; before counts the earlier events so each pass checks only
  // its own.
  for (bool askedForProgress : {true, false}) {
    SCOPED_TRACE(askedForProgress);
    size_t before = progressEvents().size();
    auto settlement = download(packageAt("/chunked"), askedForProgress);
    ASSERT_TRUE(settlement.fulfilled) << settlement.rejection.message;
    EXPECT_TRUE(module()->isPaused());
    if (askedForProgress) {
      ASSERT_GT(progressEvents().size(), before);
      // "var v2 = 2;" is 11 bytes, hence progress(-1, 11).
      EXPECT_EQ(progressEvents().back(), progress(-1, 11));
    } else {
      // Not asked: unlike a body of known length, which still sends its final count once, nothing
      // at all goes out here.
      EXPECT_EQ(progressEvents().size(), before);
    }
  }
}

TEST_F(ZerlinModuleDownloadTest, ASecondDownloadRefusedWhileOneRunsLeavesItsProgressAlone) {
  startRuntime();
  harness->listen("Zerlin", "ZerlinDownloadProgress");
  LoopbackResponse stalled;
  stalled.body = std::string(64 * 1024, 'x');
  stalled.stallAfter = 1024;
  // After 1024 bytes the rest waits behind the gate named "rest" until the test opens it; the 10s
  // stall keeps it from finishing on its own meanwhile.
  stalled.stallFor = 10s;
  stalled.gate = "rest";
  server.respond("/slow.jsbundle", stalled);
  auto first = call("downloadUpdate", Value::array({packageAt("/slow.jsbundle"), true}));
  ASSERT_TRUE(runUntil([&] { return module()->latestProgress().second >= 1024; }));
  // 20ms is more than one frame, enough for the single event of the first 1024 bytes.
  advanceBy(20ms);
  ASSERT_EQ(progressEvents().size(), 1u);

  for (bool notifyProgress : {true, false}) {
    // A different hash on the same URL, tried in both progress modes while the first download
    // still runs.
    auto second = download(packageAt("/slow.jsbundle", hashOf('e')), notifyProgress);
    ASSERT_FALSE(second.fulfilled);
    ASSERT_TRUE(second.rejection.error);
    EXPECT_EQ(second.rejection.error->domain, ZerlinPackageDownload::kBusyErrorDomain);
    EXPECT_FALSE(module()->isPaused()) << "the running download's frame updates go on";
  }
  // A busy refusal does not put the refused hash on the failed list.
  EXPECT_FALSE(Zerlin::isFailedHash(hashOf('e')));

  server.openGate("rest");
  ASSERT_TRUE(runUntil([&] { return module()->latestProgress().second > 1024; }));
  // Time is advanced inside the predicate so frames keep firing while the gated remainder arrives.
  ASSERT_TRUE(runUntil([&] {
    advanceBy(20ms);
    return first->has_value();
  }));
  runUntilIdle();
  ASSERT_TRUE((*first)->fulfilled) << (*first)->rejection.message;
  EXPECT_GE(progressEvents().size(), 2u);
  EXPECT_EQ(progressEvents().back(), progress(65536, 65536));
  // The refused downloads never reached the server: only one request for the path was made.
  EXPECT_EQ(server.requestsFor("/slow.jsbundle").size(), 1u);
}

TEST_F(ZerlinModuleDownloadTest, AKilledDownloadsLeftoversGoAtTheNextStartButARunningOneKeepsItsFiles) {
  // What a process killed while unpacking leaves behind.
  quorvi_testing::writeFile(ZerlinPackage::getDownloadFilePath(), std::string(4096, 'z'));
  quorvi_testing::writeFile(ZerlinPackage::getUnzippedFolderPath() + "/Zerlin/main.jsbundle", "half");
  quorvi_testing::writeFile(ZerlinPackageDownload::getStagingFolderPath() + "/Zerlin/assets/a.png", "half");
  startRuntime();
  auto& files = foundation::NSFileManager::defaultManager();
  // Starting the runtime removed each of them.
  EXPECT_FALSE(files.fileExistsAtPath(ZerlinPackage::getDownloadFilePath()));
  EXPECT_FALSE(files.fileExistsAtPath(ZerlinPackage::getUnzippedFolderPath()));
  EXPECT_FALSE(files.fileExistsAtPath(ZerlinPackageDownload::getStagingFolderPath()));

  // A download that a reload crosses: the new instance's start leaves its file alone.
  LoopbackResponse stalled;
  stalled.body = std::string(64 * 1024, 'x');
  stalled.stallAfter = 1024;
  stalled.stallFor = 10s;
  stalled.gate = "rest";
  server.respond("/slow.jsbundle", stalled);
  call("downloadUpdate", Value::array({packageAt("/slow.jsbundle"), false}));
  ASSERT_TRUE(runUntil([&] { return module()->latestProgress().second >= 1024; }));
  // Reloading during the download must bump the generation by exactly one.
  int before = generation();
  harness->bridge->reload();
  runUntilIdle();
  ASSERT_EQ(generation(), before + 1);
  // The new instance's start keeps the download file, because a download is still running.
  EXPECT_TRUE(files.fileExistsAtPath(ZerlinPackage::getDownloadFilePath()));
  server.openGate("rest");
  // The test keeps no promise from the old instance, so it waits for the stored metadata instead.
  ASSERT_TRUE(runUntil([&] { return ZerlinPackage::getPackage(H, nullptr).has_value(); }));
  runUntilIdle();
  EXPECT_EQ(quorvi_testing::readFile(folderOf(H) + "/app.jsbundle"), stalled.body);
  EXPECT_FALSE(ZerlinPackageDownload::isDownloadInProgress());
  // Once the download finished, the in-progress flag cleared and the download file was removed.
  EXPECT_FALSE(files.fileExistsAtPath(ZerlinPackage::getDownloadFilePath()));
}

TEST_F(ZerlinModuleDownloadTest, OnlyFailuresOfTheReleaseMarkItFailed) {
  startRuntime();
  ZipEntry badCRC{"Zerlin/main.jsbundle", "run();"};
  // The entry's crc is set by hand rather than computed from its data, so unpacking is expected to
  // fail.
  badCRC.crc = 0x12345678;
  std::string archive = zerlin_fixtures::buildZip({{"Zerlin/main.jsbundle", std::string(4096, 'r')}});
  LoopbackResponse cutShort;
  // Half the archive is sent while the full length is announced, so the body ends early.
  cutShort.body = archive.substr(0, archive.size() / 2);
  cutShort.announcedLength = archive.size();
  server.respond("/short.zip", cutShort);
  server.serve("/bad-crc.zip", zerlin_fixtures::buildZip({badCRC}));
  server.respondWithStatus("/not-modified", 304);
  server.respondWithStatus("/see-other", 303, "elsewhere");
  server.respondWithStatus("/missing", 404, "no");
  server.respondWithStatus("/empty", 200);

  struct Case {
    const char* path;
    bool marksFailed;
  };
  // Truncation, a failing crc, 304 and 303 are not marked failed; 404 and an empty 200 are.
  const std::vector<Case> cases = {
      {"/short.zip", false},    {"/bad-crc.zip", false}, {"/not-modified", false},
      {"/see-other", false},    {"/missing", true},      {"/empty", true},
  };
  // Each case gets its own hash, '0', '1' and so on, so one case's failure can't show up in
  // another's checks.
  char digit = '0';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string hash = hashOf(digit++);
    auto settlement = download(packageAt(c.path, hash), true);
    ASSERT_FALSE(settlement.fulfilled);
    ASSERT_TRUE(settlement.rejection.error);
    // Marking failed goes together with a ZerlinError: module errors mark the release, other
    // errors don't.
    EXPECT_EQ(ZerlinErrorUtils::isZerlinError(settlement.rejection.error), c.marksFailed)
        << settlement.rejection.error->domain << " " << settlement.rejection.message;
    EXPECT_EQ(Zerlin::isFailedHash(hash), c.marksFailed);
    EXPECT_EQ(resolved("isFailedUpdate", Value::array({hash})), c.marksFailed);
    EXPECT_TRUE(module()->isPaused());
    // No failing case leaves a package folder behind.
    EXPECT_FALSE(folderExists(hash));
  }
  auto list = record("ZERLIN_FAILED_UPDATES");
  ASSERT_TRUE(list);
  // The persisted failed list holds exactly two entries, from /missing and /empty.
  EXPECT_EQ(list->size(), 2u);
}

TEST_F(ZerlinModuleDownloadTest, FailuresRejectAndOnlyModuleErrorsMarkThePackageFailed) {
  startRuntime();
  server.respondWithStatus("/error", 500, "broken");
  std::string refusedURL;
  {
    // The server goes out of scope at the block's end while its URL is kept; downloading from it
    // then fails with an error outside the ZerlinError domain.
    LoopbackServer gone;
    refusedURL = gone.url("/p");
  }
  auto serverError = download(packageAt("/error"), true);
  ASSERT_FALSE(serverError.fulfilled);
  EXPECT_EQ(serverError.rejection.code, kModuleErrorCode);
  // A 500 response is a module error whose message names the URL, and it marks H failed.
  EXPECT_EQ(serverError.rejection.message, "Received 500 response from " + server.url("/error"));
  EXPECT_TRUE(Zerlin::isFailedHash(H));
  EXPECT_TRUE(module()->isPaused());

  // A package without appVersion or label is enough to reach the network.
  Value refused{{"packageHash", hashOf('e')}, {"downloadUrl", refusedURL}};
  auto networkError = download(refused, true);
  ASSERT_FALSE(networkError.fulfilled);
  ASSERT_TRUE(networkError.rejection.error);
  EXPECT_NE(networkError.rejection.error->domain, "ZerlinError");
  // The code is derived from the error through rejectionCode, like other rejections of non-module
  // errors.
  EXPECT_EQ(networkError.rejection.code, ZerlinModule::rejectionCode(*networkError.rejection.error));
  EXPECT_FALSE(Zerlin::isFailedHash(hashOf('e')));
  EXPECT_TRUE(module()->isPaused());
}

// --- Signed updates ----------------------------------------------------------------

class ZerlinSignedDownloadTest : public ZerlinModuleDownloadTest {
 protected:
  // The content hash of the package files as they would be unpacked.
  std::string contentHashOf(const std::vector<std::pair<std::string, std::string>>& files) {
    quorvi_testing::TempDir folder;
    zerlin_fixtures::writeTree(folder.path(), files);
    ZerlinUpdateUtils::Manifest manifest;
    // Files are added with an empty prefix, so their paths are relative to the unpacked root, such
    // as Zerlin/main.jsbundle.
    EXPECT_TRUE(ZerlinUpdateUtils::addContentsOfFolderToManifest(folder.path(), "", manifest, nullptr));
    return ZerlinUpdateUtils::computeFinalHashFromManifest(manifest, nullptr).value_or("");
  }
  // The content hash is computed over signedBundle while the archive ships bundle, so when the two
  // differ the signed hash no longer matches the unpacked files. hash also becomes the packageHash
  // of the case.
  std::string signedArchive(const std::string& bundle, const std::string& signedBundle,
                            const zerlin_fixtures::RSAKey& key, std::string& hash) {
    hash = contentHashOf({{"Zerlin/main.jsbundle", signedBundle}});
    // The token signs the JSON object holding the content hash and is shipped in the archive as
    // .zerlinrelease.
    std::string token = zerlin_fixtures::signedToken(key, Value{{"contentHash", hash}}.dump());
    return zerlin_fixtures::buildZip({{"Zerlin/main.jsbundle", bundle}, {"Zerlin/.zerlinrelease", token}});
  }
};

TEST_F(ZerlinSignedDownloadTest, WithAPublicKeyOnlyTrustedUnchangedUpdatesInstall) {
  setInfo("ZerlinPublicKey", zerlin_fixtures::trustedKey().publicKeyPEM);
  // Resetting makes the module read the info again, so the public key set above is in effect; the
  // next assert checks that it is.
  Zerlin::resetForNewProcess();
  startRuntime();
  ASSERT_TRUE(ZerlinConfig::current()->publicKey());

  struct Case {
    const char* what;
    std::string bundle;
    std::string signedBundle;
    const zerlin_fixtures::RSAKey* key;
    bool installs;
  } cases[] = {
      {"signed and unchanged", "v2();", "v2();", &zerlin_fixtures::trustedKey(), true},
      {"a changed file", "evil();", "v3();", &zerlin_fixtures::trustedKey(), false},
      {"a foreign signature", "v4();", "v4();", &zerlin_fixtures::otherKey(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string hash;
    std::string archive = signedArchive(c.bundle, c.signedBundle, *c.key, hash);
    // Each case replaces the archive served at the same path.
    server.serve("/signed.zip", archive);
    Value package{{"packageHash", hash}, {"downloadUrl", server.url("/signed.zip")}, {"appVersion", "1.0"}};
    auto settlement = download(package, false);
    EXPECT_EQ(settlement.fulfilled, c.installs) << settlement.rejection.message;
    // Install is tried even after a refused download; with nothing stored for the hash it must
    // reject.
    auto install = call("installUpdate", Value::array({package, 0, 0}));
    runUntilIdle();
    ASSERT_TRUE(install->has_value());
    EXPECT_EQ((*install)->fulfilled, c.installs);
    if (c.installs) {
      // bundlePath points at the bundle inside the unpacked archive.
      EXPECT_EQ(settlement.value["bundlePath"], "Zerlin/main.jsbundle");
      EXPECT_EQ(readStatus()["currentPackage"], hash);
    } else {
      EXPECT_FALSE(ZerlinPackage::getPackage(hash, nullptr));
      EXPECT_NE(readStatus().value("currentPackage", ""), hash);
      // Removes the failed-list entries this case added, so every case starts from the same
      // records.
      Zerlin::removeFailedUpdates();
    }
  }
}

}  // namespace
}  // namespace zerlin_testing
