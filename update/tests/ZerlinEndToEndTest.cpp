// Over-the-air updates in the real Quorvi program: the shipped bundle (v1)
// downloads an update from a loopback server, installs it, and the program
// restarts onto it; the update confirms or fails, and the next launches over
// the same device home select, report and roll back as they should.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "update/ZerlinUpdateUtils.h"
#include "update/tests/ZerlinUpdateFixtures.h"

using ::testing::HasSubstr;
using ::testing::Not;
using foundation::Value;

namespace {

// Result of one launch of the program. exitStatus stays -1 until the run sets it.
struct HostRun {
  int exitStatus = -1;
  std::string out, err;
};

// Empty when QUORVI_BINARY_DIR is unset, which SetUp treats as the program not being built.
std::string binaryDir() {
  const char* fromEnvironment = std::getenv("QUORVI_BINARY_DIR");
  return fromEnvironment ? fromEnvironment : "";
}

// A script that the bundle runs; `steps` is the body of an async function with Z = the module.
std::string bundleScript(const std::string& name, const std::string& steps) {
  // Every bundle first logs "bundle <name> runs", and the tests look for that line to see which
  // bundle a launch ran. log prefixes each line with the bundle name. A step that throws is logged
  // as "failed" with its code and message, and the bundle then exits with status 3, so the launch
  // cannot pass as a success.
  return "const Z = native.modules.Zerlin;\n"
         "console.log('bundle " + name + " runs');\n"
         "const log = (...parts) => console.log('" + name + " ' + parts.join(' '));\n"
         "const show = (value) => JSON.stringify(value);\n"
         "(async () => {\n" + steps + "\n})().catch((e) => { log('failed', e.code, e.message); host.exit(3); });\n";
}

class ZerlinEndToEndTest : public ::testing::Test {
 protected:
  // The application is copied into the temporary folder, so ship can rewrite its bundle and
  // Info.plist without touching the built one.
  void SetUp() override {
    program = binaryDir() + "/host/Quorvi";
    if (binaryDir().empty() || !std::filesystem::exists(program))
      GTEST_SKIP() << "the Quorvi program is not built (QUORVI_BINARY_DIR/host/Quorvi)";
    app = dir.file("Quorvi.app");
    std::filesystem::copy(binaryDir() + "/Quorvi.app", app, std::filesystem::copy_options::recursive);
  }

  // The shipped bundle and Info.plist keys; the application folder stays the same
  // for every launch, as an installed application does.
  void ship(const std::string& script, const std::string& extraInfo = "") {
    quorvi_testing::writeFile(app + "/main.jsbundle", script);
    if (!extraInfo.empty()) {
      std::string plist = quorvi_testing::readFile(app + "/Info.plist");
      // The keys are inserted before the last </dict> of the Info.plist.
      auto end = plist.rfind("</dict>");
      plist.insert(end, extraInfo);
      quorvi_testing::writeFile(app + "/Info.plist", plist);
    }
  }

  // With a fault, the test copy of the program runs with its file fault point armed.
  HostRun launch(const std::string& fileFault = "") {
    HostRun result;
    // The counter gives each launch its own stderr file, so one run's messages never mix with
    // another's.
    std::string errFile = dir.file("stderr" + std::to_string(runs++));
    std::string command = fileFault.empty() ? "'" + program + "'"
                                            : "QUORVI_FILE_FAULT='" + fileFault + "' '" + faultProgram() + "'";
    // Every launch uses the same home folder, so the module's records persist from one launch to
    // the next, as on a device. --exit-after 30 is passed to every launch.
    command += " --simulator --home '" + dir.file("home") + "' --app '" + app +
                          "' --exit-after 30 2>'" + errFile + "'";
    auto ran = quorvi_testing::runCommand(command);
    result.exitStatus = ran.exitStatus;
    result.out = std::move(ran.out);
    result.err = quorvi_testing::readFile(errFile);
    return result;
  }

  // A plain bundle update served by the loopback server.
  Value servePlain(const std::string& path, const std::string& script, const std::string& label) {
    // The package hash is computed from the served script itself, so it matches the bytes the
    // module downloads.
    server.serve(path, script);
    return Value{{"packageHash", ZerlinUpdateUtils::computeHashForBytes(script)},
                 {"downloadUrl", server.url(path)},
                 {"appVersion", "1.0.0"},
                 {"deploymentKey", "K"},
                 {"label", label}};
  }

  // v1: reports, downloads and installs the update in the mode, then what `after` says.
  std::string v1(const Value& update, int mode, int minimumBackgroundDuration, const std::string& after) {
    // The progress listener logs only the first event. update.dump() is spliced into the script as
    // the first argument of downloadUpdate. `after` runs at the end of the same async function,
    // once the install and the pending check are done.
    return bundleScript("v1", R"(
  const report = await Z.getNewStatusReport();
  log('report', show(report));
  if (report) Z.recordStatusReported(report);
  let events = 0;
  native.addListener('Zerlin', 'ZerlinDownloadProgress', (e) => {
    if (events++ === 0) log('progress', e.receivedBytes, 'of', e.totalBytes);
  });
  const stored = await Z.downloadUpdate()" + update.dump() + R"(, true);
  log('downloaded', stored.label, 'failed before', await Z.isFailedUpdate(stored.packageHash));
  await Z.installUpdate(stored, )" + std::to_string(mode) + ", " + std::to_string(minimumBackgroundDuration) + R"();
  const pending = await Z.getUpdateMetadata(Z.ZerlinUpdateStatePending);
  log('installed', pending.label, 'pending', pending.isPending);
)" + after);
  }

  // An update that confirms, reports, and then maybe installs the next update at once.
  std::string confirming(const std::string& name, const Value& next = Value()) {
    // Every confirming bundle logs whether this is its first run, calls notifyApplicationReady
    // before asking for the status report, and records any report it gets.
    std::string steps = R"(
  const running = await Z.getUpdateMetadata(Z.ZerlinUpdateStateRunning);
  log('first run', await Z.isFirstRun(running.packageHash));
  await Z.notifyApplicationReady();
  const report = await Z.getNewStatusReport();
  log('report', show(report));
  if (report) Z.recordStatusReported(report);
)";
    // Only with a next update: if the module already marks it as failed, the bundle logs that and
    // falls through to exit. Otherwise it installs the next update at once and restarts onto it,
    // returning before the exit below.
    if (next.is_object())
      steps += R"(
  if (await Z.isFailedUpdate(')" + next["packageHash"].get<std::string>() + R"(')) {
    log('next update failed before');
  } else {
    await Z.installUpdate(await Z.downloadUpdate()" + next.dump() + R"(, false), Z.ZerlinInstallModeImmediate, 0);
    await Z.restartApp(true);
    return;
  }
)";
    // A bundle without a next update, or whose next update failed before, ends here with exit
    // status 0.
    steps += "  await Z.getLatestRollbackInfo();  // the record call above has run\n  host.exit(0);\n";
    return bundleScript(name, steps);
  }

  std::string faultProgram() const { return binaryDir() + "/QuorviFaultHost"; }

  std::string program;
  std::string app;
  quorvi_testing::TempDir dir;
  quorvi_testing::LoopbackServer server;
  // Counts launches, so that each launch gets its own stderr file name.
  int runs = 0;
};

TEST_F(ZerlinEndToEndTest, ImmediateInstallRestartsOntoTheUpdateWhichConfirmsAndStays) {
  Value v2 = servePlain("/v2.jsbundle", confirming("v2"), "v2");
  // Mode 0, and v1 restarts itself straight after installing, so v1 and then v2 run within the
  // first launch.
  ship(v1(v2, 0, 0, "  await Z.restartApp(false);\n"));
  auto first = launch();
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("bundle v1 runs"));
  EXPECT_THAT(first.out, HasSubstr(R"(v1 report {"appVersion":"1.0.0"})"));
  EXPECT_THAT(first.out, HasSubstr("v1 progress "));
  EXPECT_THAT(first.out, HasSubstr("v1 downloaded v2 failed before false"));
  EXPECT_THAT(first.out, HasSubstr("v1 installed v2 pending true"));
  EXPECT_THAT(first.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(first.out, HasSubstr("v2 first run true"));
  // v2's report says the deployment succeeded, coming from the app version 1.0.0 that the shipped
  // bundle had.
  EXPECT_THAT(first.out, HasSubstr(R"("status":"DeploymentSucceeded")"));
  EXPECT_THAT(first.out, HasSubstr(R"("previousLabelOrAppVersion":"1.0.0")"));
  EXPECT_THAT(first.err, HasSubstr("[Zerlin] Restarting app."));

  // The second launch starts straight on v2. It is no longer v2's first run, there is nothing left
  // to report, and v2 was downloaded only once.
  auto second = launch();
  EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
  EXPECT_THAT(second.out, Not(HasSubstr("bundle v1 runs")));
  EXPECT_THAT(second.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(second.out, HasSubstr("v2 first run false"));
  EXPECT_THAT(second.out, HasSubstr("v2 report null"));
  EXPECT_EQ(server.requestsFor("/v2.jsbundle").size(), 1u);
}

TEST_F(ZerlinEndToEndTest, OnNextRestartRunsTheUpdateAtTheNextLaunch) {
  Value v2 = servePlain("/v2.jsbundle", confirming("v2"), "v2");
  // With mode 1, v1 ends normally after installing. v2 must not run in this launch and must start
  // at the next one.
  ship(v1(v2, 1, 0, "  log('done');\n  host.exit(0);\n"));
  auto first = launch();
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("v1 installed v2 pending true"));
  EXPECT_THAT(first.out, HasSubstr("v1 done"));
  EXPECT_THAT(first.out, Not(HasSubstr("bundle v2 runs")));
  auto second = launch();
  EXPECT_EQ(second.exitStatus, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(second.out, HasSubstr("v2 first run true"));
  EXPECT_THAT(second.out, HasSubstr(R"("status":"DeploymentSucceeded")"));
  // The third launch still runs v2, with the success already reported.
  auto third = launch();
  EXPECT_THAT(third.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(third.out, HasSubstr("v2 report null"));
}

// The resume and suspend modes follow the application state that the simulator sets.
constexpr const char* kAppStateHelpers = R"(
  const wait = (ms) => new Promise((done) => setTimeout(done, ms));
)";

TEST_F(ZerlinEndToEndTest, OnNextResumeRestartsWhenTheAppReturnsAfterTheMinimumTime) {
  Value v2 = servePlain("/v2.jsbundle", confirming("v2"), "v2");
  // Mode 2 with a minimum of 1. Returning after 300 ms must not restart, while returning after
  // 1300 ms in the background must switch to v2 before "no restart" is logged. If that step is
  // reached, exit status 4 fails the test.
  ship(v1(v2, 2, 1, std::string(kAppStateHelpers) + R"(
  await host.system.appState('background');
  await host.system.appState('active');
  await wait(300);
  log('back too soon: still running');
  await host.system.appState('background');
  await wait(1300);
  log('returning');
  await host.system.appState('active');
  await wait(5000);
  log('no restart');
  host.exit(4);
)"));
  auto result = launch();
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("v1 back too soon: still running"));
  EXPECT_THAT(result.out, HasSubstr("v1 returning"));
  EXPECT_THAT(result.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(result.out, HasSubstr("v2 first run true"));
  EXPECT_THAT(result.out, Not(HasSubstr("v1 no restart")));
}

TEST_F(ZerlinEndToEndTest, OnNextSuspendRestartsInTheBackgroundAfterTheMinimumTime) {
  Value v2 = servePlain("/v2.jsbundle", confirming("v2"), "v2");
  // Mode 3 with a minimum of 1. The first short trip to the background must not restart. Staying
  // in the background afterwards must restart onto v2 within the 5000 ms wait.
  ship(v1(v2, 3, 1, std::string(kAppStateHelpers) + R"(
  await host.system.appState('background');
  await host.system.appState('active');
  await wait(1500);
  log('back too soon: still running');
  await host.system.appState('background');
  await wait(5000);
  log('no restart');
  host.exit(4);
)"));
  auto result = launch();
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("v1 back too soon: still running"));
  EXPECT_THAT(result.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(result.out, Not(HasSubstr("v1 no restart")));
}

TEST_F(ZerlinEndToEndTest, AnUpdateThatThrowsBeforeConfirmingIsRolledBackAtTheNextLaunch) {
  // v3 fails during its start-up, before it would confirm.
  std::string v3Script = bundleScript("v3", "  setTimeout(() => { throw new Error('v3 is broken'); }, 1000);\n");
  // v2 confirms, then installs v3 at once and restarts onto it, within the first launch.
  Value v3 = servePlain("/v3.jsbundle", v3Script, "v3");
  Value v2 = servePlain("/v2.jsbundle", confirming("v2", v3), "v2");
  ship(v1(v2, 0, 0, "  await Z.restartApp(false);\n"));

  auto crashed = launch();
  // The uncaught error in v3 ends the launch with status 70 before v3 confirms.
  EXPECT_EQ(crashed.exitStatus, 70) << crashed.out << crashed.err;
  EXPECT_THAT(crashed.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(crashed.out, HasSubstr("bundle v3 runs"));
  EXPECT_THAT(crashed.err, HasSubstr("v3 is broken"));

  // The next launch rolls back to v2. There v2 finds that v3 is marked as failed and does not
  // install it again, and the report names v3 as failed. v3 was downloaded only once.
  auto rolledBack = launch();
  EXPECT_EQ(rolledBack.exitStatus, 0) << rolledBack.out << rolledBack.err;
  EXPECT_THAT(rolledBack.err,
              HasSubstr("Update did not finish loading the last time, rolling back to a previous version."));
  EXPECT_THAT(rolledBack.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(rolledBack.out, HasSubstr("v2 next update failed before"));
  EXPECT_THAT(rolledBack.out, HasSubstr(R"("status":"DeploymentFailed")"));
  EXPECT_THAT(rolledBack.out, HasSubstr(R"("label":"v3")"));
  EXPECT_THAT(rolledBack.out, Not(HasSubstr("v3 is broken")));
  EXPECT_EQ(server.requestsFor("/v3.jsbundle").size(), 1u);
}

TEST_F(ZerlinEndToEndTest, AShippedBundleRetryingAReleaseThatCrashedRunsOncePerLaunchAfterTheRollback) {
  // v2 throws at its first start; the shipped bundle downloads and installs it
  // at every launch, whatever the records say, and restarts onto it if pending.
  Value v2 = servePlain("/v2.jsbundle", "console.log('bundle v2 runs');\nthrow new Error('v2 is broken');\n", "v2");
  ship(bundleScript("v1", R"(
  const report = await Z.getNewStatusReport();
  log('report', show(report));
  if (report) Z.recordStatusReported(report);
  const stored = await Z.downloadUpdate()" + v2.dump() + R"(, false);
  try {
    await Z.installUpdate(stored, Z.ZerlinInstallModeImmediate, 0);
    log('installed');
  } catch (e) {
    log('install refused', e.message);
  }
  const pending = await Z.getUpdateMetadata(Z.ZerlinUpdateStatePending);
  log('pending', show(pending && pending.label));
  await Z.restartApp(true);
  await new Promise((done) => setTimeout(done, 1500));
  log('stays');
  host.exit(0);
)"));
  // The next search starts one character past the last match, so overlapping matches are counted
  // too.
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  // The first launch installs v2 and restarts onto it, and v2's error ends the launch with status
  // 70.
  auto crashed = launch();
  EXPECT_EQ(crashed.exitStatus, 70) << crashed.out << crashed.err;
  EXPECT_THAT(crashed.out, HasSubstr("v1 installed"));
  EXPECT_THAT(crashed.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(crashed.err, HasSubstr("v2 is broken"));

  std::string refusal = "v1 install refused The update " + v2["packageHash"].get<std::string>() +
                        " failed before and is not installed again.";
  // Four further launches. Only the first of them rolls back and reports DeploymentFailed with
  // label v2. Every one of them runs v1 once, has the install refused with the exact message, has
  // no pending update, and does not restart.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("launch " + std::to_string(i + 2));
    auto run = launch();
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(count(run.err, "rolling back to a previous version"), i == 0 ? 1u : 0u) << run.err;
    EXPECT_EQ(count(run.out, "bundle v1 runs"), 1u) << run.out;
    EXPECT_EQ(count(run.out, "bundle v2 runs"), 0u) << run.out;
    EXPECT_EQ(count(run.out, "DeploymentFailed"), i == 0 ? 1u : 0u) << run.out << run.err;
    if (i == 0) EXPECT_THAT(run.out, HasSubstr(R"("label":"v2")"));
    EXPECT_THAT(run.out, HasSubstr(refusal));
    EXPECT_THAT(run.out, HasSubstr("v1 pending null"));
    EXPECT_THAT(run.out, HasSubstr("v1 stays"));
    EXPECT_THAT(run.err, Not(HasSubstr("Restarting app.")));
  }
}

TEST_F(ZerlinEndToEndTest, WithAPublicKeyOnlyASignedUnchangedUpdateInstalls) {
  std::string v2Script = confirming("v2");
  // The hash and signature cover signedContents, but the zip ships `shipped`. So for "changed" the
  // shipped bundle differs from what was signed, while "foreign" matches its own content but is
  // signed with another key.
  auto archive = [&](const std::string& path, const std::string& shipped, const std::string& signedContents,
                     const zerlin_fixtures::RSAKey& key, const std::string& label) {
    quorvi_testing::TempDir tree;
    zerlin_fixtures::writeTree(tree.path(), {{"Zerlin/main.jsbundle", signedContents}});
    ZerlinUpdateUtils::Manifest manifest;
    ZerlinUpdateUtils::addContentsOfFolderToManifest(tree.path(), "", manifest, nullptr);
    std::string hash = ZerlinUpdateUtils::computeFinalHashFromManifest(manifest, nullptr).value_or("");
    std::string token = zerlin_fixtures::signedToken(key, Value{{"contentHash", hash}}.dump());
    server.serve(path, zerlin_fixtures::buildZip({{"Zerlin/main.jsbundle", shipped}, {"Zerlin/.zerlinrelease", token}}));
    return Value{{"packageHash", hash}, {"downloadUrl", server.url(path)}, {"appVersion", "1.0.0"},
                 {"deploymentKey", "K"}, {"label", label}};
  };
  // "changed" fails the data integrity check, "foreign" is not signed by a trusted party, and only
  // "good" passes the code signing check.
  Value changed = archive("/changed.zip", "evil();", v2Script + "//", zerlin_fixtures::trustedKey(), "changed");
  Value foreign = archive("/foreign.zip", v2Script + "// other", v2Script + "// other",
                          zerlin_fixtures::otherKey(), "foreign");
  Value good = archive("/v2.zip", v2Script, v2Script, zerlin_fixtures::trustedKey(), "v2");
  std::string refusals;
  for (const Value* bad : {&changed, &foreign})
    refusals += "  try { await Z.downloadUpdate(" + bad->dump() + ", false); log('accepted', '" +
                (*bad)["label"].get<std::string>() + "'); } catch (e) { log('refused', '" +
                (*bad)["label"].get<std::string>() + "', e.code); }\n";
  // The refusals run first, then v1's own steps.
  std::string shipped = v1(good, 0, 0, "  await Z.restartApp(false);\n");
  // 15 is the length of "(async () => {\n", so the refusals go in right after that opening and run
  // before v1's own steps.
  shipped.insert(shipped.find("(async () => {\n") + 15, refusals);
  // The trusted public key is added as ZerlinPublicKey to the Info.plist, so every download in
  // this launch is checked against it.
  ship(shipped, "\t<key>ZerlinPublicKey</key>\n\t<string>" + zerlin_fixtures::trustedKey().publicKeyPEM + "</string>\n");

  auto result = launch();
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("v1 refused changed 18446744073709551615"));
  EXPECT_THAT(result.out, HasSubstr("v1 refused foreign"));
  EXPECT_THAT(result.out, Not(HasSubstr("v1 accepted")));
  EXPECT_THAT(result.err, HasSubstr("The update contents failed the data integrity check."));
  EXPECT_THAT(result.err, HasSubstr("not signed by a trusted party"));
  EXPECT_THAT(result.err, HasSubstr("The update contents succeeded the code signing check."));
  EXPECT_THAT(result.out, HasSubstr("bundle v2 runs"));
  EXPECT_THAT(result.out, HasSubstr(R"("status":"DeploymentSucceeded")"));
}

}  // namespace

TEST_F(ZerlinEndToEndTest, ARollbackWhoseStatusWriteFailsRunsThePreviousReleaseAndReportsTheFailureOnce) {
  // Without the fault program there is no way to make the status write fail, so the test is
  // skipped.
  if (!std::filesystem::exists(faultProgram())) GTEST_SKIP() << "the test copy of the program is not built";
  std::string v3Script = bundleScript("v3", "  setTimeout(() => { throw new Error('v3 is broken'); }, 1000);\n");
  Value v3 = servePlain("/v3.jsbundle", v3Script, "v3");
  Value v2 = servePlain("/v2.jsbundle", confirming("v2", v3), "v2");
  ship(v1(v2, 0, 0, "  await Z.restartApp(false);\n"));

  // As in the earlier rollback test, the first launch runs v1, v2 and then v3, which crashes.
  auto crashed = launch();
  EXPECT_EQ(crashed.exitStatus, 70) << crashed.out << crashed.err;
  EXPECT_THAT(crashed.out, HasSubstr("bundle v3 runs"));

  // The rollback's status write fails (a full disk): the status still names v3.
  std::vector<HostRun> runs;
  // runs[0] is the launch with the fault armed, and runs[1] to runs[3] are plain launches. All of
  // them must run v2 and never v3.
  runs.push_back(launch("fail-matching:atomic-write:28:/zerlin.json"));
  EXPECT_THAT(runs[0].err, HasSubstr("Error updating current package info"));
  EXPECT_THAT(runs[0].err, HasSubstr("The rollback did not take effect"));
  for (int i = 0; i < 3; ++i) runs.push_back(launch());
  // Counted across all four launches, so a failure that is reported again at a later launch would
  // raise the total above 1.
  int failedReports = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("launch " + std::to_string(i + 2));
    EXPECT_EQ(runs[i].exitStatus, 0) << runs[i].out << runs[i].err;
    EXPECT_THAT(runs[i].out, HasSubstr("bundle v2 runs"));
    EXPECT_THAT(runs[i].out, Not(HasSubstr("bundle v3 runs")));
    EXPECT_THAT(runs[i].err, Not(HasSubstr("v3 is broken")));
    for (size_t at = runs[i].out.find("DeploymentFailed"); at != std::string::npos;
         at = runs[i].out.find("DeploymentFailed", at + 1))
      ++failedReports;
  }
  // The failure report from the faulted launch names v3.
  EXPECT_THAT(runs[0].out, HasSubstr(R"("label":"v3")"));
  EXPECT_EQ(failedReports, 1);
  // The launch after the fault finished the rollback; none after it rolled back again.
  EXPECT_THAT(runs[1].err, HasSubstr("rolling back to a previous version"));
  EXPECT_THAT(runs[2].err, Not(HasSubstr("rolling back")));
  EXPECT_THAT(runs[3].err, Not(HasSubstr("rolling back")));
  EXPECT_EQ(server.requestsFor("/v3.jsbundle").size(), 1u);
}
