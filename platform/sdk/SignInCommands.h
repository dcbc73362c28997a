#pragma once
// The account sign-in SDK as a script drives it (the simulator's `host.system`
// commands); bad arguments throw std::invalid_argument with a readable message.
//   signInAs({id, email, name?, givenName?, familyName?, photo?})  the user answers the screen on show
//   signInCancel()            the user cancels it
//   signInFail(code)          it fails with the SDK's code (no screen: the next restore, refresh or disconnect)
//   signInScreen()            {"kind", "hint", "scopes"} of the screen on show, or null
//   signInExpireTokens()      the current user's tokens expire now
//   tap(tag)                  the user's finger lifts inside the control of a view tag
#include <map>
#include <string>

#include "platform/sdk/AdCommands.h"

namespace sdk {

std::map<std::string, AdCommand> signInCommands(ViewForTag viewForTag);

}  // namespace sdk
