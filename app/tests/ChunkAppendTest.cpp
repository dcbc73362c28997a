// Appending a chunk file to the output: by the kernel's copy, or by reads and
// writes where the kernel refuses it; both give the same bytes at the same place.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "app/ChunkAppend.h"
#include "platform/testing/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using chunked::CopyMode;

// Bytes that differ along the whole length, so that a shifted or repeated piece shows.
std::string pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

int openOutput(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }

TEST(ChunkAppendTest, AppendsTheWholeChunkAfterWhatTheOutputHolds) {
  struct Case {
    const char* name;
    size_t before;
    size_t chunk;
  };
  const std::vector<Case> cases = {
      {"one byte to an empty file", 0, 1},
      {"a chunk after an odd-sized start", 101, 100},
      // Longer than one write piece and not a multiple of it.
      {"pieces and a rest", 7, 3 * 32 * 1024 + 5},
      // More than one read of the copy buffer.
      {"more than the copy buffer", 3, chunked::kCopyBufferSize + 17},
  };
  quorvi_testing::TempDir dir;
  for (CopyMode mode : {CopyMode::Kernel, CopyMode::ReadWrite}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == CopyMode::Kernel ? " (kernel)" : " (read and write)"));
      const std::string head = pattern(c.before, 1);
      const std::string chunk = pattern(c.chunk, 2);
      quorvi_testing::writeFile(dir.file("out.bin"), head);
      quorvi_testing::writeFile(dir.file("chunk.tmp"), chunk);
      int output = openOutput(dir.file("out.bin"));
      ASSERT_GE(output, 0);
      std::optional<foundation::NSError> error;
      EXPECT_TRUE(chunked::appendChunkFile(dir.file("chunk.tmp"), output, error, mode));
      ::close(output);
      EXPECT_FALSE(error.has_value());
      EXPECT_TRUE(quorvi_testing::readFile(dir.file("out.bin")) == head + chunk);
      // The chunk file is read, not consumed.
      EXPECT_EQ(fs::file_size(dir.file("chunk.tmp")), c.chunk);
    }
  }
}

TEST(ChunkAppendTest, AChunkOnAnotherFileSystemIsAppendedAll) {
  // The kernel may refuse to copy between two file systems; the append goes on by reads and writes.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  quorvi_testing::TempDir dir;
  struct stat shm {}, here {};
  ASSERT_EQ(::stat("/dev/shm", &shm), 0);
  ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
  if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
  const std::string chunkPath = "/dev/shm/quorvi-chunk-" + std::to_string(::getpid());
  const std::string chunk = pattern(200'000, 3);
  quorvi_testing::writeFile(chunkPath, chunk);
  quorvi_testing::writeFile(dir.file("out.bin"), "head");
  int output = openOutput(dir.file("out.bin"));
  ASSERT_GE(output, 0);
  std::optional<foundation::NSError> error;
  EXPECT_TRUE(chunked::appendChunkFile(chunkPath, output, error));
  ::close(output);
  fs::remove(chunkPath);
  EXPECT_FALSE(error.has_value());
  EXPECT_TRUE(quorvi_testing::readFile(dir.file("out.bin")) == "head" + chunk);
}

TEST(ChunkAppendTest, AFullDiskOrAMissingChunkFailsWithTheError) {
  quorvi_testing::TempDir dir;
  for (CopyMode mode : {CopyMode::Kernel, CopyMode::ReadWrite}) {
    SCOPED_TRACE(mode == CopyMode::Kernel ? "kernel" : "read and write");
    quorvi_testing::writeFile(dir.file("out.bin"), pattern(100, 4));
    quorvi_testing::writeFile(dir.file("chunk.tmp"), pattern(100, 5));
    int output = openOutput(dir.file("out.bin"));
    ASSERT_GE(output, 0);

    // The file may not grow past 150 bytes: the write is cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 150;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::optional<foundation::NSError> error;
    bool appended = chunked::appendChunkFile(dir.file("chunk.tmp"), output, error, mode);
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_FALSE(appended);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EFBIG);
    EXPECT_LE(fs::file_size(dir.file("out.bin")), 150u);

    std::optional<foundation::NSError> missing;
    EXPECT_FALSE(chunked::appendChunkFile(dir.file("gone.tmp"), output, missing, mode));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->code, ENOENT);
    ::close(output);
  }
}

}  // namespace
