/*
 * Unpacks a zip update archive into a folder with minizip, refusing entries whose name, type,
 * compression method, size or compression ratio fails a check. unzipFileAtPath walks the central
 * directory twice. The first pass checks every entry and sums the declared sizes against the total
 * limit and the free space; the second creates folders and files through descriptors opened
 * relative to the destination with O_NOFOLLOW and O_EXCL, so a link or an existing item in the way
 * stops the unpack. entryNames only lists names, with the count checks.
 */
#include "update/ZerlinUnzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/FileFaultPoint.h"
#include "update/ZerlinErrorUtils.h"

using foundation::ErrorOut;
using foundation::NSError;

namespace {

// Bounds for entryNameProblem: name length in bytes and number of path components.
constexpr size_t kMaxNameLength = 4096;
constexpr size_t kMaxDepth = 128;
constexpr unsigned kBufferSize = 1 << 18;
// Host codes from the high byte of the zip "version made by" field; only for these hosts do the
// high 16 bits of the external attributes hold a Unix file mode.
constexpr unsigned long kHostUnix = 3;
constexpr unsigned long kHostOSX = 19;

// Entry names are outside input: shown with anything unprintable escaped, and short.
std::string printable(std::string_view name) {
  std::string out;
  // Only the first 128 bytes are shown, and control bytes, DEL, quote and backslash become \xNN,
  // so the message stays on one line and the quoting is unambiguous.
  for (unsigned char c : name.substr(0, 128)) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (name.size() > 128) out += "...";
  return out;
}

// Built with errorWithMessage, unlike the file error of damagedArchive.
NSError refused(std::string_view name, const std::string& reason) {
  return ZerlinErrorUtils::errorWithMessage("The update archive holds the entry \"" + printable(name) +
                                            "\", which is refused: " + reason + ".");
}

// A damaged archive is a fault of the transfer, not of the release: a file error
// (the platform's "corrupt file"), so the package is not marked failed.
NSError damagedArchive(const std::string& message) {
  return NSError::make(foundation::NSCocoaErrorDomain, 259, message);
}

NSError damaged(std::string_view name) {
  return damagedArchive("The update archive is damaged at the entry \"" + printable(name) + "\".");
}

struct Archive {
  unzFile file = nullptr;
  ~Archive() {
    if (file) unzClose(file);
  }
};

// Owns one descriptor. Move assignment closes the held one before taking the other's, and copying
// is deleted, so a descriptor is never closed twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Entry {
  std::string name;
  std::vector<std::string> components;  // the folders, then the file (for a file)
  bool isDirectory = false;
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;
};

// Reads the current central-directory entry and checks it; nullopt with the error when refused.
std::optional<Entry> readEntry(unzFile file, ErrorOut error) {
  unz_file_info64 info{};
  // The first call passes no buffer and learns the name length; the second fetches exactly that
  // many bytes.
  if (unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    setError(error, damagedArchive("The update archive is damaged."));
    return std::nullopt;
  }
  std::string name(info.size_filename, '\0');
  if (info.size_filename > 0 &&
      unzGetCurrentFileInfo64(file, &info, name.data(), info.size_filename, nullptr, 0, nullptr, 0) != UNZ_OK) {
    setError(error, damagedArchive("The update archive is damaged."));
    return std::nullopt;
  }
  // minizip writes a terminating NUL only when the buffer has room; the name is exactly size_filename bytes.
  name.resize(info.size_filename);

  if (auto problem = ZerlinUnzip::entryNameProblem(name)) {
    setError(error, refused(name, *problem));
    return std::nullopt;
  }
  // Bit 0 of the general-purpose flag marks an encrypted entry.
  if (info.flag & 1) {
    setError(error, refused(name, "it is encrypted"));
    return std::nullopt;
  }
  // Only stored (method 0) and deflate entries are accepted.
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    setError(error, refused(name, "its compression method is not supported"));
    return std::nullopt;
  }

  Entry entry;
  // The name is not empty here, because entryNameProblem refuses empty names.
  entry.isDirectory = name.back() == '/';
  unsigned long host = info.version >> 8;
  if (host == kHostUnix || host == kHostOSX) {
    // The file type from the Unix mode. Type 0 means no mode was recorded; such an entry is a file
    // unless its name ends in a slash.
    unsigned long type = (info.external_fa >> 16) & S_IFMT;
    if (type == S_IFLNK) {
      setError(error, refused(name, "it is a symbolic link"));
      return std::nullopt;
    }
    if (type == S_IFDIR) {
      entry.isDirectory = true;
    } else if (type != 0 && type != S_IFREG) {
      setError(error, refused(name, "it is not a regular file or folder"));
      return std::nullopt;
    }
  }
  if (entry.isDirectory && info.uncompressed_size != 0) {
    setError(error, refused(name, "a folder entry holds data"));
    return std::nullopt;
  }

  std::string_view path(name);
  // Splits at slashes: "a/b/c.js" gives {"a","b","c.js"} and "a/b/" gives {"a","b"}.
  // entryNameProblem already refused empty, "." and ".." components.
  if (path.back() == '/') path.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    entry.components.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  entry.name = std::move(name);
  entry.size = info.uncompressed_size;
  entry.compressedSize = info.compressed_size;
  return entry;
}

// Opens (creating where missing) the folder chain below the root without following links.
class FolderOpener {
 public:
  // The root descriptor is borrowed; the caller's Fd keeps and closes it.
  explicit FolderOpener(int root) : root_(root) {}

  // The descriptor of the folder made of the first `count` components, or -1 with errno set.
  int open(const std::vector<std::string>& components, size_t count) {
    // The key joins the first count components, e.g. "a/b/" for count 2. Only the last opened
    // chain is cached, so entries in a row in one folder reuse its descriptor.
    std::string key;
    for (size_t i = 0; i < count; ++i) key += components[i] + "/";
    if (count == 0) return root_;
    if (cached_.fd >= 0 && key == cachedKey_) return cached_.fd;
    // Each step opens the child relative to its parent's descriptor, and assigning current closes
    // the parent. On failure, current closes the chain opened so far.
    Fd current;
    int parent = root_;
    for (size_t i = 0; i < count; ++i) {
      int fd = openChild(parent, components[i]);
      if (fd < 0) return -1;
      current = Fd(fd);
      parent = current.fd;
    }
    cachedKey_ = std::move(key);
    // Replacing cached_ closes the descriptor returned by the previous call, so a caller must
    // finish with a result before calling open again.
    cached_ = std::move(current);
    return cached_.fd;
  }

 private:
  static int openChild(int parent, const std::string& name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    // An existing folder, or any error other than a missing name, is returned as is. A link fails
    // with ELOOP and a file with ENOTDIR, which the caller turns into a refusal.
    if (fd >= 0 || errno != ENOENT) return fd;
    // A fault point can fail the creation with its own errno code.
    if (int code = foundation::FileFaultPoint::enter(foundation::FileOperation::CreateDirectory, name)) {
      errno = code;
      return -1;
    }
    // EEXIST is tolerated when the name appeared between the open and mkdirat; the reopen with
    // O_NOFOLLOW and O_DIRECTORY still refuses anything but a folder.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    return ::openat(parent, name.c_str(), flags);
  }

  int root_;
  std::string cachedKey_;
  Fd cached_;
};

std::string joined(const std::string& folder, const std::string& name) { return folder + "/" + name; }

}  // namespace

bool ZerlinUnzip::isValidUTF8(std::string_view text) {
  size_t i = 0;
  // Lead bytes C0, C1 and F5 to FF are refused at once; C2 to DF start two-byte sequences, E0 to
  // EF three-byte ones and F0 to F4 four-byte ones.
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length;
    std::uint32_t codePoint;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, codePoint = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, codePoint = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, codePoint = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::optional<std::string> ZerlinUnzip::entryNameProblem(std::string_view name) {
  // The checks run in this order, and the first one that fails is the problem reported.
  if (name.empty()) return "its name is empty";
  if (name.size() > kMaxNameLength) return "its name is too long";
  if (name.find('\0') != std::string_view::npos) return "its name holds a NUL character";
  if (name.find('\\') != std::string_view::npos) return "its name holds a backslash";
  if (!isValidUTF8(name)) return "its name is not valid UTF-8";
  if (name.front() == '/') return "its path is absolute";
  std::string_view path = name;
  if (path.back() == '/') path.remove_suffix(1);
  size_t depth = 0;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // For example, "a/../b" is refused at "..", "a//b" and "./a" at the empty or "." component,
    // and a path of 129 components is too deep.
    if (component == "..") return "its path leaves the unpack folder";
    if (component.empty() || component == ".") return "its path holds an empty or \".\" component";
    if (++depth > kMaxDepth) return "its path is too deep";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ZerlinUnzip::freeSpaceAt(const std::string& path) {
  std::string folder = path;
  for (;;) {
    struct statvfs info {};
    // Available blocks times fragment size: the space open to an unprivileged process.
    if (::statvfs(folder.c_str(), &info) == 0) return std::uint64_t{info.f_bavail} * info.f_frsize;
    // Walks up to the nearest existing ancestor: for "/x/y/z" where only "/x" exists, the first
    // two lookups fail with ENOENT and "/x" is measured. Any other error gives nullopt.
    if (errno != ENOENT) return std::nullopt;
    auto slash = folder.find_last_of('/');
    if (slash == std::string::npos || folder.empty()) return std::nullopt;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
}

std::optional<std::vector<std::string>> ZerlinUnzip::entryNames(const std::string& archivePath, ErrorOut error,
                                                                const Limits& limits) {
  Archive archive;
  archive.file = unzOpen64(archivePath.c_str());
  if (!archive.file) {
    setError(error, damagedArchive("The update archive can't be opened: it is damaged or not a zip archive."));
    return std::nullopt;
  }
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.file, &global) != UNZ_OK) {
    setError(error, damagedArchive("The update archive is damaged."));
    return std::nullopt;
  }
  // The count in the end-of-central-directory record is checked first, and the walk below also
  // stops at maxEntryCount if it finds more entries than that.
  if (global.number_entry > limits.maxEntryCount) {
    setError(error, ZerlinErrorUtils::errorWithMessage("The update archive holds too many entries."));
    return std::nullopt;
  }
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(global.number_entry));
  for (int rc = unzGoToFirstFile(archive.file); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(archive.file)) {
    unz_file_info64 info{};
    if (rc != UNZ_OK || names.size() >= limits.maxEntryCount ||
        unzGetCurrentFileInfo64(archive.file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      setError(error, damagedArchive("The update archive is damaged."));
      return std::nullopt;
    }
    std::string name(info.size_filename, '\0');
    if (info.size_filename > 0 &&
        unzGetCurrentFileInfo64(archive.file, &info, name.data(), info.size_filename, nullptr, 0, nullptr, 0) != UNZ_OK) {
      setError(error, damagedArchive("The update archive is damaged."));
      return std::nullopt;
    }
    name.resize(info.size_filename);
    names.push_back(std::move(name));
  }
  return names;
}

bool ZerlinUnzip::unzipFileAtPath(const std::string& archivePath, const std::string& destinationFolder,
                                  ErrorOut error, const Limits& limits) {
  Archive archive;
  archive.file = unzOpen64(archivePath.c_str());
  if (!archive.file) {
    setError(error, damagedArchive("The update archive can't be opened: it is damaged or not a zip archive."));
    return false;
  }
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(archive.file, &global) != UNZ_OK) {
    setError(error, damagedArchive("The update archive is damaged."));
    return false;
  }
  if (global.number_entry > limits.maxEntryCount) {
    setError(error, ZerlinErrorUtils::errorWithMessage("The update archive holds too many entries."));
    return false;
  }

  // Every entry is checked before the first byte is written.
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(global.number_entry));
  std::uint64_t declaredTotal = 0;
  for (int rc = unzGoToFirstFile(archive.file); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(archive.file)) {
    if (rc != UNZ_OK) {
      setError(error, damagedArchive("The update archive is damaged."));
      return false;
    }
    auto entry = readEntry(archive.file, error);
    if (!entry) return false;
    // The declared size bounds what is written (a longer entry fails below), so
    // the ratio of the declared sizes bounds the real one.
    if (entry->size > limits.ratioFloorBytes &&
        entry->size / std::max<std::uint64_t>(entry->compressedSize, 1) >= limits.maxCompressionRatio) {
      setError(error, refused(entry->name, "it unpacks to more than " + std::to_string(limits.maxCompressionRatio) +
                                               " times its stored size"));
      return false;
    }
    // Written as a subtraction so that the sum cannot overflow; the previous check keeps
    // declaredTotal at or below maxTotalSize, so the difference cannot wrap.
    if (entry->size > limits.maxTotalSize - declaredTotal) {
      setError(error, ZerlinErrorUtils::errorWithMessage("The update archive is too large to unpack."));
      return false;
    }
    declaredTotal += entry->size;
    entries.push_back(std::move(*entry));
  }

  // A freeSpace function in Limits replaces the statvfs lookup; nullopt skips the space check.
  auto freeBytes = limits.freeSpace ? limits.freeSpace(destinationFolder) : freeSpaceAt(destinationFolder);
  // The second test runs only when declaredTotal fits, so the subtraction cannot wrap. For
  // example, with 100 MB free, 80 MB declared and 30 MB reserved, the check fails because only 20
  // MB would remain.
  if (freeBytes && (declaredTotal > *freeBytes || limits.reservedBytes > *freeBytes - declaredTotal)) {
    // The disk's fault, not the release's: the package is not marked failed.
    setError(error, foundation::posixError(ENOSPC, destinationFolder));
    return false;
  }

  if (!foundation::NSFileManager::defaultManager().createDirectoryAtPath(destinationFolder, true, error))
    return false;
  // O_NOFOLLOW and O_DIRECTORY: the destination itself must be a folder, not a link.
  Fd root(::open(destinationFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) {
    setError(error, foundation::posixError(errno, destinationFolder));
    return false;
  }

  FolderOpener folders(root.fd);
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  std::uint64_t written = 0;
  size_t index = 0;
  // The second walk goes in step with entries by index; a different number of entries than in the
  // first pass counts as damage.
  for (int rc = unzGoToFirstFile(archive.file); rc != UNZ_END_OF_LIST_OF_FILE;
       rc = unzGoToNextFile(archive.file), ++index) {
    if (rc != UNZ_OK || index >= entries.size()) {
      setError(error, damagedArchive("The update archive is damaged."));
      return false;
    }
    const Entry& entry = entries[index];
    // A folder entry opens all its components; a file opens all but the last.
    size_t folderCount = entry.isDirectory ? entry.components.size() : entry.components.size() - 1;
    int folder = folders.open(entry.components, folderCount);
    if (folder < 0) {
      // A link or a file where a folder belongs: the entry would not land in the unpack folder.
      int code = errno;
      if (code == ELOOP || code == ENOTDIR) {
        setError(error, refused(entry.name, "its path does not lead into the unpack folder"));
      } else {
        setError(error, foundation::posixError(code, joined(destinationFolder, entry.name)));
      }
      return false;
    }
    if (entry.isDirectory) continue;

    const std::string& leaf = entry.components.back();
    if (int code = foundation::FileFaultPoint::enter(foundation::FileOperation::Write, joined(destinationFolder, entry.name))) {
      setError(error, foundation::posixError(code, joined(destinationFolder, entry.name)));
      return false;
    }
    // O_EXCL and O_NOFOLLOW make a second entry with the same name, or an item already there, fail
    // rather than be overwritten or followed.
    Fd out(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) {
      int code = errno;
      if (code == EEXIST || code == ELOOP) {
        setError(error, refused(entry.name, "it names an item that is already unpacked"));
      } else {
        setError(error, foundation::posixError(code, joined(destinationFolder, entry.name)));
      }
      return false;
    }
    if (unzOpenCurrentFile(archive.file) != UNZ_OK) {
      setError(error, damaged(entry.name));
      return false;
    }
    std::uint64_t entryBytes = 0;
    int n;
    // Bytes are counted before they are written, so an entry longer than declared, or a total past
    // maxTotalSize, stops before those bytes reach the disk.
    while ((n = unzReadCurrentFile(archive.file, buffer.get(), kBufferSize)) > 0) {
      entryBytes += static_cast<unsigned>(n);
      written += static_cast<unsigned>(n);
      if (entryBytes > entry.size || written > limits.maxTotalSize) {
        unzCloseCurrentFile(archive.file);
        setError(error, ZerlinErrorUtils::errorWithMessage("The update archive is too large to unpack."));
        return false;
      }
      int code = 0;
      if (!foundation::NSFileManager::writeAll(out.fd, buffer.get(), static_cast<size_t>(n),
                                               joined(destinationFolder, entry.name), &code)) {
        unzCloseCurrentFile(archive.file);
        setError(error, foundation::posixError(code, joined(destinationFolder, entry.name)));
        return false;
      }
    }
    // minizip checks the CRC only once the declared size was read, so a short entry is caught here.
    int closed = unzCloseCurrentFile(archive.file);
    // A negative n is a read or inflate error; a count that differs from the declared size marks a
    // short entry.
    if (n < 0 || entryBytes != entry.size || closed != UNZ_OK) {
      setError(error, damaged(entry.name));
      return false;
    }
    // Closed here rather than in the destructor, so an error from close is reported.
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) {
      setError(error, foundation::posixError(errno, joined(destinationFolder, entry.name)));
      return false;
    }
  }
  // The second walk must end after exactly as many entries as the first found.
  if (index != entries.size()) {
    setError(error, damagedArchive("The update archive is damaged."));
    return false;
  }
  return true;
}
