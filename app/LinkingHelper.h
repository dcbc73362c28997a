#pragma once
// "LinkingHelper": the bundle reads the URL the application was opened with.
#include "runtime/NativeModule.h"

class LinkingHelper : public runtime::NativeModule {
 public:
  LinkingHelper();
};
