/*
 * Decodes the base64 text that the program keeps for store and user-defaults names, and hands out
 * each name as a string built on its first use. decodeBase64 checks the text four characters at a
 * time against a lookup table built at compile time. Each name accessor keeps its result in a
 * function-local static, so each name is decoded once and later calls return the same reference.
 */
#include "update/ZerlinStoredNames.h"

#include <array>

namespace {

// Every byte outside the 64-character alphabet maps to -1, which decodeBase64 treats as malformed;
// '=' is handled before the table is consulted.
constexpr std::array<signed char, 256> makeDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

// The constants below are fixed and well formed; a broken one would show as an empty name.
std::string decoded(std::string_view text) { return ZerlinStoredNames::decodeBase64(text).value_or(""); }

}  // namespace

std::optional<std::string> ZerlinStoredNames::decodeBase64(std::string_view text) {
  // Only whole four-character groups are accepted: empty text gives an empty string, and five
  // characters give nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      unsigned char c = static_cast<unsigned char>(text[i + j]);
      if (c == '=') {
        // Padding only at the end of the last group, and at most two.
        if (!last || j < 2) return std::nullopt;
        ++padding;
        values[j] = 0;
        continue;
      }
      // A character after padding, as in the group "AB=C", is refused, as is any byte the table
      // marks -1.
      if (padding > 0 || kDecodeTable[c] < 0) return std::nullopt;
      values[j] = kDecodeTable[c];
    }
    // Four 6-bit values pack into 24 bits: values 1, 2, 3 and 4 give 0x0420C4, which yields the
    // bytes 0x04, 0x20 and 0xC4.
    unsigned triple = (unsigned(values[0]) << 18) | (unsigned(values[1]) << 12) | (unsigned(values[2]) << 6) |
                      unsigned(values[3]);
    out.push_back(static_cast<char>((triple >> 16) & 0xff));
    // One '=' drops the group's last byte and two drop its last two, so a padded final group gives
    // two bytes or one.
    if (padding < 2) out.push_back(static_cast<char>((triple >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(triple & 0xff));
  }
  return out;
}

// The static is set on the first call only and lives until the program ends, so the returned
// reference stays valid.
const std::string& ZerlinStoredNames::rootFolderName() {
  static const std::string name = decoded("WmVybGlu");
  return name;
}

const std::string& ZerlinStoredNames::statusFileName() {
  static const std::string name = decoded("emVybGluLmpzb24=");
  return name;
}

const std::string& ZerlinStoredNames::diffManifestFileName() {
  static const std::string name = decoded("aG90emVybGluLmpzb24=");
  return name;
}

const std::string& ZerlinStoredNames::signatureFileName() {
  static const std::string name = decoded("LnplcmxpbnJlbGVhc2U=");
  return name;
}

const std::string& ZerlinStoredNames::binaryHashKey() {
  static const std::string name = decoded("WmVybGluQmluYXJ5SGFzaA==");
  return name;
}

const std::string& ZerlinStoredNames::retryDeploymentReportKey() {
  static const std::string name = decoded("WkVSTElOX1JFVFJZX0RFUExPWU1FTlRfUkVQT1JU");
  return name;
}

const std::string& ZerlinStoredNames::lastDeploymentReportKey() {
  static const std::string name = decoded("WkVSTElOX0xBU1RfREVQTE9ZTUVOVF9SRVBPUlQ=");
  return name;
}
