/*
 * Encodes bytes as padded standard Base64, decodes such text strictly, and splits "data:" URIs
 * into a media type and bytes. decodeDataURI checks the scheme without regard to case and parses
 * the header between "data:" and the first comma. It then passes a base64 payload to
 * base64DecodedData or percent-decodes a plain one. Along the way it checks the cap on text
 * length, then the predicted size, then the decoded size.
 */
#include "platform/foundation/NSDataBase64.h"

#include <array>

#include "platform/foundation/NSURL.h"

namespace foundation {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: every byte maps to -1 except the 64 alphabet characters, which map to
// their index, so '=' and white space count as invalid.
constexpr std::array<int, 256> decodingTable() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecoding = decodingTable();

// Only the text is lowered, so the prefix must be given in lower case; "DATA:x" matches "data:".
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

std::string base64EncodedString(const NSData& data) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Takes only whole groups of three; a tail of one or two bytes is left for the padded cases
  // below.
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "=="; two give three and "=". "Ma" yields v = 0x4D6100,
  // indexes 19, 22, 4: "TWE=".
  if (i + 1 == data.size()) {
    const unsigned v = unsigned(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<NSData> base64DecodedData(const std::string& text) {
  // An empty text passes this check and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  NSData out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' is padding only in the last group and only in its third or fourth place; anywhere else
      // it fails the table lookup below.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding) return std::nullopt;  // data after padding
      v[k] = kDecoding[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    // Padding drops trailing bytes: "TWE=" has one '=' and gives two bytes, "TQ==" has two and
    // gives one.
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

std::optional<NSDataURI> decodeDataURI(const std::string& text, std::size_t maxBytes) {
  if (!startsWithNoCase(text, "data:")) return std::nullopt;
  // No encoding takes more than 3 characters a byte: a longer text cannot fit the cap.
  if (text.size() > maxBytes * 3 + 1024) return std::nullopt;
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::string header = text.substr(5, comma - 5);
  const std::string payload = text.substr(comma + 1);
  NSDataURI result;
  bool base64 = false;
  std::size_t start = 0;
  // Splits the header at ';': the first piece is the media type, and "base64" counts only as the
  // last piece. "image/png;base64" gives type "image/png" with base64; an empty header gives an
  // empty type.
  for (std::size_t part = 0; start <= header.size(); ++part) {
    const auto end = std::min(header.find(';', start), header.size());
    const std::string piece = header.substr(start, end - start);
    if (part == 0)
      result.mediaType = piece;
    else if (piece == "base64" && end == header.size())
      base64 = true;
    start = end + 1;
  }
  if (base64) {
    // Four characters decode to at most three bytes, and padding removes at most two, so oversize
    // payloads are rejected before decoding: with maxBytes 3, eight characters predict 6 > 5.
    if (payload.size() / 4 * 3 > maxBytes + 2) return std::nullopt;
    auto data = base64DecodedData(payload);
    if (!data || data->size() > maxBytes) return std::nullopt;
    result.data = std::move(*data);
  } else {
    const std::string decoded = NSURL::percentDecode(payload);
    if (decoded.size() > maxBytes) return std::nullopt;
    result.data.assign(decoded.begin(), decoded.end());
  }
  return result;
}

}  // namespace foundation
