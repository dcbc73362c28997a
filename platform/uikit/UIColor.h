#pragma once
// An sRGB colour value. Components are kept as given (the platform allows
// extended-range values); drawing limits them to 0..1. A system colour may have
// another value in the dark style: CGColor gives the light one, and
// resolvedColorWithTraitCollection the one for the traits.
#include <array>
#include <optional>

#include "platform/coregraphics/CGColor.h"
#include "platform/uikit/UITraitCollection.h"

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
  // The system's fifth gray.
  static UIColor systemGray5Color() { return UIColor(229, 229, 234, 44, 44, 46); }
  // The system's blue, the default tint colour.
  static UIColor systemBlueColor() { return UIColor(0, 122, 255, 10, 132, 255); }
  // A colour that is `light` in the light (and unspecified) style and `dark` in the dark style.
  static UIColor colorWithLightDark(const UIColor& light, const UIColor& dark);

  // The colour as it shows with these traits: the dark value in the dark style, else the light one.
  UIColor resolvedColorWithTraitCollection(const UITraitCollection& traits) const;

  // Any out-parameter may be null. Every colour here is an RGB colour, so this is always true.
  bool getRedGreenBlueAlpha(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const;

  coregraphics::CGColor CGColor() const { return {red_, green_, blue_, alpha_}; }
  // Makes this the fill colour of the current graphics context (none: nothing happens).
  void setFill() const;

  bool operator==(const UIColor&) const = default;

 private:
  UIColor(CGFloat r, CGFloat g, CGFloat b, CGFloat a) : red_(r), green_(g), blue_(b), alpha_(a) {}
  // A system colour from 8-bit light and dark components, opaque.
  UIColor(int lr, int lg, int lb, int dr, int dg, int db)
      : red_(lr / 255.0), green_(lg / 255.0), blue_(lb / 255.0), alpha_(1),
        dark_(std::array<CGFloat, 4>{dr / 255.0, dg / 255.0, db / 255.0, 1}) {}
  CGFloat red_, green_, blue_, alpha_;
  std::optional<std::array<CGFloat, 4>> dark_;
};

}  // namespace uikit
