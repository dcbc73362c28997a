// Downloading a package from a real HTTP server on 127.0.0.1: progress, the
// outcomes, and exactly one settlement each.
#include <filesystem>

#include "platform/foundation/NSURLError.h"
#include "platform/testing/LoopbackServer.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinPackageDownload.h"
#include "update/tests/ZerlinTestSupport.h"
#include "update/tests/ZerlinUpdateFixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using foundation::NSError;
using foundation::Value;
using quorvi_testing::LoopbackResponse;
using quorvi_testing::LoopbackServer;
using namespace zerlin_fixtures;

// Collects what the three callbacks of one download report. The test and the callbacks share it
// through a shared_ptr, so it stays valid whichever side finishes last. settlements() counts done
// and failed together, and the tests expect it to end at exactly 1.
struct Outcome {
  int done = 0;
  int failed = 0;
  std::optional<NSError> error;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  // Starts true and is ANDed with each callback's isCurrent() check, so a single callback that
  // runs off the module queue leaves it false for good.
  bool allOnQueue = true;
  int settlements() const { return done + failed; }
};

class ZerlinDownloadTest : public zerlin_testing::ZerlinTest {
 protected:
  // Builds the package description that the download reads. The hash defaults to hashOf('1'), and
  // tests that start more than one download pass other hashes so that each package gets its own
  // folder.
  Value packageFor(const std::string& url, const std::string& hash = zerlin_testing::hashOf('1')) {
    return Value{{"packageHash", hash}, {"downloadUrl", url}, {"appVersion", "1.0"}, {"binaryDate", shippedBundleDate()}};
  }

  // Starts a download whose callbacks fill the outcome.
  std::shared_ptr<Outcome> start(const Value& package, const std::optional<std::string>& publicKey = std::nullopt) {
    auto outcome = std::make_shared<Outcome>();
    // The callbacks capture this copy of the queue pointer rather than the fixture, and each one
    // asks it whether the callback is running on that queue.
    auto queue = moduleQueue;
    // The module queue is passed as the queue the download reports on and is also the queue each
    // callback checks, so allOnQueue shows whether every progress, done and failure call arrived
    // there.
    ZerlinPackageDownload::downloadPackage(
        package, "main.jsbundle", publicKey, moduleQueue,
        [outcome, queue](std::int64_t expected, std::int64_t received) {
          outcome->allOnQueue = outcome->allOnQueue && queue->isCurrent();
          outcome->progress.emplace_back(expected, received);
        },
        [outcome, queue] {
          outcome->allOnQueue = outcome->allOnQueue && queue->isCurrent();
          ++outcome->done;
        },
        [outcome, queue](const NSError& error) {
          outcome->allOnQueue = outcome->allOnQueue && queue->isCurrent();
          ++outcome->failed;
          outcome->error = error;
        });
    return outcome;
  }
  // Runs until the download settled, then a little more, to show that it settles once.
  std::shared_ptr<Outcome> download(const Value& package, const std::optional<std::string>& publicKey = std::nullopt) {
    auto outcome = start(package, publicKey);
    // This only proves that at least one settlement arrived. The exact count is checked after the
    // extra run below.
    EXPECT_TRUE(runUntil([&] { return outcome->settlements() > 0; }));
    // Because the predicate is never true, runUntil runs for its whole time. A second done or
    // failed call that arrives late is therefore still counted before the EXPECT_EQ on
    // settlements().
    runUntil([] { return false; });
    EXPECT_EQ(outcome->settlements(), 1);
    EXPECT_TRUE(outcome->allOnQueue);
    return outcome;
  }

  // A serial queue of its own for each test. Every download callback is expected to run on it.
  dispatch::QueuePtr moduleQueue = dispatch::Queue::serial("zerlin.module");
  LoopbackServer server;
};

TEST_F(ZerlinDownloadTest, ArchiveArrivesInPiecesWithProgressAndIsUnpacked) {
  // 400 KiB of bytes that change along the buffer, so a file stored out of order or cut short does
  // not compare equal to big at the end of the test.
  std::string big(400 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string archive = buildZip({{"Zerlin/main.jsbundle", "release();"}, {"Zerlin/assets/big.bin", big, false}});
  // The rest waits until the first piece was reported, so that progress comes in
  // at least two steps however the transfer batches what arrived.
  LoopbackResponse slow;
  slow.body = archive;
  slow.pieceSize = 64 * 1024;
  // After the first 64 KiB the server holds the rest back until the gate named "rest" is opened,
  // or until stallFor runs out; the test opens the gate itself.
  slow.stallAfter = 64 * 1024;
  slow.stallFor = 10s;
  slow.gate = "rest";
  server.respond("/p.zip", slow);

  auto outcome = start(packageFor(server.url("/p.zip")));
  // Waits for the first progress report, or for a settlement. The next check then requires that no
  // settlement happened, so the download was still running with only part of the body delivered.
  ASSERT_TRUE(runUntil([&] { return !outcome->progress.empty() || outcome->settlements() > 0; }));
  EXPECT_EQ(outcome->settlements(), 0);
  server.openGate("rest");
  ASSERT_TRUE(runUntil([&] { return outcome->settlements() > 0; }));
  runUntil([] { return false; });
  EXPECT_EQ(outcome->settlements(), 1);
  EXPECT_TRUE(outcome->allOnQueue);
  ASSERT_EQ(outcome->done, 1) << (outcome->error ? outcome->error->localizedDescription() : "");
  ASSERT_GE(outcome->progress.size(), 2u);
  const auto total = static_cast<std::int64_t>(archive.size());
  // Every report carries the full archive size as the expected total, and the received count rises
  // strictly from one report to the next. For example, 65536 followed by the full size passes, but
  // two reports of 65536 fail.
  for (size_t i = 0; i < outcome->progress.size(); ++i) {
    EXPECT_EQ(outcome->progress[i].first, total);
    if (i > 0) {
      EXPECT_GT(outcome->progress[i].second, outcome->progress[i - 1].second);
    }
  }
  EXPECT_EQ(outcome->progress.back().second, total);
  // The unpacked files land in the folder named by the package hash, and app.json there records
  // the bundle path inside the Zerlin folder of the archive.
  EXPECT_EQ(quorvi_testing::readFile(folderOf(zerlin_testing::hashOf('1')) + "/Zerlin/assets/big.bin"), big);
  Value metadata = Value::parse(quorvi_testing::readFile(folderOf(zerlin_testing::hashOf('1')) + "/app.json"));
  EXPECT_EQ(metadata["bundlePath"], "Zerlin/main.jsbundle");
  // The downloaded archive file is gone once its contents are unpacked.
  EXPECT_FALSE(fs::exists(ZerlinPackage::getDownloadFilePath()));
  // The stall did not lead to a second request.
  ASSERT_EQ(server.requestsFor("/p.zip").size(), 1u);
}

TEST_F(ZerlinDownloadTest, RedirectedPlainBundleOfUnknownLengthIsStoredWithoutChecks) {
  LoopbackResponse chunked;
  chunked.body = "var app = 2;";
  chunked.chunked = true;
  server.respond("/bundle", chunked);
  server.redirect("/moved", server.url("/bundle"));
  // The redirect from /moved is followed, and the chunked body carries no length.
  auto outcome = download(packageFor(server.url("/moved")));
  ASSERT_EQ(outcome->done, 1);
  ASSERT_FALSE(outcome->progress.empty());
  // With no length known, the expected total is -1. The received count is 12, the byte length of
  // "var app = 2;".
  EXPECT_EQ(outcome->progress.back(), (std::pair<std::int64_t, std::int64_t>{-1, 12}));
  // A body that is not an archive is stored as app.jsbundle. The package hash is hashOf('1'), not
  // a hash of these bytes, yet the download ends in done.
  EXPECT_EQ(quorvi_testing::readFile(folderOf(zerlin_testing::hashOf('1')) + "/app.jsbundle"), "var app = 2;");
}

TEST_F(ZerlinDownloadTest, FailuresSettleOnceWithTheirError) {
  server.respondWithStatus("/missing", 404, "no such package");
  server.respondWithStatus("/error", 500, "broken");
  server.serve("/empty", "");
  server.redirect("/to-ftp", "ftp://127.0.0.1/p.zip");
  server.redirect("/to-file", "file:///etc/passwd");
  server.serve("/broken.zip", "PK\3\4 and nothing that unzips");

  // Each case gives the URL, whether the error must count as a module error, and its exact
  // message. An empty message means only the kind of error is checked.
  struct Case {
    const char* what;
    std::string url;
    bool moduleError;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"404", server.url("/missing"), true, "Received 404 response from " + server.url("/missing")},
      {"500", server.url("/error"), true, "Received 500 response from " + server.url("/error")},
      {"empty body", server.url("/empty"), true, "Received empty response from " + server.url("/empty")},
      {"redirect to ftp", server.url("/to-ftp"), false, ""},
      {"redirect to a file", server.url("/to-file"), false, ""},
      {"an archive that does not unzip", server.url("/broken.zip"), false, ""},
      {"a file URL", "file:///etc/passwd", true, "Update is invalid - the download URL must be an http or https URL."},
      {"an ftp URL", "ftp://127.0.0.1/p.zip", true, "Update is invalid - the download URL must be an http or https URL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // download() checks each case for exactly one settlement, with every callback on the module
    // queue.
    auto outcome = download(packageFor(c.url));
    EXPECT_EQ(outcome->failed, 1);
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(ZerlinErrorUtils::isZerlinError(outcome->error), c.moduleError) << outcome->error->domain;
    if (!c.message.empty()) {
      EXPECT_EQ(outcome->error->localizedDescription(), c.message);
    }
    // A failure leaves nothing behind: no package folder, no download file and no staging folder.
    EXPECT_FALSE(folderExists(zerlin_testing::hashOf('1')));
    EXPECT_FALSE(fs::exists(ZerlinPackage::getDownloadFilePath()));
    EXPECT_FALSE(fs::exists(ZerlinPackageDownload::getStagingFolderPath()));
  }
  // /p.zip is only the path in the ftp URLs; a request for it at the HTTP server would mean such a
  // URL was loaded over HTTP.
  EXPECT_EQ(server.requestsFor("/p.zip").size(), 0u) << "URLs of other schemes are never loaded";
}

TEST_F(ZerlinDownloadTest, NetworkErrorsAreThePlatformsAndCertificatesAreChecked) {
  // The platform is expected not to trust this server's certificate, so the load fails before any
  // request reaches it.
  LoopbackServer tls(LoopbackServer::Options{true});
  tls.serve("/p.zip", buildZip({{"Zerlin/main.jsbundle", "x"}}));
  std::string tlsURL = tls.url("/p.zip");
  std::string refusedURL;
  {
    LoopbackServer gone;
    refusedURL = gone.url("/p.zip");
  }
  for (const std::string& url : {tlsURL, refusedURL}) {
    SCOPED_TRACE(url);
    auto outcome = download(packageFor(url));
    ASSERT_EQ(outcome->failed, 1);
    // Both failures carry the platform's URL error domain rather than a module error.
    EXPECT_EQ(outcome->error->domain, foundation::NSURLErrorDomain);
  }
  EXPECT_EQ(tls.requestsFor("/p.zip").size(), 0u) << "an untrusted certificate ends the load before the request";
}

TEST_F(ZerlinDownloadTest, ASecondDownloadWhileOneRunsIsRefused) {
  LoopbackResponse slow;
  slow.body = "var app = 3;";
  // Holding back the headers for 200 ms keeps the first download running while the second one
  // starts.
  slow.delayBeforeHeaders = 200ms;
  server.respond("/slow", slow);
  auto first = start(packageFor(server.url("/slow")));
  // A different hash, so that a refusal cannot come from the two packages sharing a folder.
  auto second = start(packageFor(server.url("/slow"), zerlin_testing::hashOf('2')));
  ASSERT_TRUE(runUntil([&] { return second->settlements() > 0 && first->settlements() > 0; }));
  EXPECT_EQ(second->failed, 1);
  // The refusal has its own domain and is not a module error. The running download still
  // completes, and the refused one never requested /slow.
  EXPECT_EQ(second->error->domain, ZerlinPackageDownload::kBusyErrorDomain);
  EXPECT_FALSE(ZerlinErrorUtils::isZerlinError(second->error)) << "not a fault of the package";
  EXPECT_EQ(first->done, 1);
  EXPECT_EQ(server.requestsFor("/slow").size(), 1u);

  // Once settled, the next download may run.
  auto third = download(packageFor(server.url("/slow"), zerlin_testing::hashOf('3')));
  EXPECT_EQ(third->done, 1);
}

TEST_F(ZerlinDownloadTest, AFailingWriteEndsTheDownload) {
  server.serve("/big", std::string(256 * 1024, 'x'));
  std::shared_ptr<Outcome> outcome;
  {
    // The write fault is armed only inside this block, so the checks after it run with normal file
    // writes.
    zerlin_testing::FailingFileWrites failing(1000);
    outcome = download(packageFor(server.url("/big")));
  }
  ASSERT_EQ(outcome->failed, 1);
  // A failed write ends the download with a POSIX error, and no package folder is left.
  EXPECT_EQ(outcome->error->domain, foundation::NSPOSIXErrorDomain);
  EXPECT_FALSE(folderExists(zerlin_testing::hashOf('1')));
}

TEST_F(ZerlinDownloadTest, WithAPublicKeyOnlyASignedArchiveInstalls) {
  server.serve("/bundle", "var unsigned = 1;");
  // With a public key given, a plain bundle that carries no signature is refused as a module
  // error.
  auto plain = download(packageFor(server.url("/bundle")), trustedKey().publicKeyPEM);
  ASSERT_EQ(plain->failed, 1);
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(plain->error));
  EXPECT_FALSE(folderExists(zerlin_testing::hashOf('1')));

  quorvi_testing::TempDir scratch;
  std::vector<std::pair<std::string, std::string>> files = {{"Zerlin/main.jsbundle", "signed();"}};
  writeTree(scratch.path(), files);
  // The hash is computed by an independent tool over the tree before the .zerlinrelease file is
  // added. It is then both the signed contentHash and the package hash, so the installed folder
  // carries that name.
  auto hash = pythonContentHash({{"dir", scratch.path(), ""}});
  if (!hash) GTEST_SKIP() << "python3 is needed for the independent hash";
  files.emplace_back("Zerlin/.zerlinrelease", signedToken(trustedKey(), R"({"contentHash":")" + hash->hash + "\"}"));
  std::vector<ZipEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(ZipEntry{name, data});
  server.serve("/signed.zip", buildZip(entries));
  auto outcome = download(packageFor(server.url("/signed.zip"), hash->hash), trustedKey().publicKeyPEM);
  ASSERT_EQ(outcome->done, 1) << outcome->error->localizedDescription();
  EXPECT_TRUE(folderExists(hash->hash));
}

}  // namespace
