#include "update/ZerlinLog.h"

#include "platform/foundation/NSLog.h"

void ZerlinLog(const std::string& message) { foundation::NSLog("\n[Zerlin] " + message); }
