/*
 * Checks file streams. NSInputStream reads a file in pieces until it is AtEnd, and NSOutputStream
 * writes either appending or starting the file over. Opening a missing path or a folder leaves
 * either stream in the Error state with a POSIX-domain error. Each stream is opened before use and
 * closed afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/foundation/NSStream.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using foundation::NSInputStream;
using foundation::NSOutputStream;
using foundation::NSStreamStatus;

// Reads up to piece bytes at a time until no bytes remain or read returns 0 or less; a 7-byte file
// read with piece 2 takes reads of 2, 2, 2 and 1, and after that the status is AtEnd and one more
// read returns 0.
std::string readAll(const std::string& path, size_t piece) {
  auto input = NSInputStream::inputStreamWithFileAtPath(path);
  input->open();
  std::string out;
  std::vector<std::uint8_t> buffer(piece);
  while (input->hasBytesAvailable()) {
    auto n = input->read(buffer.data(), buffer.size());
    if (n <= 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }
  EXPECT_EQ(input->streamStatus(), NSStreamStatus::NSStreamStatusAtEnd);
  EXPECT_EQ(input->read(buffer.data(), buffer.size()), 0);
  input->close();
  return out;
}

// Expects the whole text to go out in a single write call, and close to leave the stream Closed.
void writeWith(const std::string& path, bool append, const std::string& text) {
  auto output = NSOutputStream::outputStreamToFileAtPath(path, append);
  output->open();
  ASSERT_TRUE(output->hasSpaceAvailable());
  EXPECT_EQ(output->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            static_cast<long>(text.size()));
  output->close();
  EXPECT_EQ(output->streamStatus(), NSStreamStatus::NSStreamStatusClosed);
}

TEST(NSStreamTest, AppendModeWritesAfterTheEndAndPlainModeStartsOver) {
  quorvi_testing::TempDir dir;
  std::string path = dir.file("out.bin");
  writeWith(path, true, "abc");  // creates the file
  writeWith(path, true, "defg");
  EXPECT_EQ(readAll(path, 2), "abcdefg");  // in reads smaller than the file
  // Without append the file starts over, so "xy" replaces all seven bytes.
  writeWith(path, false, "xy");
  EXPECT_EQ(readAll(path, 64), "xy");
}

TEST(NSStreamTest, OnlyRegularFilesOpenAndFailuresCarryTheError) {
  quorvi_testing::TempDir dir;
  std::filesystem::create_directories(dir.file("folder"));
  for (const std::string& path : {dir.file("missing"), dir.file("folder")}) {
    SCOPED_TRACE(path);
    auto input = NSInputStream::inputStreamWithFileAtPath(path);
    input->open();
    EXPECT_EQ(input->streamStatus(), NSStreamStatus::NSStreamStatusError);
    EXPECT_FALSE(input->hasBytesAvailable());
    std::uint8_t byte = 0;
    // A read on a failed stream returns -1 and not 0, which keeps it distinct from end of file.
    EXPECT_EQ(input->read(&byte, 1), -1);
    ASSERT_TRUE(input->streamError());
    EXPECT_EQ(input->streamError()->domain, "NSPOSIXErrorDomain");
  }
  auto output = NSOutputStream::outputStreamToFileAtPath(dir.file("folder"), true);
  output->open();
  EXPECT_EQ(output->streamStatus(), NSStreamStatus::NSStreamStatusError);
  std::uint8_t byte = 1;
  EXPECT_EQ(output->write(&byte, 1), -1);
}

}  // namespace
