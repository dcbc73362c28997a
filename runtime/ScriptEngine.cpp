/*
 * The recording engine appends each loaded URL and event in arrival order but keeps only the last
 * bundle source; each load also logs the source size in bytes.
 */
#include "runtime/ScriptEngine.h"

#include "platform/foundation/NSLog.h"

namespace runtime {

void RecordingScriptEngine::loadBundle(const foundation::NSURL& url, const std::string& source) {
  loadedURLs.push_back(url.absoluteString());
  lastSource = source;
  foundation::NSLog("Loaded bundle " + url.absoluteString() + " (" + std::to_string(source.size()) + " bytes)");
}

void RecordingScriptEngine::emitEvent(const std::string& moduleName, const std::string& eventName,
                                      const Value& body) {
  events.push_back(Event{moduleName, eventName, body});
}

}  // namespace runtime
