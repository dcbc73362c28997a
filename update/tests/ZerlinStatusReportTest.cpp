/*
 * Tests how the telemetry manager builds deployment status reports and tracks the last reported
 * release, and how the module's getNewStatusReport chooses between a first-run, shipped-bundle,
 * rollback or retry report. Two user-defaults records drive this. ZERLIN_LAST_DEPLOYMENT_REPORT
 * holds the last reported identifier: "key:label" for an update, or the app version for the
 * shipped bundle. ZERLIN_RETRY_DEPLOYMENT_REPORT holds a report waiting to be sent again. Each
 * test seeds these records, then calls a builder or starts the runtime through the
 * ZerlinModuleTest harness. It then checks both the report returned and the records left behind.
 */
#include <gtest/gtest.h>

#include "update/ZerlinStoredNames.h"
#include "update/tests/ZerlinModuleTestSupport.h"

using foundation::Value;

namespace zerlin_testing {
namespace {

const std::string A = hashOf('a');
const std::string B = hashOf('b');
const std::string C = hashOf('c');

class ZerlinStatusReportTest : public ZerlinModuleTest {
 protected:
  // Reads the record directly and gives nullopt when it is absent, which lets tests see a cleared
  // record.
  std::optional<std::string> lastReported() {
    return foundation::NSUserDefaults::standardUserDefaults()->stringForKey("ZERLIN_LAST_DEPLOYMENT_REPORT");
  }
  void setLastReported(const std::string& identifier) { setRecord("ZERLIN_LAST_DEPLOYMENT_REPORT", identifier); }
  std::optional<Value> retry() { return record("ZERLIN_RETRY_DEPLOYMENT_REPORT"); }
  // The hash is always A, so only the deployment key and label change the package's identifier.
  Value package(const std::string& key, const std::string& label) {
    return Value{{"packageHash", A}, {"deploymentKey", key}, {"label", label}};
  }
  // Update A, installed and started once: its first run.
  Value firstRunOf(Value overrides) {
    Value a = writePackage(A, overrides);
    writeStatus(Value{{"currentPackage", A}}.dump());
    Zerlin::savePendingUpdate(A, false);
    startRuntime();
    return *ZerlinPackage::getPackage(A, nullptr);
  }
};

TEST_F(ZerlinStatusReportTest, RecordNamesAreTheDecodedOnes) {
  EXPECT_EQ(ZerlinStoredNames::lastDeploymentReportKey(), "ZERLIN_LAST_DEPLOYMENT_REPORT");
  EXPECT_EQ(ZerlinStoredNames::retryDeploymentReportKey(), "ZERLIN_RETRY_DEPLOYMENT_REPORT");
}

// Worked cases for a prior identifier. "K:L1" gives key K and label L1. "1.2.0" has no colon, so
// only previousLabelOrAppVersion is set. "K:x:L1" takes the first part as the key and the last as
// the label. A prior identifier equal to the package's own means nothing is reported. A missing or
// non-string key, or a null label, also yields no report.
TEST_F(ZerlinStatusReportTest, UpdateReportsNameTheReleaseReportedBefore) {
  struct Case {
    std::optional<std::string> previous;
    Value package;
    std::optional<Value> expected;
  } cases[] = {
      {std::nullopt, package("K", "L1"), Value{{"package", package("K", "L1")}, {"status", "DeploymentSucceeded"}}},
      {"K:L1", package("K", "L2"),
       Value{{"package", package("K", "L2")},
             {"status", "DeploymentSucceeded"},
             {"previousDeploymentKey", "K"},
             {"previousLabelOrAppVersion", "L1"}}},
      {"1.2.0", package("K", "L2"),
       Value{{"package", package("K", "L2")}, {"status", "DeploymentSucceeded"}, {"previousLabelOrAppVersion", "1.2.0"}}},
      {"K:x:L1", package("K2", "L2"),
       Value{{"package", package("K2", "L2")},
             {"status", "DeploymentSucceeded"},
             {"previousDeploymentKey", "K"},
             {"previousLabelOrAppVersion", "L1"}}},
      {"K:L2", package("K", "L2"), std::nullopt},  // reported already
      {std::nullopt, Value{{"packageHash", A}, {"label", "L1"}}, std::nullopt},
      {std::nullopt, Value{{"packageHash", A}, {"deploymentKey", 5}, {"label", "L1"}}, std::nullopt},
      {std::nullopt, Value{{"packageHash", A}, {"deploymentKey", "K"}, {"label", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package.dump());
    if (c.previous)
      setLastReported(*c.previous);
    else
      ZerlinTelemetryManager::saveStatusReportedForIdentifier(std::nullopt);
    // A retry report is seeded for every case, so the check below shows whether the builder
    // dropped it.
    ZerlinTelemetryManager::saveStatusReportForRetry(Value{{"appVersion", "0.9"}});
    EXPECT_EQ(ZerlinTelemetryManager::getUpdateReport(c.package), c.expected);
    // Building a report drops the retry report; no report keeps it.
    EXPECT_EQ(retry().has_value(), !c.expected.has_value());
  }
}

TEST_F(ZerlinStatusReportTest, ShippedBundleReportsNameTheReleaseReportedBefore) {
  struct Case {
    std::optional<std::string> previous;
    std::optional<Value> expected;
  } cases[] = {
      {std::nullopt, Value{{"appVersion", "2.0"}}},
      {"2.0", std::nullopt},
      {"1.2.0", Value{{"appVersion", "2.0"}, {"previousLabelOrAppVersion", "1.2.0"}}},
      {"K:L7", Value{{"appVersion", "2.0"}, {"previousDeploymentKey", "K"}, {"previousLabelOrAppVersion", "L7"}}},
  };
  for (const auto& c : cases) {
    if (c.previous)
      setLastReported(*c.previous);
    else
      ZerlinTelemetryManager::saveStatusReportedForIdentifier(std::nullopt);
    ZerlinTelemetryManager::saveStatusReportForRetry(Value{{"appVersion", "0.9"}});
    EXPECT_EQ(ZerlinTelemetryManager::getBinaryUpdateReport("2.0"), c.expected) << c.previous.value_or("none");
    EXPECT_EQ(retry().has_value(), !c.expected.has_value());
  }
}

// Each case starts from "K:L1". An app-version report or a successful update moves the record. A
// failed update, a report without a package, or a non-object leaves it unchanged. A success whose
// package lacks a key and label clears it.
TEST_F(ZerlinStatusReportTest, RecordingMovesTheLastReportedReleaseOnlyForSuccesses) {
  struct Case {
    Value report;
    std::optional<std::string> expected;  // starting from "K:L1"
  } cases[] = {
      {Value{{"appVersion", "2.0"}}, "2.0"},
      {Value{{"package", package("K", "L2")}, {"status", "DeploymentSucceeded"}}, "K:L2"},
      {Value{{"package", package("K", "L3")}, {"status", "DeploymentFailed"}}, "K:L1"},
      {Value{{"package", Value{{"packageHash", A}}}, {"status", "DeploymentSucceeded"}}, std::nullopt},
      {Value{{"status", "DeploymentSucceeded"}}, "K:L1"},
      {Value("not a report"), "K:L1"},
  };
  for (const auto& c : cases) {
    setLastReported("K:L1");
    ZerlinTelemetryManager::recordStatusReported(c.report);
    EXPECT_EQ(lastReported(), c.expected) << c.report.dump();
  }
}

// A colon marks an update identifier. For "a:b:c", the key is the first part and the label is the
// last.
TEST_F(ZerlinStatusReportTest, IdentifierParts) {
  EXPECT_TRUE(ZerlinTelemetryManager::isStatusReportIdentifierZerlinLabel("K:L"));
  EXPECT_FALSE(ZerlinTelemetryManager::isStatusReportIdentifierZerlinLabel("1.0"));
  EXPECT_FALSE(ZerlinTelemetryManager::isStatusReportIdentifierZerlinLabel(std::nullopt));
  EXPECT_EQ(ZerlinTelemetryManager::getApiKeyFromStatusReportIdentifier("a:b:c"), "a");
  EXPECT_EQ(ZerlinTelemetryManager::getVersionLabelFromStatusReportIdentifier("a:b:c"), "c");
  EXPECT_EQ(ZerlinTelemetryManager::getPackageStatusReportIdentifier(package("K", "L")), "K:L");
}

// --- The module's choice ------------------------------------------------------------

TEST_F(ZerlinStatusReportTest, AFreshInstallReportsItsVersionOnce) {
  startRuntime();
  Value report = resolved("getNewStatusReport");
  EXPECT_EQ(report, (Value{{"appVersion", "1.0"}}));
  send("recordStatusReported", Value::array({report}));
  EXPECT_EQ(lastReported(), "1.0");
  restartProcess();
  EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
}

// After the shipped version "1.0", the first-run report names only previousLabelOrAppVersion,
// because a version identifier carries no deployment key.
TEST_F(ZerlinStatusReportTest, AFirstRunReportsTheUpdateAfterTheShippedVersion) {
  setLastReported("1.0");
  Value a = firstRunOf(Value{{"deploymentKey", "K"}, {"label", "v2"}});
  Value report = resolved("getNewStatusReport");
  EXPECT_EQ(report, (Value{{"package", a}, {"status", "DeploymentSucceeded"}, {"previousLabelOrAppVersion", "1.0"}}));
  send("recordStatusReported", Value::array({report}));
  EXPECT_EQ(lastReported(), "K:v2");
  // Same instance, asked again: reported already.
  EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
}

TEST_F(ZerlinStatusReportTest, AFirstRunOfAnUpdateWithoutIdentifierReportsNothing) {
  // A non-string label leaves the update without an identifier, so its first run reports nothing.
  firstRunOf(Value{{"deploymentKey", "K"}, {"label", 3}});
  EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
}

TEST_F(ZerlinStatusReportTest, AMissingAppVersionGivesNoShippedBundleReport) {
  setInfo("CFBundleShortVersionString", "");
  // Resets process state so the emptied version string is read anew. With no app version, no
  // shipped-bundle report can be built.
  Zerlin::resetForNewProcess();
  startRuntime();
  EXPECT_TRUE(Zerlin::isRunningShippedBundle());
  EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
}

TEST_F(ZerlinStatusReportTest, ARetryReportIsHandedOutOnceWhenNothingElseIsDue) {
  writePackage(A, Value{{"deploymentKey", "K"}, {"label", "v2"}});
  writeStatus(Value{{"currentPackage", A}}.dump());
  startRuntime();  // a confirmed update runs: neither first run nor shipped bundle
  Value failedSend{{"appVersion", "1.0"}, {"previousLabelOrAppVersion", "0.9"}};
  send("saveStatusReportForRetry", Value::array({failedSend}));
  EXPECT_EQ(retry(), failedSend);
  EXPECT_EQ(resolved("getNewStatusReport"), failedSend);
  EXPECT_FALSE(retry());
  EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
}

// B failed once before, and the rollback report still names B. The earlier failure does not
// suppress the report. Getting the report does not move the last reported identifier.
TEST_F(ZerlinStatusReportTest, TheRollbackReportNamesTheRolledBackPackageEvenWhenListedBefore) {
  Value storedB = writePackage(B, Value{{"deploymentKey", "K"}, {"label", "v3"}});
  Value storedC = writePackage(C, Value{{"deploymentKey", "K"}, {"label", "v4"}});
  // B failed once before, then C; now B is tried again and never confirms.
  Zerlin::saveFailedUpdate(storedB);
  Zerlin::saveFailedUpdate(storedC);
  writePackage(A);
  writeStatus(Value{{"currentPackage", B}, {"previousPackage", A}}.dump());
  Zerlin::savePendingUpdate(B, true);
  setLastReported("K:v2");
  startRuntime();
  EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));
  EXPECT_EQ(resolved("getNewStatusReport"), (Value{{"package", storedB}, {"status", "DeploymentFailed"}}));
  EXPECT_EQ(lastReported(), "K:v2");
}

}  // namespace
}  // namespace zerlin_testing
