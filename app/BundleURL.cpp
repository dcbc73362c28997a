/*
 * Returns the bundle URL chosen by Zerlin::initSdk, unchanged.
 */
#include "app/BundleURL.h"

#include "update/Zerlin.h"

std::optional<foundation::NSURL> quorviBundleURL() { return Zerlin::initSdk(); }
