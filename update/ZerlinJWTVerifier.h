#pragma once
// Verifies a compact JSON Web Token signed with RS256 and yields its claims.
// The algorithm is pinned: only a header with "alg" "RS256", an RSA public key
// and a signature of exactly the key's size are accepted; the signature covers
// the received "header.payload" bytes. "exp" and "nbf" are checked against the
// wall clock.
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/NSError.h"
#include "platform/foundation/Value.h"

inline constexpr const char* ZerlinJWTErrorDomain = "ZerlinJWTError";

class ZerlinJWTVerifier {
 public:
  enum ErrorCode : long long {
    InvalidKey = 1,          // the key body is not an RSA public key
    MalformedToken = 2,      // not three base64url parts, or header/payload not JSON objects
    UnsupportedAlgorithm = 3,
    InvalidSignature = 4,
    InvalidTimeClaim = 5,    // "exp" or "nbf" not a number, or not holding now
  };
  // How far "exp" and "nbf" may be off the wall clock.
  static constexpr long long kTimeLeewaySeconds = 60;

  // keyBody: the base64 text of a PEM public key without its marker lines
  // (SubjectPublicKeyInfo, or a PKCS#1 RSA public key).
  static std::optional<foundation::Value> verifyAndDecode(std::string_view token, std::string_view keyBody,
                                                          foundation::ErrorOut error);

  // Strict decoders: no white space, no stray characters, no bits past the end.
  static std::optional<std::string> decodeBase64URL(std::string_view text);  // no padding
  static std::optional<std::string> decodeBase64(std::string_view text);     // padding required
};
