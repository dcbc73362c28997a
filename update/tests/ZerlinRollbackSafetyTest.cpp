// The joins between the store, the module and the records when a rollback is
// interrupted: a status write that fails, a process killed inside the rollback,
// an interrupted clearing, and what the bundle sees afterwards.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/foundation/FileFaultPoint.h"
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

}  // namespace
}  // namespace zerlin_testing
