// The update store killed at every file operation of every step: each step runs
// in a child process that the file fault point ends at operation k, for every k
// up to the step's undisturbed count; then the application starts again on the
// same device home (selection and module start) and the device must be sound:
// a complete bundle runs, the status names only whole packages, current and
// previous differ, the pending record names the current package or nothing, no
// stored file is half written, and a second try of the work succeeds.
//
// Each step prints its line of the kill-point table; a run of the whole program
// prints the table at its end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/testing/LoopbackServer.h"
#include "update/ZerlinUpdateUtils.h"
#include "update/tests/ZerlinModuleTestSupport.h"
#include "update/tests/ZerlinUpdateFixtures.h"

namespace fs = std::filesystem;
using foundation::FileFaultPoint;
using foundation::Value;
using Files = std::vector<std::pair<std::string, std::string>>;

namespace zerlin_testing {
namespace {

const std::string A = hashOf('a');
const std::string B = hashOf('b');
const std::string P = hashOf('c');

struct KillPointRow {
  std::string step;
  int operations = 0;
  int kills = 0;
  std::map<std::string, int> outcomes;
  bool recovered = true;
};

std::string describe(const KillPointRow& row) {
  std::string outcomes;
  for (const auto& [name, count] : row.outcomes)
    outcomes += (outcomes.empty() ? "" : ", ") + name + " " + std::to_string(count);
  char line[512];
  std::snprintf(line, sizeof line, "| %-46s | %3d | %5d | %-58s | %-9s |", row.step.c_str(), row.operations,
                row.kills, outcomes.c_str(), row.recovered ? "yes" : "NO");
  return line;
}

std::vector<KillPointRow>& killPointTable() {
  static std::vector<KillPointRow> rows;
  return rows;
}

class KillPointTablePrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    if (killPointTable().empty()) return;
    std::printf("\nKill-point table\n| %-46s | ops | kills | %-58s | recovered |\n", "step", "outcomes after the restart");
    for (const auto& row : killPointTable()) std::printf("%s\n", describe(row).c_str());
    std::fflush(stdout);
  }
};
[[maybe_unused]] ::testing::Environment* const gTablePrinter =
    ::testing::AddGlobalTestEnvironment(new KillPointTablePrinter);

// The update's own archives.
std::string contentHashOf(const Files& files) {
  quorvi_testing::TempDir tree;
  zerlin_fixtures::writeTree(tree.path(), files);
  ZerlinUpdateUtils::Manifest manifest;
  ZerlinUpdateUtils::addContentsOfFolderToManifest(tree.path(), "", manifest, nullptr);
  return ZerlinUpdateUtils::computeFinalHashFromManifest(manifest, nullptr).value_or("");
}

std::string zipOf(const Files& files) {
  std::vector<zerlin_fixtures::ZipEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(zerlin_fixtures::ZipEntry{name, data});
  return zerlin_fixtures::buildZip(entries);
}

// A: the accepted package laid out as an archive update, the base of a diff.
const Files kFilesOfA = {{"Zerlin/main.jsbundle", "update(a);"},
                         {"Zerlin/assets/logo.png", "A-logo"},
                         {"Zerlin/assets/old.png", "old"}};
// The full update: a signed archive.
const Files kFullUpdate = {{"Zerlin/main.jsbundle", "b();"}, {"Zerlin/assets/logo.png", "B-logo"}};
// The diff over A: a new bundle, one asset removed.
const Files kDiffArchive = {{"hotzerlin.json", R"({"deletedFiles":["Zerlin/assets/old.png"]})"},
                            {"Zerlin/main.jsbundle", "b2();"}};
const Files kDiffResult = {{"Zerlin/main.jsbundle", "b2();"}, {"Zerlin/assets/logo.png", "A-logo"}};

// Every bundle that may run, by its whole contents.
const std::map<std::string, std::string> kBundles = {
    {"shipped();", "shipped"}, {"update(a);", "A"}, {"update(b);", "B"}, {"update(c);", "P"},
    {"b();", "B"},             {"b2();", "B"}};

// A failing disk: the error, and how many operations fail from the first one.
struct Fault {
  int code;
  std::uint64_t count;  // 0: the disk stays full until the retry
  const char* name;
};

class ZerlinCrashTest : public ZerlinModuleTest {
 protected:
  struct Step {
    std::string name;
    // In the parent: the device before the step.
    std::function<void()> layOut;
    // In the child: the step as the application does it, with its checks.
    std::function<void()> work;
    // In the parent, after the restart that follows a kill: the step's own checks;
    // the outcome's name.
    std::function<std::string()> afterKill;
    // In the child: the interrupted work tried again, with its checks.
    std::function<void()> retry;
    // In the parent, after the restart that follows the retry.
    std::function<void()> afterRetry;
  };

  void SetUp() override {
    // The client id exists from the first launch on; the steps do not write it.
    setRecord("clientUniqueId", "00000000-0000-0000-0000-00000000c0de");
  }

  // Everything of the device home goes; the application folder stays.
  void wipeDevice() {
    stopRuntime();
    for (const auto& entry : fs::directory_iterator(home.path())) fs::remove_all(entry.path());
    simulateNewProcess();
    setRecord("clientUniqueId", "00000000-0000-0000-0000-00000000c0de");
  }

  void layOutA() {
    writePackage(A, Value{{"bundlePath", "Zerlin/main.jsbundle"}, {"deploymentKey", "K"}}, false);
    for (const auto& [path, data] : kFilesOfA) quorvi_testing::writeFile(folderOf(A) + "/" + path, data);
  }

  Files treeOf(const std::string& hash) {
    Files files;
    for (auto& [path, data] : zerlin_fixtures::readTree(folderOf(hash)))
      if (path != "app.json") files.emplace_back(path, data);
    std::sort(files.begin(), files.end());
    return files;
  }
  static Files sorted(Files files) {
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string pathOfURL(const std::string& url) {
    auto parsed = foundation::NSURL::URLWithString(url);
    return parsed ? parsed->path() : "";
  }
  // The name of the bundle at the URL; empty (and a failure) when it is not a whole known bundle.
  std::string bundleAt(const std::string& url) {
    std::string path = pathOfURL(url);
    if (path.empty() || !fs::is_regular_file(path)) {
      ADD_FAILURE() << "no bundle file at " << url;
      return "";
    }
    auto known = kBundles.find(quorvi_testing::readFile(path));
    if (known == kBundles.end()) {
      ADD_FAILURE() << "the bundle at " << url << " is not a whole bundle: " << quorvi_testing::readFile(path);
      return "";
    }
    return known->second;
  }

  // What runs: the selection, unless the module start loaded another bundle.
  std::string runningURL() {
    std::string loaded = loadedURL();
    return pathOfURL(loaded) == home.file("main.jsbundle") ? selectedURL : loaded;
  }

  // The next launch on the device, and the checks that hold after any crash; the
  // name of the bundle that runs.
  std::string launchAndCheck() {
    stopRuntime();
    simulateNewProcess();
    logs->clear();
    // As startRuntime, with the selection checked before the module start runs.
    auto url = Zerlin::initSdk();
    selectedURL = url ? url->absoluteString() : "";
    EXPECT_FALSE(selectedURL.empty());
    bundleAt(selectedURL);
    harness = std::make_unique<runtime_testing::RuntimeHarness>(home.path());
    runUntilIdle();
    std::string running = bundleAt(runningURL());

    // Every stored JSON file (status, metadata, user defaults) reads whole.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      // The download's work folders are emptied by the next download before use.
      std::string path = entry.path().string();
      if (path.rfind(root() + "/staging/", 0) == 0 || path.rfind(root() + "/unzipped/", 0) == 0) continue;
      Value parsed = Value::parse(quorvi_testing::readFile(entry.path().string()), nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << entry.path() << " is half written";
    }
    std::optional<std::string> current, previous;
    if (fs::exists(ZerlinPackage::getStatusFilePath())) {
      Value status = readStatus();
      EXPECT_TRUE(status.is_object()) << status.dump();
      if (status.is_object()) {
        if (status.contains("currentPackage")) current = status["currentPackage"].get<std::string>();
        if (status.contains("previousPackage")) previous = status["previousPackage"].get<std::string>();
      }
    }
    if (current) {
      EXPECT_NE(current, previous) << "current and previous are the same package";
    }
    for (const auto& named : {current, previous}) {
      if (!named) continue;
      EXPECT_TRUE(folderExists(*named)) << "the status names the missing folder " << *named;
      EXPECT_TRUE(fs::exists(folderOf(*named) + "/app.json")) << "the status names " << *named << " without app.json";
    }
    auto pending = Zerlin::getPendingUpdate();
    if (pending) {
      EXPECT_EQ(pending->hash, current.value_or("none")) << "the pending record names another package";
    }
    return running;
  }

  int childFailures = 0;

  void runAtEveryKillPoint(const Step& step) {
    KillPointRow row;
    row.step = step.name;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(step.name + ", killed at operation " + std::to_string(k));
      wipeDevice();
      step.layOut();
      stopRuntime();
      int status = runInChildProcess([&] {
        simulateNewProcess();
        // Every step starts the runtime, whose test harness writes its own bundle
        // file first: those operations are not the step's.
        FileFaultPoint::reset();
        foundation::NSFileManager::writeAtomically(home.file("main.jsbundle"), std::string("// test bundle\n"), nullptr);
        std::uint64_t harnessOperations = FileFaultPoint::operationCount();
        FileFaultPoint::reset();
        FileFaultPoint::killAt(static_cast<std::uint64_t>(k) + harnessOperations);
        step.work();
        stopRuntime();
      });
      bool undisturbed = endedNormally(status);
      if (!undisturbed) {
        ASSERT_TRUE(endedByKill(status)) << "the step failed its own checks, status " << status;
        ++row.kills;
      } else {
        row.operations = k - 1;
      }
      FileFaultPoint::reset();
      int failuresBefore = ::testing::Test::HasFailure() ? 1 : 0;
      launchAndCheck();
      std::string outcome = step.afterKill();
      stopRuntime();
      if (!undisturbed) ++row.outcomes[outcome];

      int retried = runInChildProcess([&] {
        simulateNewProcess();
        FileFaultPoint::reset();
        step.retry();
        stopRuntime();
      });
      EXPECT_TRUE(endedNormally(retried)) << "the second try failed, status " << retried;
      launchAndCheck();
      step.afterRetry();
      stopRuntime();
      if (::testing::Test::HasFailure() && !failuresBefore) row.recovered = false;
      if (undisturbed || ::testing::Test::HasFatalFailure()) break;
      ASSERT_LT(k, 400) << "the step never ended";
    }
    EXPECT_GT(row.kills, 0) << "the step wrote nothing";
    EXPECT_EQ(row.kills, row.operations);
    if (::testing::Test::HasFailure()) row.recovered = false;
    std::printf("%s\n", describe(row).c_str());
    killPointTable().push_back(row);
  }

  // --- Downloads -------------------------------------------------------------

  // Downloads as the bundle does, from a server of the child's own; how it settled.
  std::optional<runtime::Settlement> settleDownload(const std::string& hash, const std::string& body) {
    startRuntime();
    quorvi_testing::LoopbackServer server;
    server.serve("/update", body);
    Value package{{"packageHash", hash},
                  {"downloadUrl", server.url("/update")},
                  {"appVersion", "1.0"},
                  {"deploymentKey", "K"},
                  {"label", "v-b"}};
    harness->listen("Zerlin", "ZerlinDownloadProgress");
    auto settlement = call("downloadUpdate", Value::array({package, true}));
    EXPECT_TRUE(runUntil([&] { return settlement->has_value(); })) << "the download never settled";
    runUntilIdle();
    return *settlement;
  }
  // The same, which must succeed; the stored package.
  Value downloadInChild(const std::string& hash, const std::string& body) {
    auto settlement = settleDownload(hash, body);
    if (!settlement || !settlement->fulfilled) {
      ADD_FAILURE() << "the download failed: " << (settlement ? settlement->rejection.message : "");
      return Value();
    }
    EXPECT_EQ(settlement->value["packageHash"], hash);
    return settlement->value;
  }

  // After a download was killed: what runs is unchanged, and the package is either
  // stored whole or reads as no package.
  std::string downloadOutcome(const std::string& hash, const Files& expected, const std::string& running,
                              const std::string& runningBefore) {
    EXPECT_EQ(running, runningBefore);
    auto stored = ZerlinPackage::getPackage(hash, nullptr);
    if (!stored) return "not stored";
    EXPECT_EQ(treeOf(hash), sorted(expected)) << "a stored package is not whole";
    return "stored whole";
  }

  Step downloadStep(const std::string& name, const std::string& hash, const std::string& archive, const Files& expected,
                    std::function<void()> layOut, const std::string& runningBefore) {
    Step step;
    step.name = name;
    step.layOut = layOut;
    step.work = [=, this] { downloadInChild(hash, archive); };
    step.retry = step.work;
    step.afterKill = [=, this] { return downloadOutcome(hash, expected, bundleAt(runningURL()), runningBefore); };
    step.afterRetry = [=, this] {
      EXPECT_EQ(bundleAt(runningURL()), runningBefore);
      ASSERT_TRUE(ZerlinPackage::getPackage(hash, nullptr));
      EXPECT_EQ(treeOf(hash), sorted(expected));
      // Neither the download file nor the unpack folders are left behind.
      for (const char* leftover : {"download.zip", "unzipped", "staging"})
        EXPECT_FALSE(fs::exists(root() + "/" + leftover)) << leftover;
      if (runningBefore == "A") {
        EXPECT_EQ(treeOf(A), sorted(kFilesOfA)) << "the running package changed";
      }
    };
    return step;
  }

  // --- Installs --------------------------------------------------------------

  // The app installs the downloaded B in the mode, and restarts as that mode does.
  void installInChild(int mode) {
    startRuntime();
    auto stored = ZerlinPackage::getPackage(B, nullptr);
    ASSERT_TRUE(stored);
    resolved("installUpdate", Value::array({*stored, mode, 0}));
    switch (mode) {
      case 0: resolved("restartApp", Value::array({false})); break;
      case 1: break;  // the next launch runs it
      case 2:
        post(ZerlinWillResignActiveNotification);
        post(ZerlinWillEnterForegroundNotification);
        break;
      case 3:
        post(ZerlinWillResignActiveNotification);
        advanceBy(std::chrono::milliseconds(1));
        break;
    }
    runUntilIdle();
    if (mode != 1) {
      EXPECT_EQ(loadedURL(), bundleFileURL(B)) << "no restart onto the update";
    }
  }

  Step installStep(int mode, bool withPrevious) {
    static const char* modes[] = {"Immediate", "OnNextRestart", "OnNextResume", "OnNextSuspend"};
    Step step;
    step.name = std::string("install ") + modes[mode] + (withPrevious ? ", over A with previous P" : ", over the shipped bundle");
    std::string old = withPrevious ? "A" : "shipped";
    step.layOut = [=, this] {
      if (withPrevious) {
        layOutA();
        writePackage(P);
        writeStatus(Value{{"currentPackage", A}, {"previousPackage", P}}.dump());
      }
      writePackage(B);
    };
    // The update restarts onto itself (but in the mode that waits for the next
    // launch) and confirms its start, as a good one does.
    step.work = [=, this] {
      installInChild(mode);
      if (mode != 1) resolved("notifyApplicationReady");
    };
    step.afterKill = [=, this]() -> std::string {
      std::string running = bundleAt(runningURL());
      auto current = ZerlinPackage::getCurrentPackageHash(nullptr);
      if (running == "B") {
        // Wholly in: B is current, the one it replaced is its fallback.
        Value expected = withPrevious ? Value{{"currentPackage", B}, {"previousPackage", A}} : Value{{"currentPackage", B}};
        EXPECT_EQ(readStatus(), expected);
        auto pending = Zerlin::getPendingUpdate();
        if (!pending) return "update in, confirmed";
        // Its first start is this one: it confirms now.
        EXPECT_TRUE(pending->isLoading);
        EXPECT_TRUE(module()->isFirstRunAfterUpdate());
        resolved("notifyApplicationReady");
        return "update in";
      }
      EXPECT_EQ(running, old);
      EXPECT_NE(current, B);
      EXPECT_FALSE(Zerlin::getPendingUpdate());
      if (Zerlin::isFailedHash(B)) {
        // Started before the kill and never confirmed: rolled back at this start.
        EXPECT_FALSE(folderExists(B));
        if (withPrevious) {
          EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));
        }
        return "rolled back";
      }
      // Wholly out: the old bundle runs from an unchanged status, B stays downloaded.
      EXPECT_TRUE(ZerlinPackage::getPackage(B, nullptr)) << "the downloaded update was lost";
      if (withPrevious) {
        EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}, {"previousPackage", P}}));
      }
      return "update out";
    };
    // The old bundle installs B again unless B runs or failed.
    step.retry = [=] {
      if (ZerlinPackage::getCurrentPackageHash(nullptr) == B || Zerlin::isFailedHash(B)) return;
      step.work();
    };
    step.afterRetry = [=, this] {
      std::string running = bundleAt(runningURL());
      if (Zerlin::isFailedHash(B)) {
        EXPECT_EQ(running, old);
        return;
      }
      EXPECT_EQ(running, "B");
      EXPECT_EQ(ZerlinPackage::getCurrentPackageHash(nullptr), B);
      if (withPrevious) {
        EXPECT_EQ(ZerlinPackage::getPreviousPackageHash(nullptr), A);
      }
      // B's first start, in the mode that waits for the next launch.
      if (Zerlin::getPendingUpdate()) resolved("notifyApplicationReady");
    };
    return step;
  }

  // --- Rollback ---------------------------------------------------------------

  Step rollbackStep(bool withPrevious) {
    Step step;
    step.name = withPrevious ? "rollback of B at module start, to A" : "rollback of B at module start, to shipped";
    std::string restored = withPrevious ? "A" : "shipped";
    step.layOut = [=, this] {
      if (withPrevious) layOutA();
      writePackage(B, Value{{"deploymentKey", "K"}});
      writeStatus(withPrevious ? Value{{"currentPackage", B}, {"previousPackage", A}}.dump()
                               : Value{{"currentPackage", B}}.dump());
      Zerlin::savePendingUpdate(B, true);
    };
    step.work = [=, this] {
      startRuntime();
      EXPECT_EQ(bundleAt(runningURL()), restored);
    };
    step.afterKill = [=, this]() -> std::string {
      EXPECT_EQ(bundleAt(runningURL()), restored);
      EXPECT_TRUE(Zerlin::isFailedHash(B));
      Value expected = withPrevious ? Value{{"currentPackage", A}} : Value::object();
      EXPECT_EQ(readStatus(), expected);
      bool redone = logs->count("Update did not finish loading the last time, rolling back to a previous version.") > 0;
      // The crashed update is reported failed exactly once, whoever finished the rollback.
      Value report = resolved("getNewStatusReport");
      EXPECT_EQ(report.value("status", Value()), "DeploymentFailed") << report.dump();
      EXPECT_EQ(report["package"].value("packageHash", Value()), B) << report.dump();
      return redone ? "rollback finished at restart" : "rollback was complete";
    };
    step.retry = [=, this] { startRuntime(); };
    step.afterRetry = [=, this] {
      EXPECT_EQ(bundleAt(runningURL()), restored);
      // Reported once: the restart after the kill took the report.
      Value report = resolved("getNewStatusReport");
      EXPECT_NE(report.is_object() ? report.value("status", Value()) : Value(), "DeploymentFailed") << report.dump();
      EXPECT_EQ(logs->count("Update did not finish loading the last time, rolling back to a previous version."), 0u);
      EXPECT_FALSE(folderExists(B));
    };
    return step;
  }

  // --- Status report records -----------------------------------------------------

  Step statusReportStep() {
    Step step;
    step.name = "status report records (last reported, retry)";
    Value packageA{{"packageHash", A}, {"deploymentKey", "K"}, {"label", "v-a"}};
    Value succeeded{{"package", packageA}, {"status", "DeploymentSucceeded"}};
    Value toRetry{{"appVersion", "1.0"}, {"previousLabelOrAppVersion", "0.9"}};
    step.layOut = [=, this] {
      layOutA();
      writeStatus(Value{{"currentPackage", A}}.dump());
      setRecord("ZERLIN_LAST_DEPLOYMENT_REPORT", "K:v-0");
    };
    // The bundle records what it sent, keeps a report that failed to send, and takes it back to send again.
    step.work = [=, this] {
      startRuntime();
      send("recordStatusReported", Value::array({succeeded}));
      send("saveStatusReportForRetry", Value::array({toRetry}));
      EXPECT_EQ(resolved("getNewStatusReport"), toRetry);
      EXPECT_EQ(resolved("getNewStatusReport"), Value(nullptr));
    };
    step.afterKill = [=, this]() -> std::string {
      auto last = record("ZERLIN_LAST_DEPLOYMENT_REPORT");
      auto retry = record("ZERLIN_RETRY_DEPLOYMENT_REPORT");
      EXPECT_TRUE(last == Value("K:v-0") || last == Value("K:v-a")) << (last ? last->dump() : "none");
      if (retry) {
        EXPECT_EQ(*retry, toRetry);
      }
      if (last == Value("K:v-0")) {
        EXPECT_FALSE(retry);
        return "nothing recorded";
      }
      return retry ? "retry kept" : "recorded";
    };
    step.retry = [=, this] {
      startRuntime();
      send("recordStatusReported", Value::array({succeeded}));
      EXPECT_EQ(record("ZERLIN_LAST_DEPLOYMENT_REPORT"), Value("K:v-a"));
    };
    step.afterRetry = [=, this] { EXPECT_EQ(record("ZERLIN_LAST_DEPLOYMENT_REPORT"), Value("K:v-a")); };
    return step;
  }
  // --- Failing writes ----------------------------------------------------------

  struct FailingStep {
    std::string name;
    std::function<void()> layOut;
    // In the child, with the fault armed: the bundle's calls and how each settled.
    std::function<std::vector<runtime::Settlement>()> attempt;
    // In the child, once the disk takes writes again: what was stored is all there.
    std::function<void()> nothingLost;
    // In the same child: the same work again, which must succeed.
    std::function<void()> retry;
    // In the parent, after the next launch.
    std::function<void()> afterRetry;
  };

  // Fails operation k (and, for a full disk, every one after it) for every k up to
  // the work's count: every call the fault reached rejects with the reason, nothing
  // stored is lost, and the same work succeeds once the disk takes writes again.
  void runAtEveryFailingOperation(const FailingStep& step, const Fault& fault) {
    KillPointRow row;
    row.step = step.name + " (" + fault.name + ")";
    constexpr int kUndisturbed = 3;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(row.step + ", failing from operation " + std::to_string(k));
      wipeDevice();
      step.layOut();
      int status = runInChildProcess([&] {
        simulateNewProcess();
        FileFaultPoint::reset();
        foundation::NSFileManager::writeAtomically(home.file("main.jsbundle"), std::string("// test bundle\n"), nullptr);
        std::uint64_t harnessOperations = FileFaultPoint::operationCount();
        FileFaultPoint::reset();
        FileFaultPoint::failAt(static_cast<std::uint64_t>(k) + harnessOperations, fault.code, fault.count);
        auto settlements = step.attempt();
        bool reached = FileFaultPoint::failedCount() > 0;
        FileFaultPoint::disarm();
        int failuresBefore = failedPartsOfThisTest();
        for (const auto& settlement : settlements) {
          if (settlement.fulfilled) continue;
          EXPECT_FALSE(settlement.rejection.message.empty());
          EXPECT_TRUE(settlement.rejection.message.find(std::strerror(fault.code)) != std::string::npos ||
                      settlement.rejection.message.find("could not") != std::string::npos)
              << "an unclear rejection: " << settlement.rejection.message;
        }
        step.nothingLost();
        stopRuntime();
        step.retry();
        stopRuntime();
        if (!reached && failedPartsOfThisTest() == failuresBefore) exitChildProcess(kUndisturbed);
      });
      bool undisturbed = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == kUndisturbed;
      if (!undisturbed) {
        EXPECT_TRUE(endedNormally(status)) << "a check failed in the child, status " << status;
        ++row.kills;
        ++row.outcomes["recovered"];
      } else {
        row.operations = k - 1;
      }
      launchAndCheck();
      step.afterRetry();
      stopRuntime();
      if (undisturbed || ::testing::Test::HasFatalFailure()) break;
      ASSERT_LT(k, 400) << "the step never ended";
    }
    EXPECT_EQ(row.kills, row.operations);
    if (::testing::Test::HasFailure()) row.recovered = false;
    std::printf("%s\n", describe(row).c_str());
    killPointTable().push_back(row);
  }

  FailingStep failingDownload(const std::string& name, const std::string& hash, const std::string& archive,
                              const Files& expected, std::function<void()> layOut, const std::string& runningBefore) {
    Step base = downloadStep(name, hash, archive, expected, layOut, runningBefore);
    FailingStep step;
    step.name = name;
    step.layOut = layOut;
    step.attempt = [=, this] {
      auto settlement = settleDownload(hash, archive);
      std::vector<runtime::Settlement> settled;
      if (settlement) settled.push_back(*settlement);
      if (settlement && !settlement->fulfilled)
        EXPECT_FALSE(Zerlin::isFailedHash(hash)) << "a failing disk is not the update's fault";
      return settled;
    };
    step.nothingLost = [=, this] {
      if (runningBefore == "A") {
        EXPECT_EQ(treeOf(A), sorted(kFilesOfA)) << "the running package changed";
        EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));
      }
      if (ZerlinPackage::getPackage(hash, nullptr)) EXPECT_EQ(treeOf(hash), sorted(expected));
    };
    step.retry = base.retry;
    step.afterRetry = base.afterRetry;
    return step;
  }

  FailingStep failingInstall(bool withPrevious) {
    Step base = installStep(1, withPrevious);
    FailingStep step;
    step.name = base.name;
    step.layOut = base.layOut;
    Value before = withPrevious ? Value{{"currentPackage", A}, {"previousPackage", P}} : Value();
    step.attempt = [=, this] {
      startRuntime();
      auto stored = ZerlinPackage::getPackage(B, nullptr);
      auto settlement = call("installUpdate", Value::array({stored.value_or(Value()), 1, 0}));
      runUntilIdle();
      return std::vector<runtime::Settlement>{settlement->value_or(runtime::Settlement{})};
    };
    step.nothingLost = [=, this] {
      EXPECT_TRUE(ZerlinPackage::getPackage(B, nullptr)) << "the downloaded update was lost";
      auto current = ZerlinPackage::getCurrentPackageHash(nullptr);
      if (current != B) {
        // Not installed: the status is as it was (a record of B that the full disk
        // kept is dropped by the next start, which the launch checks).
        EXPECT_EQ(fs::exists(ZerlinPackage::getStatusFilePath()) ? readStatus() : Value(), before);
      } else {
        EXPECT_TRUE(Zerlin::isPendingUpdate(B)) << "installed without its pending record";
      }
    };
    step.retry = base.retry;
    step.afterRetry = base.afterRetry;
    return step;
  }

  FailingStep failingRollback() {
    Step base = rollbackStep(true);
    FailingStep step;
    step.name = base.name;
    step.layOut = base.layOut;
    // No caller: the module start rolls back; whatever it could store, B does not run again.
    step.attempt = [this] {
      startRuntime();
      EXPECT_EQ(bundleAt(runningURL()), "A");
      return std::vector<runtime::Settlement>{};
    };
    step.nothingLost = [this] {
      EXPECT_EQ(treeOf(A), sorted(kFilesOfA));
      EXPECT_TRUE(fs::exists(folderOf(A) + "/app.json"));
    };
    // Started again in this process (a reload), then launched anew.
    step.retry = [this] {
      startRuntime();
      EXPECT_EQ(bundleAt(runningURL()), "A");
    };
    step.afterRetry = [this] {
      EXPECT_EQ(bundleAt(runningURL()), "A");
      EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));
      EXPECT_FALSE(folderExists(B));
      EXPECT_FALSE(Zerlin::getPendingUpdate());
    };
    return step;
  }

  // The first run of an update confirms its start and records a rollback count.
  FailingStep failingRecords() {
    FailingStep step;
    step.name = "first run confirms, rollback info recorded";
    step.layOut = [this] {
      layOutA();
      writeStatus(Value{{"currentPackage", A}}.dump());
      Zerlin::savePendingUpdate(A, false);
    };
    step.attempt = [this] {
      startRuntime();
      std::vector<runtime::Settlement> settled;
      for (const char* method : {"notifyApplicationReady", "setLatestRollbackInfo"}) {
        auto settlement = call(method, Value::array({A}));
        runUntilIdle();
        settled.push_back(settlement->value_or(runtime::Settlement{}));
      }
      return settled;
    };
    step.nothingLost = [this] {
      EXPECT_EQ(treeOf(A), sorted(kFilesOfA));
      EXPECT_EQ(readStatus(), (Value{{"currentPackage", A}}));
      auto pending = Zerlin::getPendingUpdate();
      if (pending) {
        EXPECT_EQ(pending->hash, A);
      }
    };
    step.retry = [this] {
      startRuntime();
      resolved("notifyApplicationReady");
      resolved("setLatestRollbackInfo", Value::array({A}));
      EXPECT_GT(Zerlin::getRollbackCountForPackage(A, Zerlin::getLatestRollbackInfo()), 0);
      auto pending = Zerlin::getPendingUpdate();
      if (Zerlin::isHeldBackForThisProcess(A)) {
        // Its first start could not be marked: it waits, unmarked, for the next process.
        EXPECT_TRUE(pending && pending->hash == A && !pending->isLoading);
      } else {
        EXPECT_FALSE(pending);
      }
    };
    step.afterRetry = [this] {
      EXPECT_EQ(bundleAt(runningURL()), "A");
      if (auto pending = Zerlin::getPendingUpdate()) {
        EXPECT_TRUE(pending->isLoading) << "a first run, watched";
        resolved("notifyApplicationReady");
      }
      EXPECT_FALSE(Zerlin::getPendingUpdate());
    };
    return step;
  }
};

TEST_F(ZerlinCrashTest, AFullSignedUpdateKilledAtEveryOperationOfItsDownload) {
  setInfo("ZerlinPublicKey", zerlin_fixtures::trustedKey().publicKeyPEM);
  std::string hash = contentHashOf(kFullUpdate);
  Files archive = kFullUpdate;
  archive.emplace_back("Zerlin/.zerlinrelease", zerlin_fixtures::signedToken(zerlin_fixtures::trustedKey(),
                                                                           Value{{"contentHash", hash}}.dump()));
  runAtEveryKillPoint(downloadStep("full update: download, unpack, checks, move", hash, zipOf(archive), archive,
                                   [] {}, "shipped"));
}

TEST_F(ZerlinCrashTest, ADiffUpdateKilledAtEveryOperationLeavesTheCurrentPackageWhole) {
  std::string hash = contentHashOf(kDiffResult);
  runAtEveryKillPoint(downloadStep(
      "diff update over the current package", hash, zipOf(kDiffArchive), kDiffResult,
      [this] {
        layOutA();
        writeStatus(Value{{"currentPackage", A}}.dump());
      },
      "A"));
}

// Each install mode, over the shipped bundle and over an accepted package with a fallback.
class ZerlinInstallCrashTest : public ZerlinCrashTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(ZerlinInstallCrashTest, AnInstallKilledAtEveryOperationIsWhollyInOrWhollyOut) {
  runAtEveryKillPoint(installStep(std::get<0>(GetParam()), std::get<1>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ZerlinInstallCrashTest,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Bool()));

TEST_F(ZerlinCrashTest, TheRollbackAfterACrashedFirstRunKilledAtEveryOperation) {
  for (bool withPrevious : {true, false}) runAtEveryKillPoint(rollbackStep(withPrevious));
}

TEST_F(ZerlinCrashTest, TheStatusReportRecordsKilledAtEveryOperation) { runAtEveryKillPoint(statusReportStep()); }

}  // namespace
}  // namespace zerlin_testing

namespace zerlin_testing {
namespace {

const Fault kFaults[] = {{ENOSPC, 0, "disk full"}, {EIO, 1, "EIO"}, {EACCES, 1, "EACCES"}};

class ZerlinFailingDiskTest : public ZerlinCrashTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ZerlinFailingDiskTest, AFullSignedUpdateDownloadRejectsAndTheNextOneWorks) {
  setInfo("ZerlinPublicKey", zerlin_fixtures::trustedKey().publicKeyPEM);
  std::string fullHash = contentHashOf(kFullUpdate);
  Files full = kFullUpdate;
  full.emplace_back("Zerlin/.zerlinrelease", zerlin_fixtures::signedToken(zerlin_fixtures::trustedKey(),
                                                                        Value{{"contentHash", fullHash}}.dump()));
  runAtEveryFailingOperation(failingDownload("full update download", fullHash, zipOf(full), full, [] {}, "shipped"),
                             GetParam());
}

TEST_P(ZerlinFailingDiskTest, ADiffUpdateDownloadRejectsAndTheNextOneWorks) {
  std::string hash = contentHashOf(kDiffResult);
  runAtEveryFailingOperation(failingDownload("diff update download", hash, zipOf(kDiffArchive), kDiffResult,
                                             [this] {
                                               layOutA();
                                               writeStatus(Value{{"currentPackage", A}}.dump());
                                             },
                                             "A"),
                             GetParam());
}

TEST_P(ZerlinFailingDiskTest, InstallsRollbacksAndRecordsRejectOrRetryAndLoseNothing) {
  runAtEveryFailingOperation(failingInstall(true), GetParam());
  runAtEveryFailingOperation(failingInstall(false), GetParam());
  runAtEveryFailingOperation(failingRollback(), GetParam());
  runAtEveryFailingOperation(failingRecords(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryFault, ZerlinFailingDiskTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.code == ENOSPC ? "DiskFull" : info.param.code == EIO ? "EIO" : "EACCES");
                         });

}  // namespace
}  // namespace zerlin_testing
