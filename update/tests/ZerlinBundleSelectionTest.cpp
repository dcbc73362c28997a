/*
 * Tests which JS bundle URL the update module selects at start-up from the shipped bundle, the
 * package store, the status file and the pending and failed records, and when it rolls back.
 * FakeRuntime stands in for the host runtime through ZerlinRuntimeHooks: it records fatal reports,
 * bundle URLs it is given and reloads. A reload reruns the module's start, as a new module
 * instance would. launch() reproduces one process start in order: a new process, initSdk twice,
 * the module start, then draining queued work. Most tests chain several launches to follow an
 * update from install through a crash to rollback.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "update/ZerlinConfig.h"
#include "update/ZerlinErrorUtils.h"
#include "update/tests/ZerlinTestSupport.h"

using foundation::NSError;
using foundation::NSURL;
using foundation::Value;
using zerlin_testing::hashOf;
using zerlin_testing::ZerlinTest;

namespace {

// The runtime as the update module sees it: a bundle URL, reloads, fatal reports.
struct FakeRuntime {
  // The runtime's current URL. It is read by the bundleURL hook and replaced both by setBundleURL
  // and directly by launch().
  std::optional<NSURL> bundleURL;
  std::vector<NSError> fatals;
  // Every URL passed to setBundleURL, in order, nullopt included. Tests use its size to count how
  // often the module replaced the URL.
  std::vector<std::optional<NSURL>> urlsSet;
  int reloads = 0;
  // The result of the most recent module start, whether that start came from launch() or from a
  // reload.
  bool firstRunAfterUpdate = false;

  // The lambdas capture this. simulateNewProcess assigns a fresh FakeRuntime into the same member
  // and then installs new hooks, so the captured pointer still refers to the live object.
  ZerlinRuntimeHooks hooks() {
    ZerlinRuntimeHooks hooks;
    hooks.reportFatal = [this](const NSError& error) { fatals.push_back(error); };
    hooks.bundleURL = [this] { return bundleURL; };
    hooks.setBundleURL = [this](const std::optional<NSURL>& url) {
      urlsSet.push_back(url);
      bundleURL = url;
    };
    // A reload creates a new module instance, whose start runs again.
    hooks.reload = [this] {
      ++reloads;
      firstRunAfterUpdate = Zerlin::handlePendingUpdateAtModuleStart();
    };
    return hooks;
  }
};

}  // namespace

class ZerlinBundleSelectionTest : public ZerlinTest {
 protected:
  // The runtime is reset before the hooks are installed, so each simulated process begins with no
  // URL, no fatals, no recorded URLs and zero reloads.
  void simulateNewProcess() override {
    ZerlinTest::simulateNewProcess();
    runtime = FakeRuntime{};
    Zerlin::setRuntimeHooks(runtime.hooks());
  }

  // A process start: the application delegate's call, the runtime's own request
  // for its bundle URL, then the module's start on the main queue.
  std::optional<NSURL> launch() {
    // The first initSdk result is discarded and only the second becomes the runtime's URL. The
    // missing-bundle test therefore sees two fatal reports per launch.
    simulateNewProcess();
    Zerlin::initSdk();
    runtime.bundleURL = Zerlin::initSdk();
    runtime.firstRunAfterUpdate = Zerlin::handlePendingUpdateAtModuleStart();
    // Drains work queued during the start, such as the deferred reload from loadBundle, before the
    // final URL is read.
    runUntilIdle();
    return runtime.bundleURL;
  }

  NSURL shippedURL() const { return NSURL::fileURLWithPath(shippedBundlePath()); }
  NSURL updateURL(const std::string& hash, const std::string& file = "app.jsbundle") const {
    return NSURL::fileURLWithPath(folderOf(hash) + "/" + file);
  }
  // Installs a written package directly, without a pending record, so later launches load it
  // without the loading check. The ASSERT returns only from this helper.
  void installAccepted(const std::string& hash) {
    writePackage(hash);
    std::optional<NSError> error;
    ASSERT_TRUE(ZerlinPackage::installPackage(Value{{"packageHash", hash}}, false, &error));
  }
  // Installs with a pending record. The first launch marks it loading, and a second launch without
  // removePendingUpdate rolls it back.
  void installPending(const std::string& hash) {
    std::optional<NSError> error;
    ASSERT_TRUE(Zerlin::installPackageWithPendingRecord(writePackage(hash), &error));
  }
  // Builds the expected status-file object. Absent packages leave their key out, so
  // status(std::nullopt) is an empty object.
  Value status(std::optional<std::string> current, std::optional<std::string> previous = std::nullopt) {
    Value object = Value::object();
    if (current) object["currentPackage"] = *current;
    if (previous) object["previousPackage"] = *previous;
    return object;
  }

  FakeRuntime runtime;
};

TEST_F(ZerlinBundleSelectionTest, FreshInstallLoadsTheShippedBundle) {
  EXPECT_EQ(launch(), shippedURL());
  EXPECT_TRUE(Zerlin::isRunningShippedBundle());
  EXPECT_FALSE(runtime.firstRunAfterUpdate);
  EXPECT_TRUE(runtime.fatals.empty());
  EXPECT_EQ(runtime.reloads, 0);
  // The leading "\n" checks that the message starts a log line with the "[Zerlin]" prefix.
  EXPECT_TRUE(logs->contains("\n[Zerlin] Loading JS bundle from " + shippedURL().absoluteString()));
  // Selection alone does not create the store folder when nothing was installed.
  EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(root()));
}

TEST_F(ZerlinBundleSelectionTest, InstalledUpdateForThisBuildIsLoaded) {
  installAccepted(hashOf('a'));
  EXPECT_EQ(launch(), updateURL(hashOf('a')));
  EXPECT_FALSE(Zerlin::isRunningShippedBundle());
  EXPECT_TRUE(logs->contains("Loading JS bundle from " + updateURL(hashOf('a')).absoluteString()));

  // A bundlePath in the package metadata replaces the default "app.jsbundle" and is resolved
  // inside the package folder.
  writePackage(hashOf('a'), Value{{"bundlePath", "Zerlin/main.jsbundle"}});
  EXPECT_EQ(launch(), updateURL(hashOf('a'), "Zerlin/main.jsbundle"));
}

// Each case makes the stored update belong to another build. Selection then deletes the store and
// both the pending and failed records, but keeps the latest rollback info.
TEST_F(ZerlinBundleSelectionTest, UpdateForAnotherBuildIsClearedWithBothRecords) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"new shipped bundle time", [this] { writeShippedBundle("shipped(2);", 1700000500, 0); }},
      {"new version string", [this] { setInfo("CFBundleShortVersionString", "1.1"); }},
      {"package without binaryDate", [this] { writePackage(hashOf('b'), Value{{"binaryDate", nullptr}}); }},
      {"package without appVersion", [this] { writePackage(hashOf('b'), Value{{"appVersion", nullptr}}); }},
      {"no configured version", [this] { setInfo("CFBundleShortVersionString", ""); }},
  };
  for (const auto& c : cases) {
    // The shipped bundle time and the version are reset in every iteration, because the previous
    // case may have changed them.
    writeShippedBundle("shipped();", 1700000000, 250000000);
    setInfo("CFBundleShortVersionString", "1.0");
    ZerlinPackage::clearUpdates();
    installAccepted(hashOf('a'));
    // This gives the store an accepted package a, a pending package b, a failed hash c and
    // rollback info, so the test can see what clearing removes and what it keeps.
    installPending(hashOf('b'));
    Zerlin::saveFailedUpdate(Value{{"packageHash", hashOf('c')}});
    Zerlin::setLatestRollbackInfo(hashOf('c'));
    c.change();

    simulateNewProcess();
    EXPECT_EQ(Zerlin::initSdk(), shippedURL()) << c.name;
    EXPECT_TRUE(Zerlin::isRunningShippedBundle()) << c.name;
    EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(root())) << c.name;
    EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE")) << c.name;
    EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES")) << c.name;
    EXPECT_TRUE(Zerlin::getLatestRollbackInfo()) << c.name;
  }
}

// A store that can't be read or is incomplete makes selection fall back to the shipped bundle. It
// deletes nothing: the package folder stays and the status file keeps its exact bytes.
TEST_F(ZerlinBundleSelectionTest, UnreadableOrIncompleteStoreLoadsTheShippedBundleAndKeepsTheStore) {
  const std::string a = hashOf('a');
  struct Case {
    const char* name;
    std::function<void()> breakIt;
  };
  const Case cases[] = {
      {"app.json missing", [&] { foundation::NSFileManager::defaultManager().removeItemAtPath(folderOf(a) + "/app.json", nullptr); }},
      {"app.json broken", [&] { quorvi_testing::writeFile(folderOf(a) + "/app.json", "{\"appVersion\":"); }},
      {"app.json wrong shape", [&] { quorvi_testing::writeFile(folderOf(a) + "/app.json", "[\"1.0\"]"); }},
      {"status broken", [&] { writeStatus("{{"); }},
      {"status wrong shape", [&] { writeStatus("[\"" + a + "\"]"); }},
      {"bundle path outside", [&] { writePackage(a, Value{{"bundlePath", "../../../../main.jsbundle"}}, false); }},
      // The application must start even when the update's file is gone.
      {"bundle file missing", [&] { foundation::NSFileManager::defaultManager().removeItemAtPath(folderOf(a) + "/app.jsbundle", nullptr); }},
  };
  for (const auto& c : cases) {
    ZerlinPackage::clearUpdates();
    installAccepted(a);
    c.breakIt();
    std::string statusBefore = quorvi_testing::readFile(ZerlinPackage::getStatusFilePath());
    simulateNewProcess();
    EXPECT_EQ(Zerlin::initSdk(), shippedURL()) << c.name;
    EXPECT_TRUE(Zerlin::isRunningShippedBundle()) << c.name;
    EXPECT_TRUE(folderExists(a)) << c.name;
    // The status file is compared as raw text, so even a rewrite with equal content would fail the
    // check.
    EXPECT_EQ(quorvi_testing::readFile(ZerlinPackage::getStatusFilePath()), statusBefore) << c.name;
  }
}

TEST_F(ZerlinBundleSelectionTest, MissingShippedBundleIsReportedAndSelectionGoesOn) {
  foundation::NSFileManager::defaultManager().removeItemAtPath(shippedBundlePath(), nullptr);
  EXPECT_EQ(launch(), std::nullopt);
  // Both initSdk calls in launch() fail, and each reports once.
  ASSERT_EQ(runtime.fatals.size(), 2u);  // once per selection
  EXPECT_EQ(runtime.fatals[0].localizedDescription(),
            "Something went wrong. Please verify if generated JS bundle is correct. ");
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(runtime.fatals[0]));
  // A missing URL is logged as "(null)".
  EXPECT_TRUE(logs->contains("Loading JS bundle from (null)"));

  // Without a runtime the report still reaches the log.
  Zerlin::setRuntimeHooks({});
  Zerlin::initSdk();
  EXPECT_TRUE(logs->contains("Something went wrong. Please verify if generated JS bundle is correct."));
}

// Start one records the pending update as loading. Start two finds it still loading, marks b
// failed, removes its folder, restores a in the status, sets the runtime URL to a and reloads
// once. Start three finds nothing pending.
TEST_F(ZerlinBundleSelectionTest, UpdateThatNeverReportsReadyIsRolledBackAtTheSecondStart) {
  const std::string a = hashOf('a'), b = hashOf('b');
  installAccepted(a);
  installPending(b);

  // First start: b runs and is marked loading.
  EXPECT_EQ(launch(), updateURL(b));
  EXPECT_TRUE(runtime.firstRunAfterUpdate);
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", b}, {"isLoading", true}}));
  EXPECT_FALSE(Zerlin::rollbackToReport());

  // It crashed before reporting ready. Selection still picks b; the start rolls back.
  EXPECT_EQ(launch(), updateURL(a));
  EXPECT_TRUE(logs->contains("Update did not finish loading the last time, rolling back to a previous version."));
  EXPECT_EQ(runtime.reloads, 1);
  ASSERT_EQ(runtime.urlsSet.size(), 1u);
  EXPECT_EQ(runtime.urlsSet[0], updateURL(a));
  EXPECT_FALSE(Zerlin::isRunningShippedBundle());
  EXPECT_TRUE(Zerlin::isFailedHash(b));
  EXPECT_EQ((*record("ZERLIN_FAILED_UPDATES"))[0]["packageHash"], b);
  EXPECT_EQ(readStatus(), status(a));
  EXPECT_FALSE(folderExists(b));
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
  // takeRollbackToReport hands out the rollback once; after it, rollbackToReport is empty.
  EXPECT_TRUE(Zerlin::takeRollbackToReport());
  EXPECT_FALSE(Zerlin::rollbackToReport());

  // Third start: a runs as before, nothing more happens.
  EXPECT_EQ(launch(), updateURL(a));
  EXPECT_FALSE(runtime.firstRunAfterUpdate);
  EXPECT_EQ(runtime.reloads, 0);
  EXPECT_FALSE(Zerlin::rollbackToReport());
}

TEST_F(ZerlinBundleSelectionTest, RollbackWithoutPreviousReturnsToTheShippedBundle) {
  const std::string a = hashOf('a');
  installPending(a);
  EXPECT_EQ(launch(), updateURL(a));
  // With no previous package, the rollback empties the status file and the second start falls back
  // to the shipped bundle.
  EXPECT_EQ(launch(), shippedURL());
  EXPECT_TRUE(Zerlin::isRunningShippedBundle());
  EXPECT_EQ(readStatus(), Value::object());
  EXPECT_TRUE(Zerlin::isFailedHash(a));
}

TEST_F(ZerlinBundleSelectionTest, UpdateThatReportsReadyStays) {
  const std::string a = hashOf('a');
  installPending(a);
  EXPECT_EQ(launch(), updateURL(a));
  // This call stands in for the bundle reporting that it is ready.
  Zerlin::removePendingUpdate();  // the bundle reported ready
  EXPECT_EQ(launch(), updateURL(a));
  EXPECT_FALSE(runtime.firstRunAfterUpdate);
  EXPECT_EQ(runtime.reloads, 0);
  EXPECT_FALSE(Zerlin::isFailedHash(a));
}

// A pending record naming b while the status still names a is dropped without a rollback or a
// failed record, whatever its isLoading value.
TEST_F(ZerlinBundleSelectionTest, RecordOfAnInstallThatNeverReachedTheStatusIsDropped) {
  const std::string a = hashOf('a'), b = hashOf('b');
  installAccepted(a);
  writePackage(b);
  // The install wrote its record and the process ended before the status file.
  for (bool isLoading : {false, true}) {
    Zerlin::savePendingUpdate(b, isLoading);
    EXPECT_EQ(launch(), updateURL(a));
    EXPECT_FALSE(runtime.firstRunAfterUpdate);
    EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
    EXPECT_EQ(runtime.reloads, 0);
    EXPECT_FALSE(Zerlin::rollbackToReport());
    EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES"));
    EXPECT_EQ(readStatus(), status(a));
  }
}

// An isLoading that is not a boolean makes the record invalid. It is removed and nothing is rolled
// back.
TEST_F(ZerlinBundleSelectionTest, MalformedPendingRecordIsRemovedWithoutRollback) {
  const std::string a = hashOf('a');
  installAccepted(a);
  setRecord("ZERLIN_PENDING_UPDATE", Value{{"hash", a}, {"isLoading", "yes"}});
  EXPECT_EQ(launch(), updateURL(a));
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
  EXPECT_FALSE(runtime.firstRunAfterUpdate);
  EXPECT_EQ(readStatus(), status(a));
}

// When b's app.json is missing or malformed at rollback time, the module logs it and still
// restores a in the status. In the missing case no failed record is written.
TEST_F(ZerlinBundleSelectionTest, ModuleRollbackWithoutMetadataStillRestoresTheStore) {
  const std::string a = hashOf('a'), b = hashOf('b');
  installAccepted(a);
  installPending(b);
  launch();
  foundation::NSFileManager::defaultManager().removeItemAtPath(folderOf(b) + "/app.json", nullptr);
  launch();
  EXPECT_TRUE(logs->contains("Attempted to perform a rollback when there is no current update"));
  EXPECT_EQ(readStatus(), status(a));
  EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES"));

  installPending(b);
  launch();
  quorvi_testing::writeFile(folderOf(b) + "/app.json", "{");
  launch();
  EXPECT_TRUE(logs->contains("Error getting current update metadata during rollback: "));
  EXPECT_EQ(readStatus(), status(a));
}

// loadBundle only queues the reload, which runs at runUntilIdle. An http development-server URL is
// kept, so setBundleURL is never called.
TEST_F(ZerlinBundleSelectionTest, LoadBundleDefersAndKeepsADevelopmentServerURL) {
  simulateNewProcess();
  runtime.bundleURL = NSURL::URLWithString("http://localhost:8081/index.bundle?platform=ios");
  Zerlin::loadBundle();
  EXPECT_EQ(runtime.reloads, 0);
  runUntilIdle();
  EXPECT_EQ(runtime.reloads, 1);
  EXPECT_TRUE(runtime.urlsSet.empty());
  EXPECT_EQ(runtime.bundleURL->absoluteString(), "http://localhost:8081/index.bundle?platform=ios");

  // Any other URL is replaced by the selection made when the reload runs.
  runtime.bundleURL = updateURL(hashOf('f'));
  // The package is installed after loadBundle but before the queue runs, and the reload picks it.
  // This shows the selection is made when the reload runs, not when loadBundle is called.
  Zerlin::loadBundle();
  installAccepted(hashOf('a'));
  runUntilIdle();
  EXPECT_EQ(runtime.reloads, 2);
  EXPECT_EQ(runtime.bundleURL, updateURL(hashOf('a')));
}

TEST_F(ZerlinBundleSelectionTest, LocationIsReplacedByEveryCallAndDrivesTheShippedURLs) {
  quorvi_testing::writeFile(app.file("index.jsbundle"), "index();");
  quorvi_testing::writeFile(app.file("js/index.bundle"), "js();");
  EXPECT_EQ(Zerlin::expectedBundleFileName(), "main.jsbundle");
  EXPECT_EQ(Zerlin::bundleAssetsPath(), app.path() + "/assets");

  // Each bundleURLForResource call replaces the stored name, extension and subdirectory.
  // expectedBundleFileName and bundleAssetsPath follow them, with assets beside the bundle, for
  // example "js/assets" for subdirectory "js".
  EXPECT_EQ(Zerlin::bundleURLForResource("index"), NSURL::fileURLWithPath(app.file("index.jsbundle")));
  EXPECT_EQ(Zerlin::expectedBundleFileName(), "index.jsbundle");
  EXPECT_EQ(Zerlin::bundleURLForResource("index", "bundle", "js"), NSURL::fileURLWithPath(app.file("js/index.bundle")));
  EXPECT_EQ(Zerlin::bundleAssetsPath(), app.path() + "/js/assets");
  // Missing arguments come from the current values.
  EXPECT_EQ(Zerlin::bundleURLForResource("index", "bundle"), NSURL::fileURLWithPath(app.file("js/index.bundle")));
  EXPECT_EQ(Zerlin::initSdk(), NSURL::fileURLWithPath(app.file("js/index.bundle")));
  EXPECT_EQ(Zerlin::binaryBundleURL(), NSURL::fileURLWithPath(app.file("js/index.bundle")));

  quorvi_testing::TempDir other;
  quorvi_testing::writeFile(other.file("main.jsbundle"), "other();");
  foundation::NSBundle otherBundle(other.path());
  // A bundle passed as the fourth argument also becomes the base of the assets path.
  EXPECT_EQ(Zerlin::bundleURLForResource("main", "jsbundle", "", otherBundle),
            NSURL::fileURLWithPath(other.file("main.jsbundle")));
  EXPECT_EQ(Zerlin::bundleAssetsPath(), other.path() + "/assets");
  EXPECT_TRUE(runtime.fatals.empty());

  simulateNewProcess();
  // A new process returns to the default main.jsbundle in the app.
  EXPECT_EQ(Zerlin::binaryBundleURL(), shippedURL());
}

TEST_F(ZerlinBundleSelectionTest, ModificationDateStringHasSixDecimals) {
  const std::pair<long long, long long> times[] = {{1700000000, 250000000}, {1600000000, 0}, {1234567890, 999999000}};
  for (const auto& [seconds, nanos] : times) {
    writeShippedBundle("x", seconds, nanos);
    char expected[64];
    // Nanoseconds are cut to microseconds: 250000000 gives "1700000000.250000" and 999999000 gives
    // ".999999".
    std::snprintf(expected, sizeof expected, "%lld.%06lld", seconds, nanos / 1000);
    EXPECT_EQ(Zerlin::modifiedDateStringOfFileAtURL(shippedURL()), std::string(expected));
  }
  // No URL and a missing file both give no string.
  EXPECT_FALSE(Zerlin::modifiedDateStringOfFileAtURL(std::nullopt));
  EXPECT_FALSE(Zerlin::modifiedDateStringOfFileAtURL(NSURL::fileURLWithPath(app.file("missing.jsbundle"))));
}

// The update's bundle must be a regular file reached without any symbolic link. Even a link to a
// file inside the package is refused. Each case falls back to the shipped bundle and leaves the
// status as written.
TEST_F(ZerlinBundleSelectionTest, ABundleFileThatIsALinkOrNotAFileOfItsPackageIsNotLoaded) {
  namespace fs = std::filesystem;
  const std::string a = hashOf('a');
  quorvi_testing::TempDir outside;
  quorvi_testing::writeFile(outside.file("evil.jsbundle"), "evil();");
  quorvi_testing::writeFile(outside.file("Zerlin/main.jsbundle"), "evil();");
  struct Case {
    const char* what;
    std::string bundlePath;  // empty: the default "app.jsbundle"
    std::function<void()> lay;
  };
  const std::vector<Case> cases = {
      {"a link to a file outside the store", "",
       [&] { fs::create_symlink(outside.file("evil.jsbundle"), folderOf(a) + "/app.jsbundle"); }},
      {"a path through a linked folder", "Zerlin/main.jsbundle",
       [&] { fs::create_directory_symlink(outside.file("Zerlin"), folderOf(a) + "/Zerlin"); }},
      {"a folder", "", [&] { fs::create_directories(folderOf(a) + "/app.jsbundle"); }},
      {"a link to a file inside the package", "",
       [&] {
         quorvi_testing::writeFile(folderOf(a) + "/real.jsbundle", "update(a);");
         fs::create_symlink(folderOf(a) + "/real.jsbundle", folderOf(a) + "/app.jsbundle");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty store.
    fs::remove_all(root());
    Value overrides = Value::object();
    if (!c.bundlePath.empty()) overrides["bundlePath"] = c.bundlePath;
    writePackage(a, overrides, false);
    c.lay();
    // The status is written by hand to point at a, so selection has to inspect the laid-out file.
    writeStatus(status(a).dump());
    EXPECT_EQ(launch(), shippedURL());
    EXPECT_TRUE(Zerlin::isRunningShippedBundle());
    EXPECT_EQ(readStatus(), status(a)) << "nothing is deleted";
  }
}

TEST_F(ZerlinBundleSelectionTest, APackageInTheFailedListIsNeverLoaded) {
  const std::string a = hashOf('a'), b = hashOf('b');
  installAccepted(a);
  installAccepted(b);
  // status(b, a) means b is current and a is previous.
  ASSERT_EQ(readStatus(), status(b, a));
  Zerlin::saveFailedUpdate(*ZerlinPackage::getPackage(b, nullptr));
  // The status still names b (its rollback could not write): the previous package runs.
  EXPECT_EQ(launch(), updateURL(a));
  EXPECT_FALSE(Zerlin::isRunningShippedBundle());
  EXPECT_EQ(readStatus(), status(b, a));
  EXPECT_TRUE(folderExists(b));
  // With both failed, the shipped bundle runs.
  Zerlin::saveFailedUpdate(*ZerlinPackage::getPackage(a, nullptr));
  EXPECT_EQ(launch(), shippedURL());
  EXPECT_TRUE(Zerlin::isRunningShippedBundle());
}
