/*
 * Exercises the module's bridge methods end to end through a test harness: registration and
 * constants, how enum arguments and error codes are read, refusal of malformed packages, the
 * status file and pending record that installs write, metadata per update state, first-run
 * detection, restarts and their queue, install modes driven by lifecycle notifications, and the
 * rollback of an update that never confirmed. ZerlinModuleInterfaceTest adds a running package A;
 * ZerlinRestartTest starts the runtime on A and counts reloads through generation();
 * ZerlinInstallModeTest adds installing B in a chosen mode and counting notification observers.
 * Time moves only through advanceBy, and restartProcess or simulateNewProcess stand for fresh
 * launches.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NSUserDefaults.h"
#include "update/ZerlinConfig.h"
#include "update/ZerlinUpdateUtils.h"
#include "update/tests/ZerlinModuleTestSupport.h"

using namespace std::chrono_literals;
using foundation::Value;

namespace zerlin_testing {
namespace {

// A usually runs, B is the update being installed, and C is never written to disk.
const std::string A = hashOf('a');
const std::string B = hashOf('b');
const std::string C = hashOf('c');

class ZerlinModuleInterfaceTest : public ZerlinModuleTest {
 protected:
  // Package A was installed and confirmed earlier: it runs.
  void runA() {
    writePackage(A);
    // Status names A as current with no previous package.
    writeStatus(Value{{"currentPackage", A}}.dump());
  }
  // An empty Value stands for no record, so one comparison covers both cases.
  Value pendingRecord() { return record("ZERLIN_PENDING_UPDATE").value_or(Value()); }
};

TEST_F(ZerlinModuleInterfaceTest, RegistersAsZerlinWithItsConstantsAndProgressEvent) {
  startRuntime();
  auto zerlin = harness->bridge->moduleForName("Zerlin");
  ASSERT_TRUE(zerlin);
  EXPECT_TRUE(std::dynamic_pointer_cast<ZerlinModule>(zerlin));
  // Install modes run from 0 to 3 and update states from 0 to 2; the bundle passes these numbers
  // back as arguments.
  EXPECT_EQ(zerlin->constantsToExport(),
            (Value{{"ZerlinInstallModeImmediate", 0}, {"ZerlinInstallModeOnNextRestart", 1},
                   {"ZerlinInstallModeOnNextResume", 2}, {"ZerlinInstallModeOnNextSuspend", 3},
                   {"ZerlinUpdateStateRunning", 0}, {"ZerlinUpdateStatePending", 1},
                   {"ZerlinUpdateStateLatest", 2}}));
  EXPECT_EQ(module()->supportedEvents(), std::vector<std::string>{"ZerlinDownloadProgress"});
  // Frame updates stay off until a download asks for progress.
  EXPECT_TRUE(module()->isPaused());
}

TEST_F(ZerlinModuleInterfaceTest, EnumerationArgumentsTakeNamesOrValuesAndDefaultToZero) {
  struct Case {
    Value value;
    ZerlinInstallMode mode;
  } cases[] = {{3, ZerlinInstallMode::OnNextSuspend},
               {"ZerlinInstallModeOnNextResume", ZerlinInstallMode::OnNextResume},
               {nullptr, ZerlinInstallMode::Immediate},
               {9, ZerlinInstallMode::Immediate},
               {"OnNextRestart", ZerlinInstallMode::Immediate}};
  for (const auto& c : cases) EXPECT_EQ(ZerlinModule::installModeFromValue(c.value), c.mode) << c.value.dump();
  EXPECT_EQ(ZerlinModule::updateStateFromValue("ZerlinUpdateStateLatest"), ZerlinUpdateState::Latest);
  EXPECT_EQ(ZerlinModule::updateStateFromValue(1), ZerlinUpdateState::Pending);
  // An object is neither a name nor a number, so it reads as Running, which is 0.
  EXPECT_EQ(ZerlinModule::updateStateFromValue(Value::object()), ZerlinUpdateState::Running);
  // Code -1 maps to the module error code; any other code becomes its decimal string, for example
  // 404 becomes "404".
  EXPECT_EQ(ZerlinModule::rejectionCode(foundation::NSError::make("D", -1, "x")), kModuleErrorCode);
  EXPECT_EQ(ZerlinModule::rejectionCode(foundation::NSError::make("D", 404, "x")), "404");
}

TEST_F(ZerlinModuleInterfaceTest, InvalidPackagesAreModuleErrorsThatChangeNothing) {
  writePackage(A);
  startRuntime();
  struct Case {
    const char* method;
    Value package;
  } cases[] = {
      {"downloadUpdate", Value("not a package")},
      {"downloadUpdate", Value{{"downloadUrl", "https://cdn.example.test/p"}}},
      {"downloadUpdate", Value{{"packageHash", "../../escape"}, {"downloadUrl", "https://cdn.example.test/p"}}},
      {"downloadUpdate", Value{{"packageHash", hashOf('A')}, {"downloadUrl", "https://cdn.example.test/p"}}},
      {"downloadUpdate", Value{{"packageHash", B}, {"downloadUrl", "file:///etc/passwd"}}},
      {"downloadUpdate", Value{{"packageHash", B}, {"downloadUrl", 7}}},
      {"downloadUpdate", Value{{"packageHash", B}}},
      {"installUpdate", Value{{"packageHash", 12}}},
      {"installUpdate", Value{{"packageHash", std::string(63, 'a')}}},
      {"installUpdate", Value{{"packageHash", C}}},  // never downloaded
  };
  for (const auto& c : cases) {
    // Every case is rejected with the module error code in the ZerlinError domain, and its message
    // is the error's description.
    auto rejection = rejected(c.method, Value::array({c.package, 0, 0}));
    EXPECT_EQ(rejection.code, kModuleErrorCode) << c.method << " " << c.package.dump();
    ASSERT_TRUE(rejection.error) << c.package.dump();
    EXPECT_EQ(rejection.error->domain, "ZerlinError");
    EXPECT_EQ(rejection.message, rejection.error->localizedDescription());
  }
  // None of the refusals wrote anything: no status file, no failed or pending record, no download
  // file. A stays and no folder for C appears.
  EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(ZerlinPackage::getStatusFilePath()));
  EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES"));
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
  EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(ZerlinPackage::getDownloadFilePath()));
  EXPECT_TRUE(folderExists(A));
  EXPECT_FALSE(folderExists(C));
}

TEST_F(ZerlinModuleInterfaceTest, InstallWritesThePendingRecordAndMetadataFollowsIt) {
  runA();
  Value b = writePackage(B);
  startRuntime();
  // A status naming A means an update runs, not the shipped bundle.
  EXPECT_FALSE(Zerlin::isRunningShippedBundle());

  // Mode 1, OnNextRestart, resolves with null and does not restart.
  EXPECT_EQ(resolved("installUpdate", Value::array({b, 1, 0})), Value(nullptr));
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", B}, {"previousPackage", A}}));
  // isLoading false: B has not started loading yet.
  EXPECT_EQ(pendingRecord(), (Value{{"hash", B}, {"isLoading", false}}));

  Value storedA = *ZerlinPackage::getPackage(A, nullptr);
  Value pendingB = *ZerlinPackage::getPackage(B, nullptr);
  pendingB["isPending"] = true;
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({0})), storedA);  // as stored, no added members
  // Pending (1) and Latest (2) both return B marked pending, while Running (0) still returns A.
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({1})), pendingB);
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({2})), pendingB);

  // Once confirmed, nothing is pending and the latest package is the running one.
  EXPECT_EQ(resolved("notifyApplicationReady"), Value(nullptr));
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
  Value runningB = *ZerlinPackage::getPackage(B, nullptr);
  runningB["isPending"] = false;
  // After confirmation, Pending yields null, and Running and Latest both return B with isPending
  // false.
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({"ZerlinUpdateStatePending"})), Value(nullptr));
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({"ZerlinUpdateStateRunning"})), runningB);
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({"ZerlinUpdateStateLatest"})), runningB);
}

TEST_F(ZerlinModuleInterfaceTest, WhileTheShippedBundleRunsAPendingUpdateIsDebugOnly) {
  Value b = writePackage(B);
  startRuntime();
  // With no status file, the shipped bundle runs.
  EXPECT_TRUE(Zerlin::isRunningShippedBundle());
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({2})), Value(nullptr));
  // The mode is given by its name here, the same as passing 1.
  resolved("installUpdate", Value::array({b, "ZerlinInstallModeOnNextRestart", 0}));
  Value expected = *ZerlinPackage::getPackage(B, nullptr);
  expected["isPending"] = true;
  // _isDebugOnly is added because the pending package sits on top of the shipped bundle.
  expected["_isDebugOnly"] = true;
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({2})), expected);
  // The shipped bundle is not a stored package, so Running yields null.
  EXPECT_EQ(resolved("getUpdateMetadata", Value::array({0})), Value(nullptr));
}

TEST_F(ZerlinModuleInterfaceTest, MetadataReadErrorsRejectWithTheErrorsOwnCode) {
  writeStatus("{not json");
  startRuntime();
  auto rejection = rejected("getUpdateMetadata", Value::array({2}));
  ASSERT_TRUE(rejection.error);
  // The code is the read error's own code printed as an unsigned decimal, not the module error
  // code.
  EXPECT_EQ(rejection.code, std::to_string(static_cast<unsigned long>(rejection.error->code)));
  EXPECT_EQ(rejection.message, rejection.error->localizedDescription());
  // An install can't read the status either: it rejects and writes no record.
  Value b = writePackage(B);
  // The promise is still unsettled right after the call; runUntilIdle lets the install run, and
  // afterwards no pending record exists.
  EXPECT_FALSE(call("installUpdate", Value::array({b, 0, 0}))->has_value());
  runUntilIdle();
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
}

TEST_F(ZerlinModuleInterfaceTest, FirstRunIsTrueOnlyForTheCurrentHashAfterAnUpdate) {
  runA();
  // A pending record for A saved before the start; the start turns isLoading to true.
  Zerlin::savePendingUpdate(A, false);
  startRuntime();
  EXPECT_TRUE(module()->isFirstRunAfterUpdate());
  EXPECT_EQ(pendingRecord(), (Value{{"hash", A}, {"isLoading", true}}));
  // Only the current hash counts as a first run; an empty string, another hash or null give false.
  EXPECT_EQ(resolved("isFirstRun", Value::array({A})), true);
  EXPECT_EQ(resolved("isFirstRun", Value::array({""})), false);
  EXPECT_EQ(resolved("isFirstRun", Value::array({B})), false);
  EXPECT_EQ(resolved("isFirstRun", Value::array({nullptr})), false);
  resolved("notifyApplicationReady");
  // After confirming, a new process no longer sees a first run.
  restartProcess();
  EXPECT_FALSE(module()->isFirstRunAfterUpdate());
  EXPECT_EQ(resolved("isFirstRun", Value::array({A})), false);
}

TEST_F(ZerlinModuleInterfaceTest, RecordsAndConfigurationPassThrough) {
  startRuntime();
  EXPECT_EQ(resolved("isFailedUpdate", Value::array({B})), false);
  // saveFailedUpdate takes the package Value that writePackage returns.
  Zerlin::saveFailedUpdate(writePackage(B));
  EXPECT_EQ(resolved("isFailedUpdate", Value::array({B})), true);

  EXPECT_EQ(resolved("getLatestRollbackInfo"), Value(nullptr));
  resolved("setLatestRollbackInfo", Value::array({B}));
  // Two calls for the same hash give a count of 2.
  resolved("setLatestRollbackInfo", Value::array({B}));
  Value info = resolved("getLatestRollbackInfo");
  EXPECT_EQ(info["packageHash"], B);
  EXPECT_EQ(info["count"], 2);
  EXPECT_EQ(info["time"], dispatch::Clock::wallMillisSince1970());

  // The shipped bundle runs: the configuration names its content hash.
  Value configuration = resolved("getConfiguration");
  // Because the shipped bundle runs, the configuration gains packageHash, computed from the
  // shipped bundle's contents.
  auto binaryHash = ZerlinUpdateUtils::getHashForBinaryContents(*Zerlin::binaryBundleURL(), nullptr);
  ASSERT_TRUE(binaryHash);
  Value expected = ZerlinConfig::current()->configuration();
  expected["packageHash"] = *binaryHash;
  EXPECT_EQ(configuration, expected);
  EXPECT_EQ(configuration["appVersion"], "1.0");

  // Only called here; the test asserts nothing about it.
  send("downloadAndReplaceCurrentBundle", Value::array({"https://cdn.example.test/x"}));
  send("clearUpdates");
  EXPECT_TRUE(logs->contains("[Zerlin] Clearing updates."));
  // clearUpdates drops the failed list and the whole root folder but keeps the rollback info.
  EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES"));
  EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(root()));
  EXPECT_TRUE(record("LATEST_ROLLBACK_INFO"));
}

TEST_F(ZerlinModuleInterfaceTest, ConfigurationOfARunningUpdateHasNoPackageHash) {
  runA();
  startRuntime();
  EXPECT_EQ(resolved("getConfiguration"), ZerlinConfig::current()->configuration());
  // The hash is neither returned nor added to the shared configuration.
  EXPECT_FALSE(ZerlinConfig::current()->configuration().contains("packageHash"));
}

// --- Restart control ---------------------------------------------------------

class ZerlinRestartTest : public ZerlinModuleInterfaceTest {
 protected:
  // Every restart test starts with A running; before holds the generation that reloads() counts
  // from.
  void SetUp() override {
    runA();
    startRuntime();
    before = generation();
  }
  int reloads() { return generation() - before; }
  int before = 0;
};

TEST_F(ZerlinRestartTest, AnImmediateInstallRestartsOntoTheUpdate) {
  Value b = writePackage(B);
  // Mode 0 alone does not reload; the restartApp call below does.
  resolved("installUpdate", Value::array({b, 0, 0}));
  auto old = module();
  EXPECT_EQ(resolved("restartApp", Value::array({true})), Value(nullptr));
  EXPECT_EQ(reloads(), 1);
  EXPECT_TRUE(logs->contains("[Zerlin] Restarting app."));
  // The reload invalidated the old instance and loaded B's bundle with a fresh one.
  EXPECT_TRUE(old->isInvalidated());
  EXPECT_EQ(loadedURL(), bundleFileURL(B));
  EXPECT_TRUE(module()->isFirstRunAfterUpdate());
  // isLoading true marks B's first load, which is why isFirstRunAfterUpdate is true.
  EXPECT_EQ(pendingRecord(), (Value{{"hash", B}, {"isLoading", true}}));
}

TEST_F(ZerlinRestartTest, OnlyIfPendingDoesNothingWithoutAPendingUpdate) {
  // true asks for a restart only if an update is pending; nothing is, so there is no reload and
  // nothing is queued.
  resolved("restartApp", Value::array({true}));
  EXPECT_EQ(reloads(), 0);
  EXPECT_EQ(module()->queuedRestartCount(), 0u);
  // The in-progress mark was cleared: a plain request still restarts.
  resolved("restartApp", Value::array({false}));
  EXPECT_EQ(reloads(), 1);
  // The plain restart reloads A, the package already running.
  EXPECT_EQ(loadedURL(), bundleFileURL(A));
}

TEST_F(ZerlinRestartTest, ASecondRequestIsQueuedAndEndsWithTheReload) {
  auto old = module();
  call("restartApp", Value::array({false}));
  // The first call starts the restart; the second arrives while it is in progress and is queued.
  call("restartApp", Value::array({true}));
  runUntilIdle();
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(logs->count("Restart request queued until the current restart is completed."), 1u);
  // The queued request stayed with the old instance; the new one starts with an empty queue.
  EXPECT_EQ(old->queuedRestartCount(), 1u);
  EXPECT_EQ(module()->queuedRestartCount(), 0u);
  runUntilIdle();
  // The queued request is not replayed after the reload.
  EXPECT_EQ(reloads(), 1);
}

TEST_F(ZerlinRestartTest, DisallowedRequestsWaitForAllow) {
  struct Case {
    std::vector<bool> flags;  // restartApp calls while disallowed
    bool clearQueue;
    int expectedReloads;
  } cases[] = {
      {{false}, false, 1},
      {{true}, false, 0},          // nothing pending: nothing to restart onto
      {{true, false}, false, 1},   // the false flag restarts after the true one found nothing
      {{false, false}, false, 1},  // the second is queued behind the first and ends with the reload
      {{false}, true, 0},
  };
  for (const auto& c : cases) {
    // The flags themselves are not printed; their count and clearQueue tell the cases apart.
    SCOPED_TRACE(testing::Message() << "flags " << c.flags.size() << " clear " << c.clearQueue);
    int start = generation();
    resolved("disallow");
    for (bool flag : c.flags) resolved("restartApp", Value::array({flag}));
    EXPECT_EQ(generation(), start);
    // While disallowed, each request is queued instead of reloading.
    EXPECT_EQ(module()->queuedRestartCount(), c.flags.size());
    // Clearing drops the queue, so allow finds nothing to run and there is no reload.
    if (c.clearQueue) resolved("clearPendingRestart");
    resolved("allow");
    runUntilIdle();
    EXPECT_EQ(generation() - start, c.expectedReloads);
    // A reload brings a fresh instance with restarts allowed; without one, allow them for the next case.
  }
  EXPECT_TRUE(logs->contains("[Zerlin] Disallowing restarts."));
  EXPECT_TRUE(logs->contains("Restart request queued until restarts are re-allowed."));
  EXPECT_TRUE(logs->contains("[Zerlin] Re-allowing restarts."));
  EXPECT_TRUE(logs->contains("[Zerlin] Executing pending restart."));
}

TEST_F(ZerlinRestartTest, RestartsFromTheMainQueueAndTheModuleQueueShareOneState) {
  // A handler on the main queue and a call on the module queue: one restart, the other queued.
  resolved("installUpdate", Value::array({writePackage(B), 2, 0}));
  auto old = module();
  call("restartApp", Value::array({false}));
  post(ZerlinWillEnterForegroundNotification);
  // The module-queue call and the main-queue notification produced one reload, and the other
  // request waited in the old instance's queue.
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(old->queuedRestartCount(), 1u);
}

TEST_F(ZerlinRestartTest, AFailedReleaseIsNeverInstalledPendingOrRestartedOnto) {
  // B good, B failed in a download, B rolled back by this process (its failed
  // list refused by the disk), and B failed but left pending by an older build.
  enum class Failed { No, Listed, RolledBackHere, PendingRecord };
  for (Failed failed : {Failed::No, Failed::Listed, Failed::RolledBackHere, Failed::PendingRecord}) {
    SCOPED_TRACE(static_cast<int>(failed));
    // Each pass starts from cleared updates with A running and B written, in a fresh process.
    Zerlin::clearUpdates();
    runA();
    Value b = writePackage(B);
    restartProcess();
    before = generation();
    // PendingRecord also puts B on the failed list, next to the status and pending record an older
    // build left.
    if (failed == Failed::Listed || failed == Failed::PendingRecord) ASSERT_TRUE(Zerlin::saveFailedUpdate(b));
    if (failed == Failed::RolledBackHere) Zerlin::rolledBackInThisProcess(B);
    if (failed == Failed::PendingRecord) {
      writeStatus(Value{{"currentPackage", B}, {"previousPackage", A}}.dump());
      setRecord("ZERLIN_PENDING_UPDATE", Value{{"hash", B}, {"isLoading", false}});
    }
    // Snapshots to prove the refusals below change neither the status nor the pending record.
    Value statusBefore = readStatus();
    auto recordBefore = record("ZERLIN_PENDING_UPDATE");

    // Control pass: B installs, shows as pending and a restart reloads onto it.
    if (failed == Failed::No) {
      EXPECT_EQ(resolved("installUpdate", Value::array({b, 2, 0})), Value(nullptr));
      EXPECT_EQ(resolved("getUpdateMetadata", Value::array({1}))["packageHash"], B);
      EXPECT_EQ(resolved("isFailedUpdate", Value::array({B})), false);
      resolved("restartApp", Value::array({true}));
      EXPECT_EQ(reloads(), 1);
      continue;
    }
    EXPECT_EQ(resolved("isFailedUpdate", Value::array({B})), true);
    // Any install mode: the resume and suspend modes would otherwise restart too.
    for (int mode : {0, 1, 2, 3}) {
      auto refusal = rejected("installUpdate", Value::array({b, mode, 0}));
      EXPECT_EQ(refusal.code, kModuleErrorCode);
      // Every mode gives the same module error naming B.
      EXPECT_EQ(refusal.message, "The update " + B + " failed before and is not installed again.");
    }
    EXPECT_EQ(readStatus(), statusBefore);
    EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), recordBefore);
    EXPECT_EQ(resolved("getUpdateMetadata", Value::array({1})), Value(nullptr));
    // Neither the generic check nor one for B sees a pending update.
    EXPECT_FALSE(Zerlin::isPendingUpdate(std::nullopt));
    EXPECT_FALSE(Zerlin::isPendingUpdate(B));
    if (failed == Failed::PendingRecord) {
      Value latest = resolved("getUpdateMetadata", Value::array({2}));
      // With B named current by the status, Latest returns it, but not marked pending.
      EXPECT_EQ(latest["isPending"], false);
    }
    // A restart request, a resign-active with 5s in the background and a return: none of them
    // reloads.
    resolved("restartApp", Value::array({true}));
    post(ZerlinWillResignActiveNotification);
    advanceBy(std::chrono::seconds(5));
    post(ZerlinWillEnterForegroundNotification);
    runUntilIdle();
    EXPECT_EQ(reloads(), 0);
  }
}

// --- Install modes -------------------------------------------------------------

class ZerlinInstallModeTest : public ZerlinRestartTest {
 protected:
  // Writes B again and installs it with the given mode and minimum background seconds.
  void install(ZerlinInstallMode mode, int minimumBackgroundDuration) {
    resolved("installUpdate",
             Value::array({writePackage(B), static_cast<int>(mode), minimumBackgroundDuration}));
  }
  // Sums the observers of both lifecycle notifications, 2 when the module observes, 0 when it
  // doesn't.
  size_t observers() {
    auto& center = foundation::NSNotificationCenter::defaultCenter();
    return center.observerCount(ZerlinWillEnterForegroundNotification) +
           center.observerCount(ZerlinWillResignActiveNotification);
  }
};

TEST_F(ZerlinInstallModeTest, ImmediateAndOnNextRestartWaitForRestartOrLaunch) {
  for (auto mode : {ZerlinInstallMode::Immediate, ZerlinInstallMode::OnNextRestart}) {
    install(mode, 0);
    // These modes add no observers, so 60s in the background and a return don't reload.
    EXPECT_EQ(observers(), 0u);
    post(ZerlinWillResignActiveNotification);
    advanceBy(60s);
    post(ZerlinWillEnterForegroundNotification);
    EXPECT_EQ(reloads(), 0);
  }
  // The next launch selects the update.
  restartProcess();
  // The next launch selects B's bundle and treats it as its first run.
  EXPECT_EQ(Zerlin::initSdk()->absoluteString(), bundleFileURL(B));
  EXPECT_TRUE(module()->isFirstRunAfterUpdate());
}

TEST_F(ZerlinInstallModeTest, OnNextResumeRestartsAfterTheMinimumTimeInTheBackground) {
  install(ZerlinInstallMode::OnNextResume, 10);
  // OnNextResume observes both notifications.
  EXPECT_EQ(observers(), 2u);
  post(ZerlinWillResignActiveNotification);
  // 9s is below the 10s minimum, so returning does not restart.
  advanceBy(9s);
  post(ZerlinWillEnterForegroundNotification);
  EXPECT_EQ(reloads(), 0);
  post(ZerlinWillResignActiveNotification);
  advanceBy(10s);
  EXPECT_EQ(reloads(), 0);  // no timer in this mode: only the return restarts
  post(ZerlinWillEnterForegroundNotification);
  // 10s met the minimum, so this return restarts onto B.
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(loadedURL(), bundleFileURL(B));
  // The old instance stopped observing; the new one observes nothing until its own install.
  EXPECT_EQ(observers(), 0u);
}

TEST_F(ZerlinInstallModeTest, OnNextSuspendRestartsByTimerThatAnEarlyReturnCancels) {
  install(ZerlinInstallMode::OnNextSuspend, 10);
  post(ZerlinWillResignActiveNotification);
  // In this mode, going to the background starts a timer.
  EXPECT_TRUE(module()->hasSuspendTimer());
  advanceBy(5s);
  post(ZerlinWillEnterForegroundNotification);
  // Returning after 5s cancels the timer; the 30s that follow bring no reload.
  EXPECT_FALSE(module()->hasSuspendTimer());
  advanceBy(30s);
  EXPECT_EQ(reloads(), 0);

  post(ZerlinWillResignActiveNotification);
  // The timer fires at exactly the 10s minimum: 9999ms is not enough, 1ms more is.
  advanceBy(9999ms);
  EXPECT_EQ(reloads(), 0);
  advanceBy(1ms);
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(loadedURL(), bundleFileURL(B));
  // Coming back after the restart does not restart again.
  post(ZerlinWillEnterForegroundNotification);
  EXPECT_EQ(reloads(), 1);
}

TEST_F(ZerlinInstallModeTest, OnNextSuspendWithoutAPendingUpdateSchedulesNothing) {
  install(ZerlinInstallMode::OnNextSuspend, 10);
  // Confirming clears the pending update, so going to the background starts no timer.
  resolved("notifyApplicationReady");
  post(ZerlinWillResignActiveNotification);
  EXPECT_FALSE(module()->hasSuspendTimer());
  advanceBy(20s);
  EXPECT_EQ(reloads(), 0);
}

TEST_F(ZerlinInstallModeTest, ObserversFollowTheLatestInstallMode) {
  install(ZerlinInstallMode::OnNextResume, 5);
  // The second install keeps the observers the first one added and does not add more.
  install(ZerlinInstallMode::OnNextRestart, 0);
  EXPECT_EQ(observers(), 2u);  // installed once, kept
  post(ZerlinWillResignActiveNotification);
  advanceBy(5s);
  post(ZerlinWillEnterForegroundNotification);
  // The handler acts on the latest mode with the last minimum time: a restart.
  EXPECT_EQ(reloads(), 1);
}

TEST_F(ZerlinInstallModeTest, AnInvalidatedInstanceNeitherObservesNorRestarts) {
  install(ZerlinInstallMode::OnNextSuspend, 10);
  post(ZerlinWillResignActiveNotification);
  // The reload invalidates the instance whose suspend timer is running.
  harness->bridge->reload();
  runUntilIdle();
  // Its observers are gone, and the timer never reloads, even 20s later.
  EXPECT_EQ(observers(), 0u);
  int afterReload = generation();
  advanceBy(20s);
  EXPECT_EQ(generation(), afterReload);
}

// --- Launch after a failed update ----------------------------------------------------

TEST_F(ZerlinModuleInterfaceTest, AnUpdateThatNeverConfirmedIsRolledBackAtTheNextStart) {
  runA();
  Value b = writePackage(B);
  Value storedB = *ZerlinPackage::getPackage(B, nullptr);
  startRuntime();
  // Mode 1, OnNextRestart: B becomes the selection at the next launch.
  resolved("installUpdate", Value::array({b, 1, 0}));
  restartProcess();  // B starts, is marked loading, and never confirms
  EXPECT_EQ(pendingRecord(), (Value{{"hash", B}, {"isLoading", true}}));
  EXPECT_EQ(selectedURL, bundleFileURL(B));

  stopRuntime();
  // Another launch while B's pending record still says loading counts as B never confirming.
  simulateNewProcess();
  startRuntime();
  EXPECT_EQ(selectedURL, bundleFileURL(B));  // the selection still chooses B; the module start rolls it back
  EXPECT_TRUE(logs->contains("Update did not finish loading the last time, rolling back to a previous version."));
  // The set-up loads the previous package at once: the deleted bundle is never loaded, nothing reloads.
  ASSERT_EQ(harness->engine().loadedURLs.size(), 1u);
  EXPECT_EQ(loadedURL(), bundleFileURL(A));
  // A single load, generation 1: the rollback needed no reload.
  EXPECT_EQ(generation(), 1);
  // A later restart request reloads as usual.
  resolved("restartApp", Value::array({false}));
  EXPECT_EQ(generation(), 2);
  EXPECT_EQ(loadedURL(), bundleFileURL(A));
  // The rollback marked B failed, deleted its folder, reset the status to A alone and dropped the
  // pending record.
  EXPECT_TRUE(Zerlin::isFailedHash(B));
  EXPECT_FALSE(folderExists(B));
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
  EXPECT_FALSE(module()->isFirstRunAfterUpdate());

  Value report = resolved("getNewStatusReport");
  // The report carries B's stored metadata with the DeploymentFailed status.
  EXPECT_EQ(report, (Value{{"package", storedB}, {"status", "DeploymentFailed"}}));
  EXPECT_EQ(resolved("isFailedUpdate", Value::array({B})), true);
  send("recordStatusReported", Value::array({report}));
  // Recording the failed report stores no last deployment report.
  EXPECT_FALSE(record("ZERLIN_LAST_DEPLOYMENT_REPORT"));
  // The rollback is reported once per process.
  EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
}

}  // namespace
}  // namespace zerlin_testing
