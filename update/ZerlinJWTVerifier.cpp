/*
 * Checks an RS256 JSON Web Token against an RSA public key given as base64 DER, and returns the
 * token's claims object. The key is decoded and parsed first. The token must then split into
 * exactly three dot-separated parts, each strictly base64url-decoded, and its header must be a
 * JSON object naming RS256 with no critical extensions. The signature length must equal the key
 * size before OpenSSL verifies it over the header and payload text. Only after the signature
 * passes is the payload parsed and its exp and nbf claims checked against the wall clock; each
 * failure sets a ZerlinJWTErrorDomain error with its own code and returns nullopt.
 */
#include "update/ZerlinJWTVerifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <memory>

#include "platform/dispatch/Clock.h"

using foundation::NSError;
using foundation::Value;

namespace {

using Table = std::array<signed char, 256>;

// Maps each byte to its 6-bit value in the given 64-character alphabet and every other byte, '='
// included, to -1; built at compile time.
constexpr Table makeTable(const char* alphabet) {
  Table table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return table;
}
constexpr Table kStandard = makeTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr Table kURL = makeTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

// Unpadded text; the unused low bits of the last character must be zero, so
// each byte string has exactly one spelling.
std::optional<std::string> decodeUnpadded(std::string_view text, const Table& table) {
  // A single leftover character carries only 6 bits, less than one byte, so no valid encoding has
  // that length; leftovers of 2 and 3 characters give 1 and 2 bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    int value = table[c];
    // Any byte outside the alphabet, such as padding or whitespace, rejects the whole text.
    if (value < 0) return std::nullopt;
    // Unsigned shifting drops only high bits that were already emitted, so long inputs decode
    // correctly.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // Example: "QQ" gives 12 bits; the first 8 become 0x41 and the last 4 are zero, so it is
  // accepted, while "QR" leaves 0001 and is rejected.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

NSError jwtError(ZerlinJWTVerifier::ErrorCode code, const std::string& message) {
  return NSError::make(ZerlinJWTErrorDomain, code, message);
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Tries a SubjectPublicKeyInfo DER first, then a bare PKCS#1 RSAPublicKey; either parse must
// consume every byte, so trailing data rejects the key.
PkeyPtr rsaPublicKeyFromDER(const std::string& der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = begin;
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key || p != begin + der.size()) {
    // The first attempt advanced p, so it is rewound before the second parse.
    p = begin;
    key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
    if (!key || p != begin + der.size()) return nullptr;
  }
  // Plain RSA only: RS256 is PKCS#1 v1.5 over SHA-256.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

std::optional<Value> parseObject(const std::string& text) {
  // Bad JSON yields a discarded value instead of an exception; arrays, strings and numbers are
  // refused too.
  Value value = Value::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// "exp" and "nbf", when present, are numbers of seconds since 1970 that hold
// now, give or take the leeway for a device clock that is a little off.
std::optional<NSError> timeClaimsError(const Value& claims) {
  double now = std::chrono::duration<double>(dispatch::Clock::wall().time_since_epoch()).count();
  double leeway = static_cast<double>(ZerlinJWTVerifier::kTimeLeewaySeconds);
  for (const char* name : {"exp", "nbf"}) {
    auto claim = claims.find(name);
    if (claim == claims.end()) continue;
    // A claim that is present but not a number, even a numeric string, is refused rather than
    // ignored.
    if (!claim->is_number())
      return jwtError(ZerlinJWTVerifier::InvalidTimeClaim, std::string("The token's \"") + name + "\" claim is not a number");
    double value = claim->get<double>();
    // Example with a leeway of L: exp equal to now - L counts as expired, while nbf equal to now +
    // L is still accepted.
    if (std::string_view(name) == "exp" && value <= now - leeway)
      return jwtError(ZerlinJWTVerifier::InvalidTimeClaim, "The token has expired");
    if (std::string_view(name) == "nbf" && value > now + leeway)
      return jwtError(ZerlinJWTVerifier::InvalidTimeClaim, "The token is not valid yet");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ZerlinJWTVerifier::decodeBase64URL(std::string_view text) {
  return decodeUnpadded(text, kURL);
}

std::optional<std::string> ZerlinJWTVerifier::decodeBase64(std::string_view text) {
  // Padded standard base64 only: the length must be a multiple of four, and at most two trailing
  // '=' are stripped before strict decoding.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decodeUnpadded(text.substr(0, text.size() - padding), kStandard);
}

std::optional<Value> ZerlinJWTVerifier::verifyAndDecode(std::string_view token, std::string_view keyBody,
                                                        foundation::ErrorOut error) {
  // OpenSSL's per-thread error queue is left empty whatever the outcome.
  struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
  } clearErrors;
  // The key is checked before the token, so a bad key reports InvalidKey whatever the token holds.
  auto der = decodeBase64(keyBody);
  // A bad base64 body and unparsable DER report the same InvalidKey error.
  PkeyPtr key = der ? rsaPublicKeyFromDER(*der) : nullptr;
  if (!key) {
    setError(error, jwtError(InvalidKey, "The public key is not an RSA public key"));
    return std::nullopt;
  }

  size_t firstDot = token.find('.');
  size_t secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
  // Exactly two dots are required, so "a.b" and "a.b.c.d" are malformed. Empty parts such as
  // "a..c" pass this check and fail later, since an empty payload is not a JSON object.
  if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos) {
    setError(error, jwtError(MalformedToken, "The token is not made of three parts"));
    return std::nullopt;
  }
  std::string_view headerPart = token.substr(0, firstDot);
  std::string_view payloadPart = token.substr(firstDot + 1, secondDot - firstDot - 1);
  std::string_view signaturePart = token.substr(secondDot + 1);

  auto headerText = decodeBase64URL(headerPart);
  auto payloadText = decodeBase64URL(payloadPart);
  auto signature = decodeBase64URL(signaturePart);
  if (!headerText || !payloadText || !signature) {
    setError(error, jwtError(MalformedToken, "The token is not valid base64url"));
    return std::nullopt;
  }
  auto header = parseObject(*headerText);
  if (!header) {
    setError(error, jwtError(MalformedToken, "The token header is not a JSON object"));
    return std::nullopt;
  }
  auto alg = header->find("alg");
  // Only the exact string RS256 is taken; any other value, a non-string or a missing alg is
  // refused before any signature work.
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "RS256") {
    setError(error, jwtError(UnsupportedAlgorithm, "The token algorithm is not RS256"));
    return std::nullopt;
  }
  // Extensions that must be understood are not supported.
  if (header->contains("crit")) {
    setError(error, jwtError(UnsupportedAlgorithm, "The token names critical extensions"));
    return std::nullopt;
  }
  // An RSA signature is exactly as long as the modulus in bytes, e.g. 256 for a 2048-bit key,
  // which is what EVP_PKEY_get_size gives here.
  if (signature->size() != static_cast<size_t>(EVP_PKEY_get_size(key.get()))) {
    setError(error, jwtError(InvalidSignature, "The token signature does not match the key size"));
    return std::nullopt;
  }

  // The signed input is the encoded header, dot and encoded payload exactly as they appear in the
  // token, not the decoded bytes.
  std::string_view signedPart = token.substr(0, secondDot);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // With no padding set, RSA verification uses PKCS#1 v1.5 over SHA-256; any result other than 1,
  // errors included, counts as not verified.
  bool verified = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                                   signature->size(), reinterpret_cast<const unsigned char*>(signedPart.data()),
                                   signedPart.size()) == 1;
  if (!verified) {
    setError(error, jwtError(InvalidSignature, "The token signature is not valid"));
    return std::nullopt;
  }

  // Parsed only after the signature passes, so unsigned content is never interpreted.
  auto claims = parseObject(*payloadText);
  if (!claims) {
    setError(error, jwtError(MalformedToken, "The token payload is not a JSON object"));
    return std::nullopt;
  }
  // Absent exp and nbf claims impose no limit.
  if (auto refused = timeClaimsError(*claims)) {
    setError(error, *refused);
    return std::nullopt;
  }
  // All claims are returned, not only the time claims; any other checks are up to the caller.
  return claims;
}
