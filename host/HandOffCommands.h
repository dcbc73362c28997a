#pragma once
// host.system commands for the system's hand-offs: Siri play-media requests and
// background URL-session wake-ups. They answer later, so no wait holds the main queue.
namespace runtime {
class SimulatorBinding;
}
namespace simulator {
class Device;
}

// siriPlayMedia("play <terms>" | {mediaName, artistName, albumName, genreNames, moodNames}),
// backgroundSessions(), backgroundWake(identifier).
void registerHandOffCommands(runtime::SimulatorBinding& binding, simulator::Device& device);
