#pragma once
// The script that builds the bundle's view of the host (`native`, `host`, `console`,
// timers, `queueMicrotask`) over the engine's primitive functions.
namespace runtime::jsc {

// Evaluates to a function of the primitives object; it returns { emit, viewEvent }.
extern const char* const kPreludeSource;

}  // namespace runtime::jsc
