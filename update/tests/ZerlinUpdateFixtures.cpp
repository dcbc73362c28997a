/*
 * Builds inputs for the update tests. It makes RSA and EC keys with their PEM public keys, and
 * header.payload.signature tokens that are either signed with RS256 or carry any given signature
 * bytes. It assembles ZIP archives byte by byte, so an entry can carry a wrong CRC, size, flag or
 * mode. It writes and reads folder trees, and runs python3 as a separate checker: runPython spawns
 * it with stdout piped back, havePython caches whether that works, and pythonContentHash and
 * pythonSHA256 recompute hashes outside the C++ code. Keys are generated on first use and shared
 * for the rest of the process.
 */
#include "update/tests/ZerlinUpdateFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process environment, passed unchanged to the spawned python3.
extern char** environ;

namespace zerlin_fixtures {
namespace fs = std::filesystem;

namespace {

// A memory BIO's data is not NUL-terminated, so the string is built from the returned length
// rather than read as a C string.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// The structure name picks the PEM form: "SubjectPublicKeyInfo" gives a generic public key block,
// while "type-specific" on an RSA key gives the PKCS#1 RSA public key block.
std::string encodePublicKey(EVP_PKEY* key, const char* structure) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  if (!ctx || OSSL_ENCODER_to_bio(ctx, bio) != 1) throw std::runtime_error("encoding a public key failed");
  std::string text = bioText(bio);
  BIO_free(bio);
  OSSL_ENCODER_CTX_free(ctx);
  return text;
}

// Fills both PEM forms of the same 2048-bit key, so tests can offer the verifier either encoding
// of one key.
RSAKey makeRSAKey() {
  RSAKey out;
  out.key.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!out.key) throw std::runtime_error("RSA key generation failed");
  out.publicKeyPEM = encodePublicKey(out.key.get(), "SubjectPublicKeyInfo");
  out.rsaPublicKeyPEM = encodePublicKey(out.key.get(), "type-specific");
  return out;
}

// ZIP fields are little-endian: put16(out, 0x1234) appends 0x34 then 0x12.
void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// windowBits -15 yields raw deflate data with no zlib header or checksum, which is what ZIP method
// 8 stores.
std::string rawDeflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case output size, so one Z_FINISH call can finish the stream; the
  // string is then cut to total_out.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

// Function-local statics make each key a one-time 2048-bit generation on first call; trustedKey
// and otherKey are two separate keys, so a token signed with otherKey should not verify against
// trustedKey.
const RSAKey& trustedKey() {
  static const RSAKey key = makeRSAKey();
  return key;
}

const RSAKey& otherKey() {
  static const RSAKey key = makeRSAKey();
  return key;
}

// A fresh P-256 key on each call, for tests that need a public key that is not RSA.
std::string ecPublicKeyPEM() {
  std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  return encodePublicKey(key.get(), "SubjectPublicKeyInfo");
}

// Unpadded base64url: each 3 bytes become 4 characters, a trailing 1 byte becomes 2 and a trailing
// 2 bytes become 3. For example, 4 input bytes give 4 + 2 = 6 characters, with no '=' padding.
std::string base64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  // size() - i is the 0, 1 or 2 bytes left over after the full groups; zero adds nothing.
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

// EVP_DigestSign runs twice: first with a null buffer to learn the maximum length, then to sign
// into a buffer of that size.
std::string rs256Signature(const RSAKey& key, const std::string& signingInput) {
  std::shared_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t length = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(signingInput.data()),
                     signingInput.size()) != 1)
    throw std::runtime_error("signing failed");
  std::string signature(length, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size());
  // The second call can report a shorter length than the first, so the string is cut to it.
  signature.resize(length);
  return signature;
}

// Returns the raw 32-byte SHA-256 HMAC, not hex; callers base64url it when building a token.
std::string hmacSHA256(const std::string& secret, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Joins given parts without signing, so tests can attach any signature bytes, such as an HMAC or a
// signature over other text.
std::string compactToken(const std::string& headerJSON, const std::string& payloadJSON, const std::string& signature) {
  return base64url(headerJSON) + "." + base64url(payloadJSON) + "." + base64url(signature);
}

// The signing input is the encoded header and payload joined by '.', exactly as they appear in the
// token, so the signature covers those two encoded strings.
std::string signedToken(const RSAKey& key, const std::string& payloadJSON, const std::string& headerJSON) {
  std::string input = base64url(headerJSON) + "." + base64url(payloadJSON);
  return input + "." + base64url(rs256Signature(key, input));
}

// The Unix mode goes in the high 16 bits of the external attributes (040755 is a directory with
// rwxr-xr-x); 0x10 also sets the MS-DOS directory bit. The entry is stored, not deflated.
ZipEntry directoryEntry(const std::string& name) {
  ZipEntry entry;
  entry.name = name;
  entry.deflate = false;
  entry.externalAttributes = (040755u << 16) | 0x10;
  return entry;
}

// Mode 0120777 in the high 16 bits marks a symbolic link; the link target is the entry's data,
// stored uncompressed.
ZipEntry symlinkEntry(const std::string& name, const std::string& target) {
  ZipEntry entry;
  entry.name = name;
  entry.data = target;
  entry.deflate = false;
  entry.externalAttributes = 0120777u << 16;
  return entry;
}

// Writes each local header and its data, and builds the matching central directory records
// alongside them. The central directory and the end record are then appended. No data descriptors
// or extra fields are written, so sizes and CRC appear in both headers.
std::string buildZip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& entry : entries) {
    std::string stored = entry.deflate ? rawDeflate(entry.data) : entry.data;
    // The CRC is over the uncompressed data unless the entry overrides it, which is how
    // damaged-archive cases get a mismatch.
    std::uint32_t crc = entry.crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), entry.data.size())));
    // The uncompressed size can be declared falsely, for example far above the data or longer than
    // the deflated stream holds. The compressed size written below is always the true stored
    // length, so a reader can still find the data.
    std::uint32_t size = entry.declaredSize.value_or(static_cast<std::uint32_t>(entry.data.size()));
    std::uint16_t method = entry.deflate ? 8 : 0;
    // The local header's offset, taken before writing it, is what the central record points back
    // to.
    auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, entry.flags);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += stored;

    // The central record repeats the local fields, then adds version made by, comment length, disk
    // number, internal attributes, external attributes (the Unix mode) and the local header
    // offset.
    put32(central, 0x02014b50);
    put16(central, entry.versionMadeBy);
    put16(central, 20);
    put16(central, entry.flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(stored.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(entry.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, entry.externalAttributes);
    put32(central, offset);
    central += entry.name;
  }
  // The end record gives the entry count twice (this disk and total), the central directory's size
  // and offset, and an empty comment.
  auto centralOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

bool havePython() {
  // The probe runs once per process; later calls reuse the cached answer.
  static const bool available = [] {
    auto out = runPython("print('ok')", {});
    return out && *out == "ok\n";
  }();
  return available;
}

// Returns python3's stdout, or nullopt if the pipe or spawn fails or the script does not exit with
// status 0. Stderr is not captured.
std::optional<std::string> runPython(const std::string& script, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes stdout and the read end is closed. Otherwise the
  // child would hold the read end, and output would be harder to reason about.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> argvText = {"python3", "-c", script};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argvText's strings, so argvText must outlive the spawn call.
  for (auto& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The system interpreter when there is one: version-manager shims take seconds to start.
  static const char* systemPython = "/usr/bin/python3";
  pid_t pid = 0;
  int rc = ::access(systemPython, X_OK) == 0
               ? posix_spawn(&pid, systemPython, &actions, nullptr, argv.data(), environ)
               : posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  // All output is read before waitpid, so a child that fills the pipe buffer is never left blocked
  // while the parent waits.
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

std::optional<IndependentHash> pythonContentHash(const std::vector<HashSource>& sources) {
  // The manifest rules restated on their own: entries "path:sha256", the ignored
  // names left out, sorted by UTF-16 code units, compact JSON, SHA-256 of its UTF-8.
  static const char* script = R"PY(
import hashlib, json, os, sys
def digest(path):
    return hashlib.sha256(open(path, 'rb').read()).hexdigest()
def ignored(rel):
    return rel.startswith('__MACOSX/') or any(rel == n or rel.endswith('/' + n) for n in ('.DS_Store', '.zerlinrelease'))
entries = []
args = sys.argv[1:]
for i in range(0, len(args), 3):
    kind, path, rel = args[i:i + 3]
    if kind == 'file':
        if os.path.exists(path):
            entries.append(rel + ':' + digest(path))
        continue
    for folder, dirs, files in os.walk(path):
        for name in files:
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, path)
            relative = rel + '/' + relative if rel else relative
            if not ignored(relative):
                entries.append(relative + ':' + digest(full))
entries.sort(key=lambda e: e.encode('utf-16-be'))
text = json.dumps(entries, separators=(',', ':'), ensure_ascii=False)
sys.stdout.buffer.write((hashlib.sha256(text.encode('utf-8')).hexdigest() + '\n' + text).encode('utf-8'))
)PY";
  // Each source becomes a kind, path, relative triple, matching the script's stride of 3. A "file"
  // source whose path is missing is skipped.
  std::vector<std::string> args;
  for (const HashSource& source : sources) {
    args.push_back(source.kind);
    args.push_back(source.path);
    args.push_back(source.relative);
  }
  auto out = runPython(script, args);
  // The script prints 64 hex digest characters, a newline, then the JSON. So at least 65 bytes are
  // needed, and the JSON starts at 65, past the newline.
  if (!out || out->size() < 65) return std::nullopt;
  return IndependentHash{out->substr(0, 64), out->substr(65)};
}

std::optional<std::string> pythonSHA256(const std::string& path) {
  return runPython("import hashlib,sys; sys.stdout.write(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                   {path});
}

// Parent folders are created as needed, and existing files are truncated.
void writeTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [relative, contents] : files) {
    fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
  }
}

// Lists regular files only, with paths relative to root, sorted so that two trees compare equal
// whatever order the directory iteration returned. Folders and symbolic links are left out, and a
// missing root gives an empty list.
std::vector<std::pair<std::string, std::string>> readTree(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!fs::exists(root)) return out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file() || item.is_symlink()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    out.emplace_back(fs::relative(item.path(), root).string(), buffer.str());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zerlin_fixtures
