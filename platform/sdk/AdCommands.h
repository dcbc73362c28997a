#pragma once
// The ads and consent SDKs as a script drives them (the simulator's `host.system`
// commands). Each takes the bundle's arguments as an array; bad arguments throw
// std::invalid_argument with a readable message (the bundle's promise rejects).
//   adNextLoad({fail, code, message, reward, adManager, size, delayMs})  how the next load ends
//   adAdapters([{name, state, description}])   the adapter statuses a start reports
//   adInspectorClose(code?)      closes the ad inspector, with an SDK error code or without
//   adScreen()                   what the SDK shows: {"kind", "adUnitID"?}, or null
//   adTap(tag?) adClose(tag?)    the user, on the ad on screen or the banner of a view tag
//                                (adClose() also closes a banner's screen whose view is gone)
//   adEarnReward()               the user earns the on-screen ad's reward
//   adPaid(value | {value, precision, currency}, tag?)   a revenue report
//   adAppEvent(name, info?, tag?)                        an ad-manager app event
//   consentState({consentStatus, formStatus, privacyOptionsRequirementStatus})
//   consentAnswer("consent" | "decline")                 the user answers the form on screen
//   consentFailNext(operation, message)                  the next such operation fails
//   addWindow({className, level})                        another window of the application
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIView.h"

namespace sdk {

using AdCommand = std::function<foundation::Value(const foundation::Value& args)>;
// The view of the bundle's view tag, or null.
using ViewForTag = std::function<std::shared_ptr<uikit::UIView>(int tag)>;

std::map<std::string, AdCommand> adCommands(ViewForTag viewForTag);
// Forgets the windows that addWindow made.
void resetAdCommandsForNewProcess();

}  // namespace sdk
