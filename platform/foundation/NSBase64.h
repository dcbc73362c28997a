#pragma once
// Standard base64 (RFC 4648 alphabet with "=" padding), decoded strictly: no
// white space, no other characters, the length a multiple of four, padding only
// at the end and unused bits zero. nullopt on any fault.
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

std::optional<std::string> base64DecodedString(std::string_view text);
std::string base64EncodedString(std::string_view bytes);

}  // namespace foundation
