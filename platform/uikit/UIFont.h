#pragma once
// Fonts over fontconfig and pango. A family counts as present only when a face of
// exactly that name is installed: what fontconfig would substitute is missing.
// The system font is DejaVu Sans.
#include <memory>
#include <optional>
#include <string>

#include "platform/coregraphics/CGGeometry.h"

namespace uikit {

using coregraphics::CGFloat;

inline constexpr const char* kUIFontSystemFamily = "DejaVu Sans";
// The size a font gets when asked for one that is not positive and finite.
inline constexpr CGFloat kUIFontDefaultPointSize = 12;

enum UIFontDescriptorSymbolicTraits : unsigned { UIFontDescriptorTraitBold = 1u << 1 };

class UIFontDescriptor {
 public:
  // No family: a font made from it is the system font.
  UIFontDescriptor() = default;
  UIFontDescriptor(std::string family, bool bold) : family_(std::move(family)), bold_(bold) {}
  const std::string& family() const { return family_; }
  bool isBold() const { return bold_; }
  // The same family with the traits; nullopt when the family has no such face.
  std::optional<UIFontDescriptor> fontDescriptorWithSymbolicTraits(unsigned traits) const;

 private:
  std::string family_;
  bool bold_ = false;
};

class UIFont {
 public:
  // Null when no family of that name is installed.
  static std::shared_ptr<UIFont> fontWithNameSize(const std::string& name, CGFloat size);
  static std::shared_ptr<UIFont> fontWithDescriptorSize(const UIFontDescriptor& descriptor, CGFloat size);
  static std::shared_ptr<UIFont> systemFontOfSize(CGFloat size);
  static std::shared_ptr<UIFont> boldSystemFontOfSize(CGFloat size);
  static bool familyIsInstalled(const std::string& family);
  static bool familyHasBoldFace(const std::string& family);

  const std::string& familyName() const { return descriptor_.family(); }
  CGFloat pointSize() const { return size_; }
  bool isBold() const { return descriptor_.isBold(); }
  const UIFontDescriptor& fontDescriptor() const { return descriptor_; }

  UIFont(UIFontDescriptor descriptor, CGFloat size);

 private:
  UIFontDescriptor descriptor_;
  CGFloat size_;
};

}  // namespace uikit
