/*
 * Maps widget families to and from their gallery names and their point sizes, all read from one
 * constant table. Each lookup walks the table in order and returns from the first matching row. A
 * family that is not in the table gives an empty name or a {0, 0} size.
 */
#include "platform/widgetkit/Widget.h"

namespace widgetkit {
namespace {
struct FamilyInfo {
  WidgetFamily family;
  const char* name;
  coregraphics::CGSize size;
};
// Each family and each name appears in exactly one row, so the two lookups by name and by family
// are inverses for these four entries.
constexpr FamilyInfo kFamilies[] = {
    {WidgetFamily::accessoryCircular, "accessoryCircular", {76, 76}},
    {WidgetFamily::systemSmall, "systemSmall", {158, 158}},
    {WidgetFamily::systemMedium, "systemMedium", {338, 158}},
    {WidgetFamily::systemLarge, "systemLarge", {338, 354}},
};
}  // namespace

std::optional<WidgetFamily> widgetFamilyNamed(const std::string& name) {
  for (auto& info : kFamilies)
    if (name == info.name) return info.family;
  return std::nullopt;
}

std::string widgetFamilyName(WidgetFamily family) {
  for (auto& info : kFamilies)
    if (info.family == family) return info.name;
  return "";
}

coregraphics::CGSize widgetFamilySize(WidgetFamily family) {
  for (auto& info : kFamilies)
    if (info.family == family) return info.size;
  return {0, 0};
}

}  // namespace widgetkit
