/*
 * Answers whether font families are installed and have bold faces, from a list read once from
 * pango's default font map, and builds fonts and descriptors from it, falling back to the system
 * family and a default size.
 */
#include "platform/uikit/UIFont.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <map>
#include <mutex>

namespace uikit {
namespace {

struct FamilyFaces {
  // Set when any face of the family weighs at least PANGO_WEIGHT_BOLD.
  bool bold = false;
};

// Installed families by exact name, read once.
const std::map<std::string, FamilyFaces>& installedFamilies() {
  static std::once_flag once;
  static std::map<std::string, FamilyFaces> families;
  // call_once makes the first caller build the list while concurrent callers wait, and every later
  // call reuses it, so fonts installed after that first call are never seen.
  std::call_once(once, [] {
    PangoFontFamily** list = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &list, &count);
    for (int i = 0; i < count; ++i) {
      FamilyFaces faces;
      PangoFontFace** faceList = nullptr;
      int faceCount = 0;
      pango_font_family_list_faces(list[i], &faceList, &faceCount);
      for (int f = 0; f < faceCount; ++f) {
        PangoFontDescription* d = pango_font_face_describe(faceList[f]);
        if (pango_font_description_get_weight(d) >= PANGO_WEIGHT_BOLD) faces.bold = true;
        pango_font_description_free(d);
      }
      g_free(faceList);
      // Keyed by the exact family name, so a lookup with another spelling or case finds nothing.
      families[pango_font_family_get_name(list[i])] = faces;
    }
    g_free(list);
  });
  return families;
}

// E.g. 0, -4, NaN or infinity all become kUIFontDefaultPointSize, while 14 stays 14.
CGFloat validSize(CGFloat size) { return size > 0 && std::isfinite(size) ? size : kUIFontDefaultPointSize; }

}  // namespace

std::optional<UIFontDescriptor> UIFontDescriptor::fontDescriptorWithSymbolicTraits(unsigned traits) const {
  const bool bold = (traits & UIFontDescriptorTraitBold) != 0;
  // An empty family is checked as the system family, but the result keeps it empty so that the
  // UIFont constructor still fills it in. Traits other than bold are ignored, and without the bold
  // bit the result is not bold.
  const std::string family = family_.empty() ? kUIFontSystemFamily : family_;
  if (bold && !UIFont::familyHasBoldFace(family)) return std::nullopt;
  return UIFontDescriptor(family_, bold);
}

UIFont::UIFont(UIFontDescriptor descriptor, CGFloat size) : descriptor_(std::move(descriptor)), size_(validSize(size)) {
  if (descriptor_.family().empty()) descriptor_ = UIFontDescriptor(kUIFontSystemFamily, descriptor_.isBold());
}

bool UIFont::familyIsInstalled(const std::string& family) { return installedFamilies().count(family) > 0; }

bool UIFont::familyHasBoldFace(const std::string& family) {
  auto& families = installedFamilies();
  auto it = families.find(family);
  return it != families.end() && it->second.bold;
}

std::shared_ptr<UIFont> UIFont::fontWithNameSize(const std::string& name, CGFloat size) {
  if (!familyIsInstalled(name)) return nullptr;
  return std::make_shared<UIFont>(UIFontDescriptor(name, false), size);
}

std::shared_ptr<UIFont> UIFont::fontWithDescriptorSize(const UIFontDescriptor& descriptor, CGFloat size) {
  return std::make_shared<UIFont>(descriptor, size);
}

std::shared_ptr<UIFont> UIFont::systemFontOfSize(CGFloat size) {
  return std::make_shared<UIFont>(UIFontDescriptor(), size);
}

std::shared_ptr<UIFont> UIFont::boldSystemFontOfSize(CGFloat size) {
  return std::make_shared<UIFont>(UIFontDescriptor(kUIFontSystemFamily, familyHasBoldFace(kUIFontSystemFamily)), size);
}

}  // namespace uikit
