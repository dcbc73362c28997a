#pragma once
// Settles a promise as rejected with the "code" and "message" of a user-info
// dictionary and an error (domain "RNErrorDomain", code 666) that carries it.
#include "runtime/Promise.h"

inline constexpr const char* RNErrorDomain = "RNErrorDomain";

class RNSharedUtils {
 public:
  static void rejectPromiseWithUserInfoUserInfo(const runtime::Promise& reject, const foundation::Value& userInfo);
};
