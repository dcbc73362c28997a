// The joins between the store, the module and the records when a rollback is
// interrupted: a status write that fails, a process killed inside the rollback,
// an interrupted clearing, and what the bundle sees afterwards.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/foundation/FileFaultPoint.h"
#include "platform/foundation/NSUserDefaults.h"
#include "update/tests/ZerlinModuleTestSupport.h"

using foundation::FileFaultPoint;
using foundation::FileOperation;
using foundation::Value;

namespace zerlin_testing {
namespace {

const std::string A = hashOf('a');
const std::string B = hashOf('b');

class ZerlinRollbackSafetyTest : public ZerlinModuleTest {
 protected:
  // A runs, accepted; B is installed and started once without confirming, so the
  // next start rolls it back.
  Value crashedUpdateOverA() {
    writePackage(A);
    writeStatus(Value{{"currentPackage", A}}.dump());
    Value b = writePackage(B);
    Value stored = *ZerlinPackage::getPackage(B, nullptr);
    startRuntime();
    resolved("installUpdate", Value::array({b, 1, 0}));
    restartProcess();
    EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", B}, {"isLoading", true}}));
    EXPECT_EQ(selectedURL, bundleFileURL(B));
    stopRuntime();
    simulateNewProcess();
    return stored;
  }
  std::string fileURL(const std::string& hash) { return bundleFileURL(hash); }
  Value rollbackReport(const Value& package) { return Value{{"package", package}, {"status", "DeploymentFailed"}}; }
};

TEST_F(ZerlinRollbackSafetyTest, ARollbackWhoseStatusWriteFailsIsRetriedAndTheCrashedBundleNeverRunsAgain) {
  Value storedB = crashedUpdateOverA();

  FileFaultPoint::failMatching(FileOperation::AtomicWrite, "/zerlin.json", ENOSPC);
  startRuntime();
  EXPECT_EQ(FileFaultPoint::failedCount(), 1u);
  FileFaultPoint::disarm();
  // The store kept B current, so the module keeps the record for another try, and
  // this run loads A: B is in the failed list and selection skips it.
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", B}, {"previousPackage", A}}));
  EXPECT_TRUE(folderExists(B));
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", B}, {"isLoading", true}}));
  EXPECT_TRUE(Zerlin::isFailedHash(B));
  ASSERT_EQ(harness->engine().loadedURLs.size(), 1u);
  EXPECT_EQ(loadedURL(), fileURL(A));
  EXPECT_EQ(resolved("getNewStatusReport"), rollbackReport(storedB));
  // A confirms its own start; the record of the unfinished rollback stays for the next start.
  resolved("notifyApplicationReady");
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", B}, {"isLoading", true}}));

  // Three starts without the fault: the first finishes the rollback, none runs B,
  // and the failure is not reported again.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    restartProcess();
    EXPECT_EQ(selectedURL, fileURL(A));
    for (const auto& url : harness->engine().loadedURLs) EXPECT_NE(url, fileURL(B));
    EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));
    EXPECT_FALSE(folderExists(B));
    EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
    EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
  }
  EXPECT_EQ(logs->count("Update did not finish loading the last time, rolling back to a previous version."), 2u);
}

TEST_F(ZerlinRollbackSafetyTest, TheRestoredBundleIsNotAFirstRun) {
  crashedUpdateOverA();
  startRuntime();  // rolls B back and runs A in the same set-up
  EXPECT_EQ(loadedURL(), fileURL(A));
  EXPECT_FALSE(module()->isFirstRunAfterUpdate());
  EXPECT_EQ(resolved("isFirstRun", Value::array({A})), false);
  EXPECT_EQ(resolved("isFirstRun", Value::array({B})), false);
  restartProcess();
  EXPECT_EQ(resolved("isFirstRun", Value::array({A})), false);
}

TEST_F(ZerlinRollbackSafetyTest, AProcessKilledAfterTheRollbacksStatusWriteReportsTheFailureAtItsNextStart) {
  Value storedB = crashedUpdateOverA();
  // The rollback writes its report record and the failed list, then the status;
  // the first removal after that (B's folder) is where the process dies.
  int status = runInChildProcess([&] {
    FileFaultPoint::killMatching(FileOperation::Remove, "");
    startRuntime();
  });
  ASSERT_TRUE(endedByKill(status)) << status;
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));

  EXPECT_TRUE(folderExists(B));

  simulateNewProcess();
  startRuntime();
  EXPECT_EQ(selectedURL, fileURL(A));
  // The start finishes the clean-up: no half-deleted folder of B stays behind.
  EXPECT_FALSE(folderExists(B));
  EXPECT_EQ(resolved("getNewStatusReport"), rollbackReport(storedB));
  EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
  restartProcess();
  EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
}

TEST_F(ZerlinRollbackSafetyTest, AnInterruptedClearingNeverLeavesTheOldBuildsRecordsBesideItsFolders) {
  // Each kill point of the clearing that an application update starts.
  int points = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    writePackage(A);
    writePackage(B);
    writeStatus(Value{{"currentPackage", B}, {"previousPackage", A}}.dump());
    Zerlin::savePendingUpdate(B, false);
    Zerlin::saveFailedUpdate(Value{{"packageHash", hashOf('c')}});
    int status = runInChildProcess([&] {
      FileFaultPoint::reset();
      FileFaultPoint::killAt(static_cast<std::uint64_t>(k));
      Zerlin::clearUpdates();
    });
    simulateNewProcess();
    bool storeWhole = folderExists(A) && folderExists(B) &&
                      foundation::NSFileManager::defaultManager().fileExistsAtPath(folderOf(A) + "/app.json") &&
                      foundation::NSFileManager::defaultManager().fileExistsAtPath(folderOf(B) + "/app.json");
    // Either nothing of the store is gone yet, or both records are.
    if (!storeWhole) {
      EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
      EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES"));
    }
    if (endedNormally(status)) break;
    ASSERT_TRUE(endedByKill(status)) << status;
    ++points;
    ASSERT_LT(k, 200) << "the clearing never ended";
  }
  EXPECT_GT(points, 4);
  EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(root()));
}

// The suite file of the standard user defaults, where the module keeps its records.
constexpr const char* kRecordsFile = "com.quorvi.test.json";

TEST_F(ZerlinRollbackSafetyTest, AnUpdateWhoseFirstStartCannotBeMarkedWaitsForAStartThatCan) {
  writePackage(A);
  Value b = writePackage(B);
  writeStatus(Value{{"currentPackage", B}, {"previousPackage", A}}.dump());
  Zerlin::savePendingUpdate(B, false);

  // The disk takes no more writes: unmarked, a crash of B would never be rolled back.
  FileFaultPoint::failMatching(FileOperation::AtomicWrite, kRecordsFile, ENOSPC, 0);
  startRuntime();
  EXPECT_EQ(loadedURL(), fileURL(A));
  EXPECT_FALSE(module()->isFirstRunAfterUpdate());
  EXPECT_TRUE(logs->contains("The update could not be marked as loading"));
  // What runs instead confirms its own start, not B's.
  resolved("notifyApplicationReady");
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", B}, {"isLoading", false}}));

  // Space again, but this process keeps B back: a reload runs A and leaves B unmarked.
  FileFaultPoint::disarm();
  stopRuntime();
  startRuntime();
  EXPECT_NE(loadedURL(), fileURL(B));
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", B}, {"isLoading", false}}));

  // The next process starts B as its first run, watched.
  restartProcess();
  EXPECT_EQ(selectedURL, fileURL(B));
  EXPECT_TRUE(module()->isFirstRunAfterUpdate());
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", B}, {"isLoading", true}}));
}

// A rollback on a disk that takes no writes at all: nothing can be recorded, but the
// crashed update does not run again in this process, and the next start finishes.
TEST_F(ZerlinRollbackSafetyTest, ARollbackOnAFullDiskNeverRunsTheCrashedUpdateAgain) {
  crashedUpdateOverA();
  FileFaultPoint::failAt(1, ENOSPC, 0);
  startRuntime();
  EXPECT_EQ(loadedURL(), fileURL(A));
  EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES")) << "nothing could be stored";
  EXPECT_TRUE(Zerlin::isFailedHash(B)) << "but this process knows it failed";
  stopRuntime();
  startRuntime();  // a reload in the same process
  for (const auto& url : harness->engine().loadedURLs) EXPECT_NE(url, fileURL(B));

  FileFaultPoint::disarm();
  restartProcess();
  EXPECT_EQ(selectedURL, fileURL(B)) << "the status still names B";
  EXPECT_EQ(loadedURL(), fileURL(A));
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));
  EXPECT_TRUE(Zerlin::isFailedHash(B));
  EXPECT_FALSE(folderExists(B));
}

// The rollback's first record write, its report's, is refused once (EIO): this
// process gives the report from memory, or the next start when this one ends first.
TEST_F(ZerlinRollbackSafetyTest, ARefusedReportRecordStillReportsTheRollbackOnce) {
  for (bool endsBeforeAsking : {false, true}) {
    SCOPED_TRACE(endsBeforeAsking ? "the process ends before the bundle asks" : "the bundle asks");
    stopRuntime();
    simulateNewProcess();
    Zerlin::clearUpdates();
    foundation::NSUserDefaults::standardUserDefaults()->removeObjectForKey("ZERLIN_ROLLBACK_TO_REPORT");
    foundation::NSUserDefaults::standardUserDefaults()->synchronize();
    Value storedB = crashedUpdateOverA();
    logs->clear();
    FileFaultPoint::reset();
    FileFaultPoint::failMatching(FileOperation::AtomicWrite, kRecordsFile, EIO);
    startRuntime();
    FileFaultPoint::disarm();
    EXPECT_EQ(FileFaultPoint::failedCount(), 1u);
    EXPECT_TRUE(logs->contains("[Zerlin] Error storing the rollback report record"));
    EXPECT_FALSE(record("ZERLIN_ROLLBACK_TO_REPORT"));
    EXPECT_EQ(loadedURL(), fileURL(A));
    EXPECT_TRUE(record("ZERLIN_FAILED_UPDATES"));
    int reports = 0;
    if (!endsBeforeAsking) {
      EXPECT_EQ(resolved("getNewStatusReport"), rollbackReport(storedB));
      ++reports;
      EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
    }
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      restartProcess();
      EXPECT_EQ(selectedURL, fileURL(A));
      Value report = resolved("getNewStatusReport");
      if (report == rollbackReport(storedB))
        ++reports;
      else
        EXPECT_EQ(report, Value(nullptr));
      EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
      EXPECT_FALSE(folderExists(B));
    }
    EXPECT_EQ(reports, 1);
  }
}

TEST_F(ZerlinRollbackSafetyTest, ARecordWriteTheDiskRefusesRejectsTheCallsThatNeedIt) {
  Value b = writePackage(B);
  startRuntime();
  FileFaultPoint::failMatching(FileOperation::AtomicWrite, kRecordsFile, EIO, 0);
  auto install = rejected("installUpdate", Value::array({b, 1, 0}));
  EXPECT_EQ(install.message, "The update could not be installed: its pending-update record could not be stored.");
  EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(ZerlinPackage::getStatusFilePath()))
      << "installed without its record";
  EXPECT_EQ(rejected("setLatestRollbackInfo", Value::array({B})).message,
            "The latest rollback could not be recorded: the records could not be written.");
  FileFaultPoint::disarm();
  resolved("installUpdate", Value::array({b, 1, 0}));
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", B}}));
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", B}, {"isLoading", false}}));

  // The first start cannot confirm: the call says so, and a reload in this process
  // does not take the confirmed update for a crashed one.
  restartProcess();
  FileFaultPoint::failMatching(FileOperation::AtomicWrite, kRecordsFile, ENOSPC, 0);
  EXPECT_EQ(rejected("notifyApplicationReady").message,
            "The update could not be confirmed: its pending-update record could not be removed.");
  FileFaultPoint::disarm();
  stopRuntime();
  startRuntime();
  EXPECT_EQ(selectedURL, fileURL(B));
  EXPECT_EQ(loadedURL().find(fileURL(A)), std::string::npos);
  EXPECT_FALSE(Zerlin::isFailedHash(B));
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
}

}  // namespace
}  // namespace zerlin_testing
