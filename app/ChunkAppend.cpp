#include "app/ChunkAppend.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/NSFileManager.h"

namespace chunked {
namespace {

// Writes go out in pieces of this size: one 10 MB write makes the page cache ask
// for large contiguous blocks, which first means compacting memory.
constexpr size_t kWritePiece = 32 * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The kernel refuses the copy for these files, not because of the disk: reads and writes do it instead.
bool copyRefused(int code) {
  return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EBADF ||
         code == ETXTBSY;
}

bool readWrite(int input, off_t& inputOffset, off_t inputSize, int output, off_t& outputOffset,
               const std::string& chunkPath, const std::string& outputName, std::optional<foundation::NSError>& error) {
  const size_t size = std::min<size_t>(kCopyBufferSize, static_cast<size_t>(std::max<off_t>(inputSize - inputOffset, 1)));
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    error = foundation::posixError(ENOMEM, chunkPath);
    return false;
  }
  auto* buffer = static_cast<char*>(mapped);
  bool ok = true;
  while (ok && inputOffset < inputSize) {
    ssize_t got = ::pread(input, buffer, std::min<size_t>(size, static_cast<size_t>(inputSize - inputOffset)),
                          inputOffset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = foundation::posixError(got < 0 ? errno : EIO, chunkPath);
      ok = false;
      break;
    }
    inputOffset += got;
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = ::pwrite(output, buffer + done, std::min<size_t>(kWritePiece, static_cast<size_t>(got - done)),
                             outputOffset);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // A write that takes nothing is a full disk or a size limit.
        error = foundation::posixError(put < 0 ? errno : ENOSPC, outputName);
        ok = false;
        break;
      }
      done += put;
      outputOffset += put;
    }
  }
  ::munmap(mapped, size);
  return ok;
}

}  // namespace

bool appendChunkFile(const std::string& chunkPath, int output, std::optional<foundation::NSError>& error,
                     CopyMode mode) {
  const std::string outputName = "the output file";
  Fd input(::open(chunkPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat in {}, out {};
  if (input.get() < 0 || ::fstat(input.get(), &in) != 0) {
    error = foundation::posixError(errno, chunkPath);
    return false;
  }
  if (::fstat(output, &out) != 0) {
    error = foundation::posixError(errno, outputName);
    return false;
  }
  const off_t inputSize = in.st_size;
  off_t inputOffset = 0;
  off_t outputOffset = out.st_size;
  while (mode == CopyMode::Kernel && inputOffset < inputSize) {
    size_t want = std::min<size_t>(kCopyBufferSize, static_cast<size_t>(inputSize - inputOffset));
    ssize_t copied = ::copy_file_range(input.get(), &inputOffset, output, &outputOffset, want, 0);
    if (copied > 0) continue;  // both offsets have moved on
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && copyRefused(errno)) {
      mode = CopyMode::ReadWrite;
      break;
    }
    if (copied == 0) {
      // The chunk file is shorter than it was when it was measured.
      error = foundation::posixError(EIO, chunkPath);
      return false;
    }
    // EFBIG, ENOSPC, EDQUOT, EIO: the disk's answer, and the same for any way of writing.
    error = foundation::posixError(errno, outputName);
    return false;
  }
  if (inputOffset < inputSize &&
      !readWrite(input.get(), inputOffset, inputSize, output, outputOffset, chunkPath, outputName, error))
    return false;
  return true;
}

}  // namespace chunked
