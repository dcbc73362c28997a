#pragma once
// The host's JavaScript engine: JavaScriptCore runs the bundle, a failure of the
// bundle ends the process as a crash would, and with a device `host.system` lets
// the bundle script the session.
namespace simulator {
class Device;
}

// The exit status after a fatal error of the runtime (an uncaught bundle error included).
inline constexpr int kFatalErrorExitStatus = 70;

// Before the process starts; `device` is null without --simulator.
void installScriptEngine(simulator::Device* device);
