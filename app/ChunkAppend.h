#pragma once
// Appending a downloaded chunk's file to the end of the output file.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/NSError.h"

namespace chunked {

// How the bytes move: copied by the kernel (they never pass through this
// process), or read into a buffer and written back out.
enum class CopyMode { Kernel, ReadWrite };

// Reads of the read-and-write path are at most this long.
inline constexpr size_t kCopyBufferSize = 20'000'000;

// Appends the whole file at `chunkPath` to `output`, an open file whose size is
// where the bytes go. A kernel copy that the kernel refuses (another file system,
// one without support) goes on by reads and writes from where it stopped. False,
// with the error, on a failed read, a failed or short write, or a chunk file that
// ends before its size.
bool appendChunkFile(const std::string& chunkPath, int output, std::optional<foundation::NSError>& error,
                     CopyMode mode = CopyMode::Kernel);

}  // namespace chunked
