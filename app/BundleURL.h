#pragma once
// The bundle the runtime loads: the update module's selection.
#include <optional>

#include "platform/foundation/NSURL.h"

std::optional<foundation::NSURL> quorviBundleURL();
