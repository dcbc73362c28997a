/*
 * Rejects a promise with text from user info; the attached error's user info is always an object.
 */
#include "ads/RNSharedUtils.h"

void RNSharedUtils::rejectPromiseWithUserInfoUserInfo(const runtime::Promise& reject,
                                                      const foundation::Value& userInfo) {
  auto text = [&](const char* key) {
    if (!userInfo.is_object() || !userInfo.contains(key)) return std::string();
    const auto& value = userInfo[key];
    // Strings pass as is, null becomes empty, others become their JSON text: 7 gives "7".
    return value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : value.dump();
  };
  foundation::NSError error{RNErrorDomain, 666, userInfo.is_object() ? userInfo : foundation::Value::object()};
  reject.reject(text("code"), text("message"), error);
}
