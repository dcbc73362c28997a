// The RS256 token verifier and the package signature check.
#include <filesystem>

#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinJWTVerifier.h"
#include "update/ZerlinUpdateUtils.h"
#include "update/tests/ZerlinTestSupport.h"
#include "update/tests/ZerlinUpdateFixtures.h"

namespace {

using foundation::NSError;
using foundation::Value;
using namespace zerlin_fixtures;

// Turns a PEM key into the form verifyAndDecode takes, via getKeyValueFromPublicKeyString. Every
// verifier call in this file passes its key through here, except the deliberately bad keys in
// KeyMustBeAnRSAPublicKey.
std::string keyBody(const std::string& pem) { return ZerlinUpdateUtils::getKeyValueFromPublicKeyString(pem); }

class ZerlinJWTVerifierTest : public quorvi_testing::TestEnvironment {};

// The test passes only if all three key texts yield the same claims, so key extraction must not
// depend on which PEM form is given or on CRLF line ends.
TEST_F(ZerlinJWTVerifierTest, ValidTokenYieldsItsClaims) {
  const std::string claims = R"({"contentHash":"abc","n":1})";
  std::string token = signedToken(trustedKey(), claims);
  // Both PEM forms of the key, with CRLF line ends too.
  std::string crlf;
  // Copies the first PEM text, replacing each LF with CR LF and keeping every other character as
  // it is.
  for (char c : trustedKey().publicKeyPEM) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& pem : {trustedKey().publicKeyPEM, trustedKey().rsaPublicKeyPEM, crlf}) {
    std::optional<NSError> error;
    auto decoded = ZerlinJWTVerifier::verifyAndDecode(token, keyBody(pem), &error);
    // The error's description is appended so that a failing case shows why the verifier refused.
    ASSERT_TRUE(decoded) << pem << (error ? error->localizedDescription() : "");
    EXPECT_EQ(*decoded, Value::parse(claims));
  }
}

// Each bad token is paired with the error code it must produce against the trusted key. Signature
// faults give InvalidSignature, header faults give UnsupportedAlgorithm, and faults in shape or
// encoding give MalformedToken.
TEST_F(ZerlinJWTVerifierTest, EverythingButAnRS256SignatureOfTheTrustedKeyFails) {
  const std::string payload = R"({"contentHash":"abc"})";
  const std::string rs256 = R"({"alg":"RS256","typ":"JWT"})";
  // input is the signed "header.payload" text. goodSignature holds the raw signature bytes, which
  // are base64url-encoded only when a token is joined.
  const std::string input = base64url(rs256) + "." + base64url(payload);
  const std::string goodSignature = rs256Signature(trustedKey(), input);
  const std::string good = input + "." + base64url(goodSignature);
  const std::string publicPEM = trustedKey().publicKeyPEM;

  // Re-signs each header with the trusted key, so a refusal can come only from the header's
  // content and never from a bad signature.
  auto withHeader = [&](const std::string& header) {
    std::string in = base64url(header) + "." + base64url(payload);
    return in + "." + base64url(rs256Signature(trustedKey(), in));
  };
  // Keeps the original header and signature but swaps the payload, so only the signature check can
  // catch it.
  std::string tamperedPayload = base64url(rs256) + "." + base64url(R"({"contentHash":"abd"})") + "." +
                                base64url(goodSignature);
  // The HS256 cases sign with HMAC keyed on the public key text or on its extracted body. They
  // must fail as UnsupportedAlgorithm, not as a signature error.
  std::string hsInput = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload);

  struct Case {
    const char* what;
    std::string token;
    long long code;
  };
  // The crit case shows that even a correctly signed RS256 header is refused when it lists
  // critical extensions. Padding, '+', and leading white space must each count as malformed, not
  // be stripped or tolerated.
  const std::vector<Case> cases = {
      {"signed by another key", signedToken(otherKey(), payload), ZerlinJWTVerifier::InvalidSignature},
      {"payload changed after signing", tamperedPayload, ZerlinJWTVerifier::InvalidSignature},
      {"alg none without signature", base64url(R"({"alg":"none"})") + "." + base64url(payload) + ".",
       ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"alg none with the RS256 signature", base64url(R"({"alg":"none"})") + "." + base64url(payload) + "." +
                                                base64url(goodSignature),
       ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"HS256 keyed with the public key", hsInput + "." + base64url(hmacSHA256(publicPEM, hsInput)),
       ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"HS256 keyed with the key body", hsInput + "." + base64url(hmacSHA256(keyBody(publicPEM), hsInput)),
       ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"RS512 header", withHeader(R"({"alg":"RS512"})"), ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"PS256 header", withHeader(R"({"alg":"PS256"})"), ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"alg in another case", withHeader(R"({"alg":"rs256"})"), ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"no alg", withHeader(R"({"typ":"JWT"})"), ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"alg not a string", withHeader(R"({"alg":["RS256"]})"), ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"critical extension", withHeader(R"({"alg":"RS256","crit":["exp"],"exp":1})"),
       ZerlinJWTVerifier::UnsupportedAlgorithm},
      {"signature one byte short", input + "." + base64url(goodSignature.substr(1)),
       ZerlinJWTVerifier::InvalidSignature},
      {"signature one byte long", input + "." + base64url(goodSignature + "x"), ZerlinJWTVerifier::InvalidSignature},
      {"two parts", input, ZerlinJWTVerifier::MalformedToken},
      {"four parts", good + ".", ZerlinJWTVerifier::MalformedToken},
      {"empty", "", ZerlinJWTVerifier::MalformedToken},
      {"padding in a part", good + "==", ZerlinJWTVerifier::MalformedToken},
      {"standard alphabet characters", input + "." + base64url(goodSignature).replace(0, 1, "+"),
       ZerlinJWTVerifier::MalformedToken},
      {"white space", " " + good, ZerlinJWTVerifier::MalformedToken},
      {"header not JSON", base64url("{alg:RS256}") + "." + base64url(payload) + ".AAAA",
       ZerlinJWTVerifier::MalformedToken},
      {"header a JSON string", withHeader(R"("RS256")"), ZerlinJWTVerifier::MalformedToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<NSError> error;
    EXPECT_FALSE(ZerlinJWTVerifier::verifyAndDecode(c.token, keyBody(publicPEM), &error));
    // ASSERT rather than EXPECT, because the next lines dereference error. A missing error
    // therefore ends the whole test at the first such case.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, ZerlinJWTErrorDomain);
    EXPECT_EQ(error->code, c.code) << error->localizedDescription();
  }
  // The good token passes with this key, so the cases fail for their own reason.
  EXPECT_TRUE(ZerlinJWTVerifier::verifyAndDecode(good, keyBody(publicPEM), nullptr));
}

class ZerlinJWTTimeClaimsTest : public quorvi_testing::TestEnvironment {};

TEST_F(ZerlinJWTTimeClaimsTest, ExpAndNbfHoldAgainstTheWallClockWithAMinutesLeeway) {
  const long long now = 1800000000;
  executor->setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(now)));
  const std::string hash = R"("contentHash":"abc")";
  // Builds a JSON object that always starts with contentHash and optionally adds the extra members
  // after a comma.
  auto claims = [&](const std::string& extra) { return "{" + hash + (extra.empty() ? "" : "," + extra) + "}"; };
  // Renders "name":when with when as a plain integer.
  auto at = [](const char* name, long long when) { return "\"" + std::string(name) + "\":" + std::to_string(when); };
  struct Case {
    const char* what;
    std::string claims;
    bool valid;
  };
  // exp or nbf given as a string, null, or boolean must be rejected as InvalidTimeClaim rather
  // than treated as absent.
  const std::vector<Case> cases = {
      {"no time claims", claims(""), true},
      {"exp a minute from now", claims(at("exp", now + 60)), true},
      {"exp just passed, inside the leeway", claims(at("exp", now - 59)), true},
      {"exp past by the leeway", claims(at("exp", now - 60)), false},
      {"exp an hour ago", claims(at("exp", now - 3600)), false},
      {"exp with a fraction inside the leeway", claims(R"("exp":)" + std::to_string(now - 60) + ".5"), true},
      {"nbf now", claims(at("nbf", now)), true},
      {"nbf ahead by the leeway", claims(at("nbf", now + 60)), true},
      {"nbf ahead beyond the leeway", claims(at("nbf", now + 61)), false},
      {"both holding", claims(at("nbf", now - 10) + "," + at("exp", now + 10)), true},
      {"nbf holding, exp passed", claims(at("nbf", now - 7200) + "," + at("exp", now - 3600)), false},
      {"exp a string", claims(R"("exp":")" + std::to_string(now + 3600) + "\""), false},
      {"nbf a string", claims(R"("nbf":"0")"), false},
      {"exp null", claims(R"("exp":null)"), false},
      {"exp a boolean", claims(R"("exp":true)"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<NSError> error;
    // Each token is freshly signed with the trusted key, so only its time claims decide the
    // outcome.
    auto decoded = ZerlinJWTVerifier::verifyAndDecode(signedToken(trustedKey(), c.claims),
                                                      keyBody(trustedKey().publicKeyPEM), &error);
    EXPECT_EQ(decoded.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(decoded, Value::parse(c.claims));
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain, ZerlinJWTErrorDomain);
      EXPECT_EQ(error->code, ZerlinJWTVerifier::InvalidTimeClaim);
    }
  }
}

// The signature is valid, yet a payload that is an array, non-JSON text, or a JSON string must
// still give MalformedToken.
TEST_F(ZerlinJWTVerifierTest, PayloadMustBeAJSONObjectEvenWhenSigned) {
  for (const std::string& payload : {std::string("[1,2]"), std::string("not json"), std::string("\"s\"")}) {
    std::optional<NSError> error;
    EXPECT_FALSE(ZerlinJWTVerifier::verifyAndDecode(signedToken(trustedKey(), payload),
                                                    keyBody(trustedKey().publicKeyPEM), &error));
    ASSERT_TRUE(error.has_value()) << payload;
    EXPECT_EQ(error->code, ZerlinJWTVerifier::MalformedToken);
  }
}

TEST_F(ZerlinJWTVerifierTest, KeyMustBeAnRSAPublicKey) {
  std::string token = signedToken(trustedKey(), R"({"contentHash":"abc"})");
  // An EC key body, an empty key, non-base64 text, a short base64 text, and the RSA body with its
  // first four characters cut must each give InvalidKey.
  const std::string cases[] = {keyBody(ecPublicKeyPEM()), "", "not base64!", "QUJD", keyBody(trustedKey().publicKeyPEM).substr(4)};
  for (const std::string& key : cases) {
    std::optional<NSError> error;
    EXPECT_FALSE(ZerlinJWTVerifier::verifyAndDecode(token, key, &error)) << key;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, ZerlinJWTVerifier::InvalidKey);
  }
}

// decodeBase64URL takes no padding and no '+' or '/'. It refuses non-zero leftover bits and a lone
// character, which cannot complete a byte. decodeBase64 requires padding and refuses '=' anywhere
// but the end.
TEST_F(ZerlinJWTVerifierTest, Base64DecodersAreStrict) {
  EXPECT_EQ(ZerlinJWTVerifier::decodeBase64URL("-_8"), std::string("\xfb\xff", 2));
  EXPECT_EQ(ZerlinJWTVerifier::decodeBase64("+/8="), std::string("\xfb\xff", 2));
  EXPECT_FALSE(ZerlinJWTVerifier::decodeBase64URL("-_9"));  // bits past the end
  EXPECT_FALSE(ZerlinJWTVerifier::decodeBase64URL("A"));
  EXPECT_FALSE(ZerlinJWTVerifier::decodeBase64URL("+/8"));
  EXPECT_FALSE(ZerlinJWTVerifier::decodeBase64("+/8"));  // padding is required
  EXPECT_FALSE(ZerlinJWTVerifier::decodeBase64("+/=8"));
}

class ZerlinSignatureCheckTest : public zerlin_testing::ZerlinTest {
 protected:
  // Always writes to the same "pkg" folder, so each later call overwrites the signature file of
  // the folder returned by the first call.
  std::string writeSignature(const std::string& token) {
    std::string folder = work.file("pkg");
    writeTree(folder, {{"Zerlin/main.jsbundle", "run();"}, {"Zerlin/.zerlinrelease", token}});
    return folder;
  }
  // Temporary directory that holds the package folders written by writeSignature.
  quorvi_testing::TempDir work;
};

TEST_F(ZerlinSignatureCheckTest, SignatureFileIsFoundAndChecked) {
  const std::string hash = zerlin_testing::hashOf('a');
  // The token is stored with a trailing newline, and verification must still succeed.
  std::string folder = writeSignature(signedToken(trustedKey(), R"({"contentHash":")" + hash + R"("})") + "\n");
  EXPECT_EQ(ZerlinUpdateUtils::getSignatureFilePath(folder), folder + "/Zerlin/.zerlinrelease");

  std::optional<NSError> error;
  // Passes the full PEM rather than keyBody, so verifyUpdateSignatureFor must extract the key body
  // itself.
  EXPECT_TRUE(ZerlinUpdateUtils::verifyUpdateSignatureFor(folder, hash, trustedKey().publicKeyPEM, &error));
  EXPECT_FALSE(error);
  EXPECT_TRUE(logs->contains("Verifying signature for folder path: " + folder));
  EXPECT_TRUE(logs->contains("JWT signature verification succeeded, payload content:  "));

  // A valid token for other contents fails without an error.
  EXPECT_FALSE(ZerlinUpdateUtils::verifyUpdateSignatureFor(folder, zerlin_testing::hashOf('b'),
                                                           trustedKey().publicKeyPEM, &error));
  // A valid token whose contentHash does not match gives false with error left empty. Callers can
  // tell a mismatch from a verifier refusal only by whether error is set.
  EXPECT_FALSE(error);
}

// Failures differ in their error. A wrong key or an expired token sets a JWT-domain error, a token
// without contentHash sets none, and a missing file sets a Zerlin error. Each failure still logs
// its own reason.
TEST_F(ZerlinSignatureCheckTest, FailuresAreLoggedWithTheirReason) {
  const std::string hash = zerlin_testing::hashOf('a');
  std::string folder = writeSignature(signedToken(otherKey(), R"({"contentHash":")" + hash + R"("})"));
  std::optional<NSError> error;
  EXPECT_FALSE(ZerlinUpdateUtils::verifyUpdateSignatureFor(folder, hash, trustedKey().publicKeyPEM, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, ZerlinJWTErrorDomain);
  EXPECT_TRUE(logs->contains("The update could not be verified because it was not signed by a trusted party."));

  // An expired token is the verifier's error too: refused as untrusted.
  executor->setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
  // exp lies 3600 seconds before the wall time set above, well past the 60-second leeway.
  writeSignature(signedToken(trustedKey(), R"({"contentHash":")" + hash + R"(","exp":1799996400})"));
  logs->clear();
  error.reset();
  EXPECT_FALSE(ZerlinUpdateUtils::verifyUpdateSignatureFor(folder, hash, trustedKey().publicKeyPEM, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, ZerlinJWTErrorDomain);
  // The expiry is reported in the verifier's domain and is not a Zerlin error, so it is logged as
  // an untrusted signer.
  EXPECT_FALSE(ZerlinErrorUtils::isZerlinError(error));
  EXPECT_TRUE(logs->contains("The update could not be verified because it was not signed by a trusted party."));

  writeSignature(signedToken(trustedKey(), R"({"other":1})"));
  error.reset();
  EXPECT_FALSE(ZerlinUpdateUtils::verifyUpdateSignatureFor(folder, hash, trustedKey().publicKeyPEM, &error));
  // error was reset just above, so its absence shows that a payload without contentHash sets no
  // error.
  EXPECT_FALSE(error);
  EXPECT_TRUE(logs->contains("The update could not be verified because the signature did not specify a content hash."));

  std::filesystem::remove(folder + "/Zerlin/.zerlinrelease");
  // error is still empty from the previous check, so the ASSERT below proves the missing file sets
  // it.
  EXPECT_FALSE(ZerlinUpdateUtils::verifyUpdateSignatureFor(folder, hash, trustedKey().publicKeyPEM, &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
  EXPECT_EQ(error->localizedDescription(), "Cannot find signature at " + folder + "/Zerlin/.zerlinrelease");
  EXPECT_TRUE(logs->contains("The update could not be verified because no signature was found."));
}

}  // namespace
