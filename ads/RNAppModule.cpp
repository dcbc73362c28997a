/*
 * Gives the bundle one module for the ads configuration, the metadata, the preferences store and
 * the shared event channel. Each exported method forwards to a shared singleton and resolves once
 * that call returns. initialize hands the runtime bridge to the channel, and invalidate shuts the
 * channel down. Events therefore leave through RNRCTEventEmitter rather than through this module.
 */
#include "ads/RNAppModule.h"

#include "ads/RNJSON.h"
#include "ads/RNMeta.h"
#include "ads/RNPreferences.h"
#include "ads/RNRCTEventEmitter.h"
#include "platform/foundation/ValueReading.h"
#include "runtime/ModuleRegistry.h"

QUORVI_EXPORT_MODULE(RNAppModule, "", true);

namespace {
using runtime::argument;
using runtime::Value;

// A missing or non-text argument reads as "".
std::string text(const Value& args, size_t index) {
  return foundation::stringValue(&argument(args, index)).value_or("");
}
// A missing argument, or one that reads as no Boolean, gives false.
bool flag(const Value& args, size_t index) { return foundation::boolValue(&argument(args, index)).value_or(false); }
}  // namespace

RNAppModule::RNAppModule() {
  useMainQueue();
  exportPromiseMethod("metaGetAll", [](const Value&, const runtime::Promise& p) { p.resolve(RNMeta::getAll()); });
  exportPromiseMethod("jsonGetAll", [](const Value&, const runtime::Promise& p) { p.resolve(RNJSON::shared().getAll()); });
  exportPromiseMethod("preferencesSetBool", [](const Value& args, const runtime::Promise& p) {
    RNPreferences::shared().setBooleanValueBoolValue(text(args, 0), flag(args, 1));
    p.resolve(nullptr);
  });
  exportPromiseMethod("preferencesSetString", [](const Value& args, const runtime::Promise& p) {
    // The value is stored as the raw argument, whatever its type; only the key is read as text.
    RNPreferences::shared().setStringValueStringValue(text(args, 0), argument(args, 1));
    p.resolve(nullptr);
  });
  exportPromiseMethod("preferencesGetAll",
                      [](const Value&, const runtime::Promise& p) { p.resolve(RNPreferences::shared().getAll()); });
  exportPromiseMethod("preferencesClearAll", [](const Value&, const runtime::Promise& p) {
    RNPreferences::shared().clearAll();
    p.resolve(nullptr);
  });
  exportMethod("eventsNotifyReady", [](const Value& args, const std::vector<runtime::Callback>&) {
    RNRCTEventEmitter::shared().notifyJsReady(flag(args, 0));
  });
  exportPromiseMethod("eventsGetListeners", [](const Value&, const runtime::Promise& p) {
    p.resolve(RNRCTEventEmitter::shared().getListenersDictionary());
  });
  exportPromiseMethod("eventsPing", [](const Value& args, const runtime::Promise& p) {
    const Value& body = argument(args, 1);
    std::optional<Value> sent;
    // Only an object is forwarded as the body. Example: ("ping",{"a":1}) sends and resolves
    // {"a":1}, while ("ping",5) sends without a body and resolves null.
    if (body.is_object()) sent = body;
    RNRCTEventEmitter::shared().sendEventWithNameBody(text(args, 0), sent);
    p.resolve(sent ? *sent : Value());
  });
  exportMethod("eventsAddListener", [](const Value& args, const std::vector<runtime::Callback>&) {
    RNRCTEventEmitter::shared().addListener(text(args, 0));
  });
  exportMethod("eventsRemoveListener", [](const Value& args, const std::vector<runtime::Callback>&) {
    RNRCTEventEmitter::shared().removeListenersAll(text(args, 0), flag(args, 1));
  });
  // This and removeListeners accept calls and ignore them; listeners are tracked through
  // eventsAddListener and eventsRemoveListener instead.
  exportMethod("addListener", [](const Value&, const std::vector<runtime::Callback>&) {});
  exportMethod("removeListeners", [](const Value&, const std::vector<runtime::Callback>&) {});
}

runtime::Value RNAppModule::constantsToExport() {
  // The raw ads JSON, plus four fixed precision numbers from 0 to 3.
  return Value{{"ADMOB_RAW_JSON", RNJSON::getRawJSON()},
               {"REVENUE_PRECISION_UNKNOWN", 0},
               {"REVENUE_PRECISION_ESTIMATED", 1},
               {"REVENUE_PRECISION_PUBLISHER_PROVIDED", 2},
               {"REVENUE_PRECISION_PRECISE", 3}};
}

void RNAppModule::initialize() { RNRCTEventEmitter::shared().setBridge(bridge()); }

void RNAppModule::invalidate() { RNRCTEventEmitter::shared().invalidate(); }
