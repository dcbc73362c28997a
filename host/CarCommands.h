#pragma once
// host.system commands for the car: connect and disconnect it, read its screen, and
// act as its driver. Commands that wait for the application's completion answer
// later, so no wait holds the main queue.
#include <optional>
#include <string>

namespace runtime {
class SimulatorBinding;
}
namespace simulator {
class Device;
}

// carConnect({width, height, scale, style}), carDisconnect(), carScreen(),
// carSelectListItem(section, item), carSelectRowItem(section, item, tile),
// carSearch(text), carSelectSearchResult(index), carPress(kind, idOrIndex),
// carMap(callback, body), carScreenPNG().
void registerCarCommands(runtime::SimulatorBinding& binding, simulator::Device& device);

// Connects a car of the default kind after launch (Quorvi --carplay).
void connectCarAfterLaunch(simulator::Device& device);

// Quorvi --car-png FILE: the car screen goes to `path` when the host ends.
void writeCarScreenAtExit(simulator::Device& device, std::string path);
// The host ends: writes the file once, or says on stderr why not. With the main loop
// still running the drawing happens there (waited for, within a bound); after it
// ended, on the calling thread.
void carScreenHostEnds(bool mainLoopRunning);
