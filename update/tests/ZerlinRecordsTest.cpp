/*
 * Tests the records Zerlin keeps beside the package store: the pending-update record, the
 * failed-updates list and the latest rollback info. It also covers how clearUpdates and
 * installPackageWithPendingRecord change them together with the status file. Tests plant records
 * directly with setRecord, often in the wrong shape, and read them back with record. The fixture's
 * executor provides a settable wall clock for rollback times. Throughout, a record of the wrong
 * shape reads as absent rather than failing the caller.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "update/ZerlinConfig.h"
#include "update/ZerlinErrorUtils.h"
#include "update/tests/ZerlinTestSupport.h"

using foundation::NSError;
using foundation::Value;
using zerlin_testing::FailingFileWrites;
using zerlin_testing::hashOf;
using zerlin_testing::ZerlinTest;

class ZerlinRecordsTest : public ZerlinTest {};

// isPendingUpdate(std::nullopt) asks whether any update is pending; with a hash it asks whether
// that hash is. The table counts a record only when its hash is valid and isLoading is the boolean
// false, so a loading record is not pending.
TEST_F(ZerlinRecordsTest, PendingTestFollowsTheRecord) {
  const std::string a = hashOf('a'), b = hashOf('b');
  struct Case {
    std::optional<Value> record;
    bool pendingAny, pendingA, pendingB;
  };
  const Case cases[] = {
      {std::nullopt, false, false, false},
      {Value{{"hash", a}, {"isLoading", false}}, true, true, false},
      {Value{{"hash", a}, {"isLoading", true}}, false, false, false},
      // Records of the wrong shape are read errors: nothing is pending.
      {Value{{"hash", a}}, false, false, false},
      {Value{{"hash", a}, {"isLoading", "no"}}, false, false, false},
      {Value{{"hash", 12}, {"isLoading", false}}, false, false, false},
      {Value{{"hash", "../x"}, {"isLoading", false}}, false, false, false},
      {Value::array({a}), false, false, false},
  };
  for (const auto& c : cases) {
    if (c.record)
      setRecord("ZERLIN_PENDING_UPDATE", *c.record);
    else
      Zerlin::removePendingUpdate();
    std::string label = c.record ? c.record->dump() : "none";
    EXPECT_EQ(Zerlin::isPendingUpdate(std::nullopt), c.pendingAny) << label;
    EXPECT_EQ(Zerlin::isPendingUpdate(a), c.pendingA) << label;
    EXPECT_EQ(Zerlin::isPendingUpdate(b), c.pendingB) << label;
  }
}

// Saving again overwrites the record. An invalid hash is refused and the earlier record is kept.
TEST_F(ZerlinRecordsTest, PendingRecordStoresHashAndLoadingState) {
  const std::string a = hashOf('a');
  ASSERT_TRUE(Zerlin::savePendingUpdate(a, false));
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", a}, {"isLoading", false}}));
  ASSERT_TRUE(Zerlin::savePendingUpdate(a, true));
  auto pending = Zerlin::getPendingUpdate();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->hash, a);
  EXPECT_TRUE(pending->isLoading);
  EXPECT_FALSE(Zerlin::savePendingUpdate("../../x", false));
  EXPECT_EQ(Zerlin::getPendingUpdate()->hash, a);
  Zerlin::removePendingUpdate();
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
}

// saveFailedUpdate stores the whole package dictionary, extra keys included, the first time a hash
// appears. The second save for a returns true but keeps the original entry with label "v1", not
// "again".
TEST_F(ZerlinRecordsTest, FailedUpdatesListEachHashOnce) {
  const std::string a = hashOf('a'), b = hashOf('b');
  EXPECT_FALSE(Zerlin::isFailedHash(a));
  EXPECT_FALSE(Zerlin::isFailedHash(std::nullopt));
  Value packageA = {{"packageHash", a}, {"label", "v1"}, {"extra", {1, 2}}};
  EXPECT_TRUE(Zerlin::saveFailedUpdate(packageA));
  EXPECT_TRUE(Zerlin::saveFailedUpdate(Value{{"packageHash", a}, {"label", "again"}}));
  EXPECT_TRUE(Zerlin::saveFailedUpdate(Value{{"packageHash", b}}));
  EXPECT_EQ(record("ZERLIN_FAILED_UPDATES"), (Value::array({packageA, Value{{"packageHash", b}}})));
  EXPECT_TRUE(Zerlin::isFailedHash(a));
  EXPECT_TRUE(Zerlin::isFailedHash(b));
  EXPECT_FALSE(Zerlin::isFailedHash(hashOf('c')));

  // A missing hash, a hash that is not a valid package hash, or a non-dictionary returns false,
  // and the list keeps its two entries.
  for (const Value& invalid : {Value{{"label", "no hash"}}, Value{{"packageHash", "x"}}, Value(3)})
    EXPECT_FALSE(Zerlin::saveFailedUpdate(invalid)) << invalid.dump();
  EXPECT_EQ(record("ZERLIN_FAILED_UPDATES")->size(), 2u);

  // Elements that are not package dictionaries are skipped.
  setRecord("ZERLIN_FAILED_UPDATES", Value::array({"junk", 5, Value{{"packageHash", 5}}, Value{{"packageHash", b}}}));
  // Of the mixed list, only the entry with a valid string hash counts. A dictionary stored instead
  // of an array reads as no failed updates.
  EXPECT_TRUE(Zerlin::isFailedHash(b));
  EXPECT_FALSE(Zerlin::isFailedHash(a));
  setRecord("ZERLIN_FAILED_UPDATES", Value{{"packageHash", a}});
  EXPECT_FALSE(Zerlin::isFailedHash(a));
  Zerlin::removeFailedUpdates();
  EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES"));
}

TEST_F(ZerlinRecordsTest, RollbackCountGrowsPerHashAndRestartsForAnother) {
  const std::string a = hashOf('a'), b = hashOf('b');
  // Worked times: with the clock at 1700000000123 ms the first rollback of a records count 1 at
  // that time. Five seconds later a second rollback records count 2 at 1700000005123, so time is
  // stored in milliseconds.
  executor->setWallTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)));
  EXPECT_FALSE(Zerlin::getLatestRollbackInfo());
  // Passing no hash writes no record.
  Zerlin::setLatestRollbackInfo(std::nullopt);
  EXPECT_FALSE(Zerlin::getLatestRollbackInfo());

  Zerlin::setLatestRollbackInfo(a);
  auto info = Zerlin::getLatestRollbackInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["packageHash"], a);
  EXPECT_EQ((*info)["count"], 1);
  EXPECT_DOUBLE_EQ((*info)["time"].get<double>(), 1700000000123.0);

  advanceBy(std::chrono::seconds(5));
  Zerlin::setLatestRollbackInfo(a);
  info = Zerlin::getLatestRollbackInfo();
  EXPECT_EQ((*info)["count"], 2);
  EXPECT_DOUBLE_EQ((*info)["time"].get<double>(), 1700000005123.0);
  // The count is returned only when the info names the asked hash; another hash or no info gives
  // 0.
  EXPECT_EQ(Zerlin::getRollbackCountForPackage(a, info), 2);
  EXPECT_EQ(Zerlin::getRollbackCountForPackage(b, info), 0);
  EXPECT_EQ(Zerlin::getRollbackCountForPackage(a, std::nullopt), 0);

  // A different hash restarts the count at 1.
  Zerlin::setLatestRollbackInfo(b);
  info = Zerlin::getLatestRollbackInfo();
  EXPECT_EQ((*info)["packageHash"], b);
  EXPECT_EQ((*info)["count"], 1);

  // A record of the wrong shape starts over; the count stays a 32-bit integer.
  setRecord("LATEST_ROLLBACK_INFO", Value{{"packageHash", b}, {"count", "many"}});
  Zerlin::setLatestRollbackInfo(b);
  EXPECT_EQ((*Zerlin::getLatestRollbackInfo())["count"], 1);
  setRecord("LATEST_ROLLBACK_INFO", Value{{"packageHash", b}, {"count", 2147483647}});
  // At 2147483647 another rollback leaves the count there instead of wrapping.
  Zerlin::setLatestRollbackInfo(b);
  EXPECT_EQ((*Zerlin::getLatestRollbackInfo())["count"], 2147483647);
  // A record that is not a dictionary reads as no info, and the next rollback starts again at 1.
  setRecord("LATEST_ROLLBACK_INFO", "not a dictionary");
  EXPECT_FALSE(Zerlin::getLatestRollbackInfo());
  Zerlin::setLatestRollbackInfo(a);
  EXPECT_EQ((*Zerlin::getLatestRollbackInfo())["count"], 1);
}

// clearUpdates removes the store root and the pending and failed records. It keeps the rollback
// info, the client id and the last deployment report.
TEST_F(ZerlinRecordsTest, ClearUpdatesKeepsRollbackInfoClientIdAndReports) {
  const std::string a = hashOf('a');
  // Captured before clearing so the stored id can be compared afterwards.
  auto clientId = ZerlinConfig::current()->clientUniqueId();
  writePackage(a);
  writeStatus("{\"currentPackage\":\"" + a + "\"}");
  Zerlin::savePendingUpdate(a, false);
  Zerlin::saveFailedUpdate(Value{{"packageHash", a}});
  Zerlin::setLatestRollbackInfo(a);
  setRecord("ZERLIN_LAST_DEPLOYMENT_REPORT", "key:label");

  Zerlin::clearUpdates();
  EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(root()));
  EXPECT_FALSE(record("ZERLIN_PENDING_UPDATE"));
  EXPECT_FALSE(record("ZERLIN_FAILED_UPDATES"));
  EXPECT_TRUE(Zerlin::getLatestRollbackInfo());
  EXPECT_EQ(record("clientUniqueId"), Value(*clientId));
  EXPECT_EQ(record("ZERLIN_LAST_DEPLOYMENT_REPORT"), Value("key:label"));
}

TEST_F(ZerlinRecordsTest, InstallWritesThePendingRecordAndKeepsOneNamingTheNewest) {
  const std::string a = hashOf('a'), b = hashOf('b'), c = hashOf('c');
  for (auto hash : {a, b, c}) writePackage(hash);
  writeStatus("{\"currentPackage\":\"" + a + "\"}");  // a runs and was accepted

  std::optional<NSError> error;
  // Installing b over the accepted a writes a pending record for b that is not yet loading.
  ASSERT_TRUE(Zerlin::installPackageWithPendingRecord(writePackage(b), &error));
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", b}, {"isLoading", false}}));
  // A second install before restarting replaces the pending b and keeps a as the fallback.
  ASSERT_TRUE(Zerlin::installPackageWithPendingRecord(writePackage(c), &error));
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", c}, {"isLoading", false}}));
  // The status and the folders show that the replaced b was deleted while a stayed as previous.
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", c}, {"previousPackage", a}}));
  EXPECT_FALSE(folderExists(b));
  EXPECT_TRUE(folderExists(a));
  EXPECT_FALSE(error);
}

// The pending record names x, which the status never mentions. Installing b must not take the
// accepted a for the pending package: a becomes previous and its folder stays.
TEST_F(ZerlinRecordsTest, AStaleRecordNeverCostsTheAcceptedPackage) {
  const std::string a = hashOf('a'), b = hashOf('b'), x = hashOf('e');
  writePackage(a);
  writeStatus("{\"currentPackage\":\"" + a + "\"}");
  // Left by an install that never reached the status file.
  Zerlin::savePendingUpdate(x, false);
  std::optional<NSError> error;
  ASSERT_TRUE(Zerlin::installPackageWithPendingRecord(writePackage(b), &error));
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", b}, {"previousPackage", a}}));
  EXPECT_TRUE(folderExists(a));
}

TEST_F(ZerlinRecordsTest, AFailedInstallRestoresThePendingRecord) {
  const std::string a = hashOf('a');
  writePackage(a);
  writeStatus("{\"currentPackage\":\"" + a + "\"}");
  Zerlin::savePendingUpdate(a, true);

  std::optional<NSError> error;
  // An invalid hash fails with a Zerlin error and the original loading record for a is unchanged.
  EXPECT_FALSE(Zerlin::installPackageWithPendingRecord(Value{{"packageHash", "nope"}}, &error));
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", a}, {"isLoading", true}}));

  // The status can't be read: nothing is installed and the record is as it was.
  writeStatus("{");
  // Cleared so the next check reflects only this call.
  error.reset();
  EXPECT_FALSE(Zerlin::installPackageWithPendingRecord(writePackage(hashOf('b')), &error));
  EXPECT_TRUE(error);
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", a}, {"isLoading", true}}));

  // The record is written, then the status write fails: the record is put back.
  writeStatus("{\"currentPackage\":\"" + a + "\"}");
  // Written before the failing scope so that the package files already exist when writes start
  // failing.
  Value b = writePackage(hashOf('b'));
  error.reset();
  {
    // Room for the small defaults file, not for the status naming two packages.
    FailingFileWrites failing(140);
    EXPECT_FALSE(Zerlin::installPackageWithPendingRecord(b, &error));
  }
  EXPECT_TRUE(error);
  // After the status write fails, the status is unchanged and the pending record is back to its
  // earlier value.
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", a}}));
  EXPECT_EQ(record("ZERLIN_PENDING_UPDATE"), (Value{{"hash", a}, {"isLoading", true}}));
}
