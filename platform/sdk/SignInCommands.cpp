/*
 * Builds the named script commands that act for the user on the shared account sign-in object,
 * plus a tap command that resolves a view tag through the caller's viewForTag callback. Each
 * command takes the script's argument array and checks it with arg, bad and wholeArgument, which
 * refuse bad input by throwing, before it calls into the sign-in object. The sign-in commands
 * capture a reference to the shared instance, fetched once when the map is built.
 */
#include "platform/sdk/CommandArguments.h"
#include "platform/sdk/SignInCommands.h"

#include <cmath>
#include <stdexcept>

#include "platform/sdk/AccountSignIn.h"
#include "platform/uikit/UIControl.h"

namespace sdk {
namespace {
using foundation::Value;

using command::arg;
using command::bad;
using command::wholeArgument;

// A missing key and an explicit null both give nullopt, and any other value that is not text is
// refused, so a name of 5 throws while a name of null leaves the profile field empty.
std::optional<std::string> optionalText(const Value& o, const char* key) {
  if (!o.contains(key) || o[key].is_null()) return std::nullopt;
  if (!o[key].is_string()) bad(std::string("signInAs: ") + key + " is a text or null");
  return o[key].get<std::string>();
}

}  // namespace

std::map<std::string, AdCommand> signInCommands(ViewForTag viewForTag) {
  auto& signIn = AccountSignIn::sharedInstance();
  return {
      {"signInAs",
       [&signIn](const Value& args) -> Value {
         const Value& o = arg(args, 0);
         if (!o.is_object()) bad("signInAs expects {id, email, name?, givenName?, familyName?, photo?}");
         // Unlike the id, an empty email passes.
         if (!o.contains("id") || !o["id"].is_string() || o["id"].get<std::string>().empty()) bad("signInAs: id is a text that is not empty");
         if (!o.contains("email") || !o["email"].is_string()) bad("signInAs: email is a text");
         SignInIdentity who;
         who.userID = o["id"].get<std::string>();
         who.profile.email = o["email"].get<std::string>();
         who.profile.name = optionalText(o, "name");
         who.profile.givenName = optionalText(o, "givenName");
         who.profile.familyName = optionalText(o, "familyName");
         if (o.contains("photo")) {
           if (!o["photo"].is_boolean()) bad("signInAs: photo is true or false");
           who.profile.hasImage = o["photo"].get<bool>();
         }
         return signIn.userSignsIn(who);
       }},
      {"signInCancel", [&signIn](const Value&) -> Value { return signIn.userCancels(); }},
      {"signInFail",
       [&signIn](const Value& args) -> Value {
         signIn.userFails(wholeArgument<long long>(arg(args, 0), "signInFail", "the SDK's error code", -1000000000, 1000000000));
         return true;
       }},
      {"signInScreen",
       [&signIn](const Value&) -> Value {
         // With nothing on show this answers null rather than refusing, and a missing hint becomes
         // null.
         auto screen = signIn.screen();
         if (!screen) return nullptr;
         return Value{{"kind", screen->kind},
                      {"hint", screen->hint ? Value(*screen->hint) : Value(nullptr)},
                      {"scopes", screen->scopes}};
       }},
      {"signInExpireTokens",
       [&signIn](const Value&) -> Value {
         // Without a signed-in user nothing expires and the command answers false.
         if (!signIn.currentUser()) return false;
         signIn.expireTokens();
         return true;
       }},
      {"tap",
       [viewForTag](const Value& args) -> Value {
         const Value& tag = arg(args, 0);
         int whole = wholeArgument<int>(tag, "tap", "the view tag", 1);
         // A null callback is treated like a tag that has no view.
         auto view = viewForTag ? viewForTag(whole) : nullptr;
         if (!view) bad("tap: no view has the tag " + std::to_string(whole));
         auto control = std::dynamic_pointer_cast<uikit::UIControl>(view);
         if (!control) bad("tap: the view of tag " + std::to_string(whole) + " is not a control");
         return control->userTouchUpInside();
       }},
  };
}

}  // namespace sdk
