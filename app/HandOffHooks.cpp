/*
 * Keeps one process-wide hooks table; reset overwrites every entry with an empty one.
 */
#include "app/HandOffHooks.h"

HandOffHooks& HandOffHooks::shared() {
  static HandOffHooks hooks;
  return hooks;
}

void HandOffHooks::reset() { shared() = HandOffHooks{}; }
