#pragma once
// Test fixtures made on the spot: RSA keys and signed tokens (OpenSSL), zip
// archives written byte by byte (so that tests can also write broken ones), and
// an independent content hash computed by a few lines of Python.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace zerlin_fixtures {

struct RSAKey {
  std::shared_ptr<EVP_PKEY> key;
  std::string publicKeyPEM;        // "-----BEGIN PUBLIC KEY-----" (SubjectPublicKeyInfo)
  std::string rsaPublicKeyPEM;     // "-----BEGIN RSA PUBLIC KEY-----" (PKCS#1)
};
// Two keys shared by the whole test program (key generation is slow).
const RSAKey& trustedKey();
const RSAKey& otherKey();
// The PEM public key of a new P-256 key.
std::string ecPublicKeyPEM();

std::string base64url(const std::string& bytes);
std::string rs256Signature(const RSAKey& key, const std::string& signingInput);
std::string hmacSHA256(const std::string& secret, const std::string& data);
// header.payload.signature with each part base64url-encoded (the signature is raw bytes).
std::string compactToken(const std::string& headerJSON, const std::string& payloadJSON, const std::string& signature);
// A token for the claims, signed with RS256 by the key.
std::string signedToken(const RSAKey& key, const std::string& payloadJSON,
                        const std::string& headerJSON = R"({"alg":"RS256","typ":"JWT"})");

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint16_t versionMadeBy = (3 << 8) | 30;      // Unix
  std::uint32_t externalAttributes = 0100644u << 16;  // a regular file
  std::uint16_t flags = 1 << 11;                     // UTF-8 names
  std::optional<std::uint32_t> crc{};                // a wrong one for broken archives
  std::optional<std::uint32_t> declaredSize{};        // a false uncompressed size
};
ZipEntry directoryEntry(const std::string& name);
ZipEntry symlinkEntry(const std::string& name, const std::string& target);
std::string buildZip(const std::vector<ZipEntry>& entries);

// Runs python3 -c script with the arguments; its standard output. Nullopt when it fails.
std::optional<std::string> runPython(const std::string& script, const std::vector<std::string>& args);
bool havePython();
// The content hash of files laid out as a package, computed independently: each
// source is a folder ("dir", path, prefix) or one file ("file", path, relative name).
struct HashSource {
  std::string kind;
  std::string path;
  std::string relative;
};
struct IndependentHash {
  std::string hash;
  std::string manifestText;
};
std::optional<IndependentHash> pythonContentHash(const std::vector<HashSource>& sources);
std::optional<std::string> pythonSHA256(const std::string& path);

// Writes a file (creating its folders) and a whole tree of files.
void writeTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& files);
// Relative path -> contents of every regular file below the folder.
std::vector<std::pair<std::string, std::string>> readTree(const std::string& root);

}  // namespace zerlin_fixtures
