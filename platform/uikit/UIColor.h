#pragma once
// An sRGB colour value. Components are kept as given (the platform allows
// extended-range values); drawing limits them to 0..1.
#include "platform/coregraphics/CGColor.h"

namespace uikit {

using coregraphics::CGFloat;

class UIColor {
 public:
  static UIColor colorWithRedGreenBlueAlpha(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    return UIColor(red, green, blue, alpha);
  }
  static UIColor colorWithWhiteAlpha(CGFloat white, CGFloat alpha) { return UIColor(white, white, white, alpha); }
  static UIColor blackColor() { return UIColor(0, 0, 0, 1); }
  static UIColor whiteColor() { return UIColor(1, 1, 1, 1); }
  static UIColor clearColor() { return UIColor(0, 0, 0, 0); }
  // The system's fifth gray, as it shows in the light style.
  static UIColor systemGray5Color() { return UIColor(229 / 255.0, 229 / 255.0, 234 / 255.0, 1); }

  // Any out-parameter may be null. Every colour here is an RGB colour, so this is always true.
  bool getRedGreenBlueAlpha(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const;

  coregraphics::CGColor CGColor() const { return {red_, green_, blue_, alpha_}; }
  // Makes this the fill colour of the current graphics context (none: nothing happens).
  void setFill() const;

  bool operator==(const UIColor&) const = default;

 private:
  UIColor(CGFloat r, CGFloat g, CGFloat b, CGFloat a) : red_(r), green_(g), blue_(b), alpha_(a) {}
  CGFloat red_, green_, blue_, alpha_;
};

}  // namespace uikit
