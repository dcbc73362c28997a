/*
 * Computes SHA-256 digests as lowercase hex, and builds manifests of "relative/path:digest"
 * entries by walking folders and hashing each regular file. A manifest is sorted in UTF-16 order
 * and written as JSON, and that text is hashed. verifyFolderHash uses this for a package folder;
 * getHashForBinaryContents uses it for the shipped bundle, its ".meta" file and its assets, and
 * caches the result in user defaults keyed by the bundle's modification date string.
 * verifyUpdateSignatureFor reads the token file below the package's prefix folder, verifies it
 * against the PEM body and compares its "contentHash" claim. copyEntriesInFolder merges one folder
 * into another, and findMainBundleInFolder searches a folder depth-first in sorted order.
 */
#include "update/ZerlinUpdateUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "update/Zerlin.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinJWTVerifier.h"
#include "update/ZerlinLog.h"
#include "update/ZerlinStoredNames.h"

using foundation::ErrorOut;
using foundation::NSData;
using foundation::NSError;
using foundation::NSFileManager;
using foundation::NSURL;
using foundation::Value;

namespace {

// The largest signature file read: a token is a few kilobytes.
constexpr size_t kMaxSignatureFileSize = 1 << 20;

// Fetched once on the first call and shared by every digest after that; it is never freed.
const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// Lets a unique_ptr free the digest context on every return path.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Each byte becomes two digits, high nibble first: 0xA3 gives "a3". The 32 bytes of a SHA-256
// digest give 64 characters.
std::string hex(const unsigned char* digest, unsigned length) {
  static const char* digits = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (unsigned i = 0; i < length; ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 0xf];
  }
  return out;
}

// One-shot digest of a whole buffer, used for data and text.
std::string digestBytes(const void* bytes, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes, size, digest, &length, sha256(), nullptr);
  return hex(digest, length);
}

// An empty folder yields the bare name, and a trailing slash is not doubled: "a/" and "a" both
// give "a/b".
std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The size test comes first, so the substr position cannot wrap below zero.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Matches the whole path or its last component: ".DS_Store" and "x/.DS_Store" match, but
// "x.DS_Store" does not, because the character before the name must be '/'.
bool isIgnoredName(std::string_view relativePath, std::string_view name) {
  if (relativePath == name) return true;
  return relativePath.size() > name.size() && endsWith(relativePath, name) &&
         relativePath[relativePath.size() - name.size() - 1] == '/';
}

// The file at the path, through a symbolic link when the manifest meets one: a
// link to a file is hashed by its contents; a link to a folder could loop and is refused.
bool appendFileEntry(const std::string& path, const std::string& relativePath, ZerlinUpdateUtils::Manifest& manifest,
                     ErrorOut error) {
  // An entry is pushed only when hashing succeeds, so a failure leaves the manifest unchanged.
  auto digest = ZerlinUpdateUtils::computeHashForFileAtPath(path, error);
  if (!digest) return false;
  manifest.push_back(relativePath + ":" + *digest);
  return true;
}

// A missing file is not an error: it returns true and adds nothing. Only the last path component
// is kept under the prefix, so ".../main.bundle" becomes "<prefix>/main.bundle".
bool addFileToManifestChecked(const std::string& path, ZerlinUpdateUtils::Manifest& manifest, ErrorOut error) {
  if (!NSFileManager::defaultManager().fileExistsAtPath(path)) return true;
  std::string name = NSURL::fileURLWithPath(path).lastPathComponent();
  return appendFileEntry(path, ZerlinUpdateUtils::manifestFolderPrefix() + "/" + name, manifest, error);
}

}  // namespace

// A null pointer hashes exactly like an empty buffer.
std::string ZerlinUpdateUtils::computeHashForData(const NSData* data) {
  if (!data) return digestBytes("", 0);
  return digestBytes(data->data(), data->size());
}

std::string ZerlinUpdateUtils::computeHashForBytes(std::string_view bytes) {
  return digestBytes(bytes.data(), bytes.size());
}

std::optional<std::string> ZerlinUpdateUtils::computeHashForFileAtPath(const std::string& path, ErrorOut error) {
  // Non-blocking, so that a FIFO in the folder can't stall the walk; regular files read as usual.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    setError(error, foundation::posixError(errno, path));
    return std::nullopt;
  }
  // Only regular files are hashed. A folder fails with EISDIR, and a FIFO, device or socket fails
  // with EINVAL.
  struct stat st {};
  bool statted = ::fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    // The code is taken before close, which may overwrite errno.
    int code = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    setError(error, foundation::posixError(code, path));
    return std::nullopt;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), sha256(), nullptr);
  // A one-megabyte buffer per thread, allocated once and reused by later calls, so large files are
  // hashed without holding them in memory.
  static thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 20]);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), 1 << 20);
    if (n < 0) {
      // A read cut short by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      setError(error, foundation::posixError(code, path));
      return std::nullopt;
    }
    // A read of zero bytes is end of file; the digest covers every byte read.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return hex(digest, length);
}

// "__MACOSX/" counts only at the start of the relative path. Shorter paths give their whole text,
// which cannot equal the nine-character prefix.
bool ZerlinUpdateUtils::isHashIgnoredFor(std::string_view relativePath) {
  if (relativePath.substr(0, 9) == "__MACOSX/") return true;
  return isIgnoredName(relativePath, ".DS_Store") ||
         isIgnoredName(relativePath, ZerlinStoredNames::signatureFileName());
}

// Recurses into folders, extending the relative path by each name, and skips ignored paths before
// querying their attributes. The first error stops the walk, and entries already appended stay in
// the manifest. Listing order does not matter because manifestText sorts.
bool ZerlinUpdateUtils::addContentsOfFolderToManifest(const std::string& folderPath, const std::string& pathPrefix,
                                                      Manifest& manifest, ErrorOut error) {
  auto& files = NSFileManager::defaultManager();
  auto names = files.contentsOfDirectoryAtPath(folderPath, error);
  if (!names) return false;
  for (const std::string& name : *names) {
    std::string fullPath = joinPath(folderPath, name);
    std::string relativePath = pathPrefix.empty() ? name : pathPrefix + "/" + name;
    if (isHashIgnoredFor(relativePath)) continue;
    auto attributes = files.attributesOfItemAtPath(fullPath, error);
    if (!attributes) return false;
    if (attributes->isSymbolicLink) {
      bool isDirectory = false;
      // fileExistsAtPath follows the link. A link to a folder is refused because it could loop. A
      // dangling link falls through to appendFileEntry, where the open fails with an error.
      if (files.fileExistsAtPath(fullPath, &isDirectory) && isDirectory) {
        setError(error, ZerlinErrorUtils::errorWithMessage("Cannot hash the symbolic link to a folder at " + fullPath));
        return false;
      }
      if (!appendFileEntry(fullPath, relativePath, manifest, error)) return false;
    } else if (attributes->isDirectory) {
      if (!addContentsOfFolderToManifest(fullPath, relativePath, manifest, error)) return false;
    } else if (!appendFileEntry(fullPath, relativePath, manifest, error)) {
      return false;
    }
  }
  return true;
}

// Errors are only logged; the unreadable file simply gets no entry.
void ZerlinUpdateUtils::addFileToManifest(const NSURL& fileURL, Manifest& manifest) {
  std::optional<NSError> error;
  if (!addFileToManifestChecked(fileURL.path(), manifest, &error))
    ZerlinLog("Error reading {}: {}", fileURL.path(), ZerlinErrorDescription(*error));
}

bool ZerlinUpdateUtils::manifestEntryLess(std::string_view a, std::string_view b) {
  auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // When one string is a prefix of the other, the shorter sorts first ("a" before "ab"), and equal
  // strings compare false.
  if (ia == a.end() || ib == b.end()) return ia == a.end() && ib != b.end();
  // Both strings agree up to here, so both bytes sit at the same place of a
  // character. Lead bytes 0xEE and 0xEF (U+E000..U+FFFF) come after the
  // four-byte forms in UTF-16 order, whose surrogates are 0xD800..0xDFFF.
  auto rank = [](unsigned char c) -> unsigned { return (c == 0xEE || c == 0xEF) ? c + 0x10u : c; };
  // Example: U+FF01 has lead byte 0xEF, ranked 0xFF, while U+1F600 has lead byte 0xF0. The former
  // sorts later, as 0xFF01 does after the surrogate 0xD83D.
  return rank(static_cast<unsigned char>(*ia)) < rank(static_cast<unsigned char>(*ib));
}

std::optional<std::string> ZerlinUpdateUtils::manifestText(const Manifest& manifest, ErrorOut error) {
  // Sorts a copy, so the caller's manifest keeps its order.
  Manifest sorted = manifest;
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return manifestEntryLess(a, b); });
  // The platform's writer escapes "/" as "\/" and the text then turns "\/"
  // back into "/"; this writer never escapes "/", which gives the same text.
  // Quotes, backslashes and control characters are escaped alike ("\u001f").
  try {
    // The sorted entries become a JSON array of strings. Any exception while building or dumping
    // becomes a Cocoa-domain error.
    return Value(sorted).dump();
  } catch (const std::exception& e) {
    setError(error, NSError::make(foundation::NSCocoaErrorDomain, 3851,
                                  std::string("The manifest can't be written as JSON: ") + e.what()));
    return std::nullopt;
  }
}

std::optional<std::string> ZerlinUpdateUtils::computeFinalHashFromManifest(const Manifest& manifest,
                                                                           ErrorOut error) {
  // The text is sorted, so the same entries in any order give the same hash.
  auto text = manifestText(manifest, error);
  if (!text) return std::nullopt;
  return computeHashForBytes(*text);
}

bool ZerlinUpdateUtils::verifyFolderHash(const std::string& folderPath, const std::string& expectedHash,
                                         ErrorOut error) {
  ZerlinLog("Verifying hash for folder path: {}", folderPath);
  Manifest manifest;
  std::optional<NSError> failure;
  // An empty prefix makes paths relative to the folder itself. Whenever text is empty, either the
  // walk or the writer has set failure.
  bool built = addContentsOfFolderToManifest(folderPath, "", manifest, &failure);
  auto text = built ? manifestText(manifest, &failure) : std::nullopt;
  ZerlinLog("Manifest string: {}", text.value_or("(none)"));
  if (!text) {
    setError(error, *failure);
    return false;
  }
  std::string actual = computeHashForBytes(*text);
  ZerlinLog("Expected hash: {}, actual hash: {}", expectedHash, actual);
  // A mismatch returns false without setting the error.
  return actual == expectedHash;
}

std::optional<std::string> ZerlinUpdateUtils::getHashForBinaryContents(const NSURL& binaryBundleURL,
                                                                       ErrorOut error) {
  // Without a modification date for the bundle, the call fails as if the file were absent.
  auto key = Zerlin::modifiedDateStringOfFileAtURL(binaryBundleURL);
  if (!key) {
    setError(error, foundation::posixError(ENOENT, binaryBundleURL.path()));
    return std::nullopt;
  }
  auto defaults = foundation::NSUserDefaults::standardUserDefaults();
  const std::string& recordKey = ZerlinStoredNames::binaryHashKey();
  // The record maps a single date string to a hash. A record without the current date, or with a
  // non-string value, is removed before recomputing.
  if (auto record = defaults->dictionaryForKey(recordKey)) {
    auto entry = record->find(*key);
    if (entry != record->end() && entry->is_string()) return entry->get<std::string>();
    defaults->removeObjectForKey(recordKey);
    defaults->synchronize();
  }

  Manifest manifest;
  std::string assetsPath = Zerlin::bundleAssetsPath();
  bool isDirectory = false;
  // Assets count only when they exist as a folder, and are named "<prefix>/assets/...". A missing
  // bundle or ".meta" file is skipped silently.
  if (NSFileManager::defaultManager().fileExistsAtPath(assetsPath, &isDirectory) && isDirectory &&
      !addContentsOfFolderToManifest(assetsPath, manifestFolderPrefix() + "/" + assetsFolderName(), manifest, error))
    return std::nullopt;
  std::string bundlePath = binaryBundleURL.path();
  if (!addFileToManifestChecked(bundlePath, manifest, error) ||
      !addFileToManifestChecked(bundlePath + ".meta", manifest, error))
    return std::nullopt;
  auto hash = computeFinalHashFromManifest(manifest, error);
  if (!hash) return std::nullopt;
  // Replaces the whole record with one entry, dropping hashes of older dates.
  defaults->setObject(Value{{*key, *hash}}, recordKey);
  defaults->synchronize();
  return hash;
}

const std::string& ZerlinUpdateUtils::manifestFolderPrefix() { return ZerlinStoredNames::rootFolderName(); }

const std::string& ZerlinUpdateUtils::assetsFolderName() {
  static const std::string name = "assets";
  return name;
}

// Example: "-----BEGIN X-----\nAB CD\r\nEF\n-----END X-----" gives "ABCDEF". Any line starting
// with five dashes is dropped, wherever it appears.
std::string ZerlinUpdateUtils::getKeyValueFromPublicKeyString(const std::string& publicKey) {
  std::string body;
  size_t start = 0;
  while (start < publicKey.size()) {
    size_t end = publicKey.find('\n', start);
    if (end == std::string::npos) end = publicKey.size();
    std::string_view line(publicKey.data() + start, end - start);
    // Marker lines ("-----BEGIN ... KEY-----", "-----END ... KEY-----") are dropped.
    if (line.substr(0, 5) != "-----")
      for (char c : line)
        if (c != '\r' && c != ' ' && c != '\t') body.push_back(c);
    // Steps past the newline. On the last line end equals the size, so start passes the size and
    // the loop ends.
    start = end + 1;
  }
  return body;
}

std::string ZerlinUpdateUtils::getSignatureFilePath(const std::string& folderPath) {
  // "<folder>/<prefix>/<signature file name>".
  return joinPath(folderPath, manifestFolderPrefix()) + "/" + ZerlinStoredNames::signatureFileName();
}

std::optional<std::string> ZerlinUpdateUtils::getSignatureFor(const std::string& folderPath, ErrorOut error) {
  std::string path = getSignatureFilePath(folderPath);
  auto& files = NSFileManager::defaultManager();
  if (!files.fileExistsAtPath(path)) {
    setError(error, ZerlinErrorUtils::errorWithMessage("Cannot find signature at " + path));
    return std::nullopt;
  }
  auto attributes = files.attributesOfItemAtPath(path, error);
  if (!attributes) return std::nullopt;
  // The size is checked before reading, so an oversized file is never loaded.
  if (attributes->size > kMaxSignatureFileSize) {
    setError(error, ZerlinErrorUtils::errorWithMessage("The signature at " + path + " is too large"));
    return std::nullopt;
  }
  auto data = NSFileManager::contentsAtPath(path, error);
  if (!data) return std::nullopt;
  // Whitespace is trimmed at both ends. A file holding only whitespace yields an empty token.
  std::string token(data->begin(), data->end());
  // A line break after the token is not part of it.
  auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!token.empty() && isSpace(token.back())) token.pop_back();
  size_t first = 0;
  while (first < token.size() && isSpace(token[first])) ++first;
  return token.substr(first);
}

std::optional<Value> ZerlinUpdateUtils::verifyAndDecodeJWT(const std::string& token, const std::string& publicKey,
                                                           ErrorOut error) {
  // Forwards to the verifier, which gets the key body without PEM markers.
  return ZerlinJWTVerifier::verifyAndDecode(token, publicKey, error);
}

bool ZerlinUpdateUtils::verifyUpdateSignatureFor(const std::string& folderPath, const std::string& expectedHash,
                                                 const std::string& publicKeyPEM, ErrorOut error) {
  foundation::NSLog("Verifying signature for folder path: " + folderPath);
  std::string keyBody = getKeyValueFromPublicKeyString(publicKeyPEM);
  std::optional<NSError> failure;
  auto token = getSignatureFor(folderPath, &failure);
  if (!token) {
    ZerlinLog("The update could not be verified because no signature was found. {}", ZerlinErrorDescription(*failure));
    setError(error, *failure);
    return false;
  }
  auto claims = verifyAndDecodeJWT(*token, keyBody, &failure);
  if (!claims) {
    ZerlinLog("The update could not be verified because it was not signed by a trusted party. {}",
              ZerlinErrorDescription(*failure));
    setError(error, *failure);
    return false;
  }
  ZerlinLog("JWT signature verification succeeded, payload content:  {}", claims->dump());
  auto contentHash = claims->find("contentHash");
  // A missing claim returns false and leaves the error unset.
  if (contentHash == claims->end()) {
    ZerlinLog("The update could not be verified because the signature did not specify a content hash.");
    return false;
  }
  // A non-string or different hash also returns false without an error.
  return contentHash->is_string() && contentHash->get<std::string>() == expectedHash;
}

// Recurses through source folders. Each file is copied after removing whatever the destination
// holds at that name. Source links are refused outright.
bool ZerlinUpdateUtils::copyEntriesInFolder(const std::string& sourceFolder, const std::string& destFolder,
                                            ErrorOut error) {
  auto& files = NSFileManager::defaultManager();
  auto names = files.contentsOfDirectoryAtPath(sourceFolder, error);
  if (!names) return false;
  for (const std::string& name : *names) {
    std::string source = joinPath(sourceFolder, name);
    std::string dest = joinPath(destFolder, name);
    auto attributes = files.attributesOfItemAtPath(source, error);
    if (!attributes) return false;
    if (attributes->isSymbolicLink) {
      setError(error, ZerlinErrorUtils::errorWithMessage("Cannot merge the symbolic link at " + source));
      return false;
    }
    // A missing destination is the normal case, so its lookup error is discarded.
    auto destAttributes = files.attributesOfItemAtPath(dest, nullptr);
    if (attributes->isDirectory) {
      // A link in the base is replaced by a real folder: writing through it could leave the package.
      if (destAttributes && destAttributes->isSymbolicLink && !files.removeItemAtPath(dest, error)) return false;
      if (!copyEntriesInFolder(source, dest, error)) return false;
      continue;
    }
    if (destAttributes && !files.removeItemAtPath(dest, error)) return false;
    // Destination folders are created only when a file is copied into them, so an empty source
    // folder leaves nothing in the destination.
    if (!files.createDirectoryAtPath(destFolder, true, error)) return false;
    if (!files.copyItemAtPath(source, dest, error)) return false;
  }
  return true;
}

namespace {

// Depth-first search in byte order. A folder's contents are searched before later siblings, so
// with "a/main" and "main" at the top, "a" sorts first and "a/main" wins.
std::optional<std::string> findMainBundle(const std::string& folderPath, const std::string& relativeFolder,
                                          const std::string& expectedFileName, ErrorOut error) {
  auto& files = NSFileManager::defaultManager();
  auto names = files.contentsOfDirectoryAtPath(folderPath, error);
  if (!names) return std::nullopt;
  // Sorted, so that the same contents always give the same answer.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    std::string relativePath = relativeFolder.empty() ? name : relativeFolder + "/" + name;
    if (ZerlinUpdateUtils::isHashIgnoredFor(relativePath)) continue;
    std::string fullPath = joinPath(folderPath, name);
    auto attributes = files.attributesOfItemAtPath(fullPath, error);
    if (!attributes) return std::nullopt;
    if (attributes->isSymbolicLink) continue;
    if (attributes->isDirectory) {
      // A separate error slot tells a failed listing from "not found". Only the former stops the
      // search.
      std::optional<NSError> failure;
      auto inner = findMainBundle(fullPath, relativePath, expectedFileName, &failure);
      if (failure) {
        setError(error, *failure);
        return std::nullopt;
      }
      if (inner) return inner;
    } else if (name == expectedFileName) {
      return relativePath;
    }
  }
  return std::nullopt;
}

}  // namespace

// Starts with an empty relative folder, so the result is relative to folderPath.
std::optional<std::string> ZerlinUpdateUtils::findMainBundleInFolder(const std::string& folderPath,
                                                                     const std::string& expectedFileName,
                                                                     ErrorOut error) {
  return findMainBundle(folderPath, "", expectedFileName, error);
}
