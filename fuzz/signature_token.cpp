// A release's signature token over a fixed package hash, checked as an update's
// signature is, with the configured public key and without one. A token that
// verifies must carry a valid RS256 signature by that key, checked here on its
// own, and name the package's hash.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/NSError.h"
#include "update/ZerlinJWTVerifier.h"
#include "update/ZerlinUpdateUtils.h"

using namespace quorvi_fuzz;

namespace {
const std::string kHash(64, 'c');
// A key made for these checks only; its private half is not kept anywhere.
const char* kPublicKey = R"(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA0pJ3+xi9AUBqQrm1xMML
l47VZoa5tcExIj3rzNuB9lTJdZsxbkLkIePo0uznV7ANQe0QX4SUh7u4OUQtsqRQ
niaP2qlN3OnNnDUia+Q31iTh+UVi9DtyYxMIc3I4fYm7SvBnRGhOaWrvvKxLBiFN
lrd8JIoZsqaTVYqWyf0LLXQkcNarjHwuhBij56GaCNifQw+IA7lY714jWYPbyDgy
MYhaDvcsGEh7pvKn0Zf/v37LO6YGioqHn4dQ0xThCw1gxMsF24AymePeDPqsx+Wy
7GSmfse+SGmZtSmTrd4C1k6v/ILVG6XA6gPrfBsSsTfExmGIBPw92vaqjIp9pURD
lQIDAQAB
-----END PUBLIC KEY-----)";

// The token's first two parts are signed with RS256 by the key.
bool independentlySigned(const std::string& token) {
  auto firstDot = token.find('.');
  auto lastDot = token.rfind('.');
  if (firstDot == std::string::npos || lastDot == firstDot) return false;
  auto signature = ZerlinJWTVerifier::decodeBase64URL(std::string_view(token).substr(lastDot + 1));
  if (!signature) return false;
  BIO* bio = BIO_new_mem_buf(kPublicKey, -1);
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool valid = key && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
               EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                                reinterpret_cast<const unsigned char*>(token.data()), lastDot) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return valid;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string token(bytesOf(data, size));
  const std::string folder = home() + "/signed";
  writeBytes(ZerlinUpdateUtils::getSignatureFilePath(folder), token);

  std::optional<foundation::NSError> error;
  bool verified = ZerlinUpdateUtils::verifyUpdateSignatureFor(folder, kHash, kPublicKey, &error);
  if (verified) {
    require(independentlySigned(token), "nothing verifies unless the key signed it");
    auto first = token.find('.'), last = token.rfind('.');
    auto payload = ZerlinJWTVerifier::decodeBase64URL(std::string_view(token).substr(first + 1, last - first - 1));
    auto claims = foundation::Value::parse(payload.value_or(""), nullptr, false);
    require(claims.is_object() && claims.value("contentHash", std::string()) == kHash,
            "a verified token names the package's hash");
  }

  std::optional<foundation::NSError> unkeyed;
  require(!ZerlinUpdateUtils::verifyAndDecodeJWT(token, "", &unkeyed), "nothing verifies without a key");
  removeTree(folder);
  return 0;
}
