// The Quorvi host: the application on a simulated device, with the threaded executor.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>

#include "app/QuorviMain.h"
#include "host/CarCommands.h"
#include "host/HostEngine.h"
#include "host/HostExit.h"
#include "host/HostOptions.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/ThreadedExecutor.h"
#include "platform/foundation/DeviceHome.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURL.h"
#include "platform/system/Device.h"
#include "runtime/SettlementLedger.h"

namespace {

// Waits for SIGINT/SIGTERM (blocked in every thread) or the time limit, then stops the device.
std::thread startStopWatcher(simulator::Device& device, std::optional<double> exitAfterSeconds) {
  return std::thread([&device, exitAfterSeconds] {
    // The thread waits on the signal set itself. This works only because runHost blocks these
    // signals before any thread starts, so every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (exitAfterSeconds) {
      timespec timeout{};
      timeout.tv_sec = static_cast<time_t>(*exitAfterSeconds);
      // The seconds are split for the timespec. For example, 2.5 gives tv_sec 2 and tv_nsec
      // 500000000.
      timeout.tv_nsec = static_cast<long>((*exitAfterSeconds - std::floor(*exitAfterSeconds)) * 1e9);
      // An interrupted wait is retried. A received signal or the timeout ends the loop.
      while (sigtimedwait(&signals, nullptr, &timeout) < 0 && errno == EINTR) {
      }
    } else {
      int signal = 0;
      sigwait(&signals, &signal);
    }
    // The device is stopped the same way whether a signal or the time limit ended the wait.
    device.stop();
  });
}

bool prepareFolders(const HostOptions& options) {
  std::optional<foundation::NSError> error;
  // A failure here, or a missing application folder, makes runHost return 1.
  if (!foundation::NSFileManager::defaultManager().createDirectoryAtPath(options.home, true, &error)) {
    std::cerr << "Quorvi: cannot create the device home " << options.home << ": " << error->localizedDescription()
              << "\n";
    return false;
  }
  bool isDirectory = false;
  if (!foundation::NSFileManager::defaultManager().fileExistsAtPath(options.app, &isDirectory) || !isDirectory) {
    std::cerr << "Quorvi: no application folder at " << options.app << "\n";
    return false;
  }
  // Both paths are set only after both checks pass.
  foundation::DeviceHome::set(options.home);
  foundation::NSBundle::setMainBundlePath(options.app);
  return true;
}

std::optional<simulator::LaunchRequest> launchRequest(const HostOptions& options) {
  simulator::LaunchRequest request;
  if (options.openURL) {
    request.url = foundation::NSURL::URLWithString(*options.openURL);
    // --open-url accepts any scheme but needs one. A failure here makes runHost return 2.
    if (!request.url || request.url->scheme().empty()) {
      std::cerr << "Quorvi: --open-url needs an absolute URL\n";
      return std::nullopt;
    }
  }
  if (options.universalLink) {
    auto url = foundation::NSURL::URLWithString(*options.universalLink);
    // The universal link must be http or https. It can be given together with --open-url, and both
    // then go into the request.
    if (!url || (url->scheme() != "https" && url->scheme() != "http")) {
      std::cerr << "Quorvi: --universal-link needs an http or https URL\n";
      return std::nullopt;
    }
    request.userActivity = foundation::NSUserActivity{foundation::NSUserActivityTypeBrowsingWeb, url};
  }
  return request;
}

int runHost(const HostOptions& options) {
  if (!prepareFolders(options)) return 1;
  auto request = launchRequest(options);
  // A bad URL option and a bad --os both exit with 2, as usage errors.
  if (!request) return 2;

  simulator::Device device;
  if (!device.setOSVersion(options.osVersion)) {
    std::cerr << "Quorvi: --os needs a version such as 12.4 or 17.0\n";
    return 2;
  }
  // The signals go to the watcher only: block them before any thread starts. A
  // background start may have inherited them ignored, which would discard them.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The threaded executor is installed globally and on the device before the engine and car hooks
  // are set up, and all of this happens before the watcher thread starts.
  auto executor = std::make_shared<dispatch::ThreadedExecutor>();
  dispatch::setExecutor(executor);
  device.useThreadedExecutor(executor);
  installScriptEngine(options.simulator ? &device : nullptr);
  if (options.carplay) connectCarAfterLaunch(device);
  if (options.carPNG) writeCarScreenAtExit(device, *options.carPNG);
  auto watcher = startStopWatcher(device, options.exitAfterSeconds);
  int status = device.startProcess(quorviMain, *request, {"Quorvi"});
  // false means the main loop has ended, so the car screen is drawn on this thread.
  carScreenHostEnds(false);
  if (runtime::SettlementLedger::enabled()) std::cout << runtime::SettlementLedger::reportText() << std::flush;
  // Destroying a joinable std::thread terminates the process, and the watcher may still be blocked
  // waiting for a signal, so it is detached instead of joined.
  watcher.detach();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parseHostOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::cerr << "Quorvi: " << error << "\n" << hostUsage();
    // A parse error prints the message and the usage on stderr and exits with 2.
    return 2;
  }
  if (options->help) {
    std::cout << hostUsage();
    return 0;
  }
  // The soak run counts every promise's settlement natively.
  runtime::SettlementLedger::enableFromEnvironment();
  int status = runHost(*options);
  std::cout.flush();
  std::cerr.flush();
  // leaveProcess ends with _exit, which runs no destructors, so the streams are flushed just
  // above.
  leaveProcess(status);
}
