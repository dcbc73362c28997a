/*
 * Plain value types for points, sizes and rectangles, plus a six-coefficient affine transform with
 * helpers that build transforms and apply them to points or sizes. A rectangle may carry a
 * negative width or height. Its min/max accessors and standardized() fold the sign in, so callers
 * need not normalise it first. Transforms are composed with CGAffineTransformConcat and then
 * applied to points, which take the translation, or to sizes, which do not.
 */
#pragma once
// Points, sizes, rectangles and affine transforms, in the platform's terms.
#include <algorithm>
#include <cmath>

namespace coregraphics {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0;
  CGFloat y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;

  // Taking the smaller of origin and origin plus width lets a negative width extend to the left:
  // origin.x 10 with width -4 gives minX 6 and maxX 10.
  CGFloat minX() const { return std::min(origin.x, origin.x + size.width); }
  CGFloat minY() const { return std::min(origin.y, origin.y + size.height); }
  CGFloat maxX() const { return std::max(origin.x, origin.x + size.width); }
  CGFloat maxY() const { return std::max(origin.y, origin.y + size.height); }
  CGFloat width() const { return std::fabs(size.width); }
  CGFloat height() const { return std::fabs(size.height); }
  // The same rectangle with a non-negative width and height.
  CGRect standardized() const { return CGRect{{minX(), minY()}, {width(), height()}}; }
  // The comparisons are negated so that a NaN side also counts as empty, as a zero side does.
  bool isEmpty() const { return !(width() > 0) || !(height() > 0); }
  bool operator==(const CGRect&) const = default;
};

inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }
inline CGSize CGSizeMake(CGFloat width, CGFloat height) { return CGSize{width, height}; }
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return CGRect{{x, y}, {width, height}};
}

// Maps (x, y) to (a·x + c·y + tx, b·x + d·y + ty).
struct CGAffineTransform {
  // The defaults form the identity, so a default-constructed transform leaves every point
  // unchanged.
  CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const CGAffineTransform&) const = default;
};

inline constexpr CGAffineTransform CGAffineTransformIdentity{};

inline CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty) {
  return CGAffineTransform{a, b, c, d, tx, ty};
}
inline CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) { return {sx, 0, 0, sy, 0, 0}; }
inline CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) { return {1, 0, 0, 1, tx, ty}; }
// t1 first, then t2.
inline CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1, const CGAffineTransform& t2) {
  // This is the row-vector product t1 × t2. Scale (2, 3) followed by translate (10, 0) gives a=2,
  // d=3, tx = 0·2 + 0·0 + 10 = 10 and ty=0.
  return {t1.a * t2.a + t1.b * t2.c,        t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,        t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}
inline CGPoint CGPointApplyAffineTransform(const CGPoint& p, const CGAffineTransform& t) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
// A size is a vector: the translation does not apply.
inline CGSize CGSizeApplyAffineTransform(const CGSize& s, const CGAffineTransform& t) {
  // With c=1, a width of 100 and a height of 50 give a width of 100 + 50 = 150.
  return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

}  // namespace coregraphics
