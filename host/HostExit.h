#pragma once
// How the host leaves: output flushed, transfers stopped and the executor's
// threads joined, then the process ends without static destructors (the main
// thread or the thread that asked may still be inside a task).
#include <chrono>

// The longest the host waits at exit for a running task to finish.
inline constexpr std::chrono::seconds kExitGrace{2};

[[noreturn]] void leaveProcess(int status);
