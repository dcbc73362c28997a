#pragma once
// Byte streams on files: an input stream reads a regular file from the start, an
// output stream writes to a file, from its end in append mode. Reads and writes
// are blocking; a failure leaves the stream in the error state with its error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSError.h"

namespace foundation {

using NSInteger = long;

enum class NSStreamStatus { NSStreamStatusNotOpen, NSStreamStatusOpen, NSStreamStatusAtEnd, NSStreamStatusClosed, NSStreamStatusError };

class NSStream {
 public:
  virtual ~NSStream();
  NSStream(const NSStream&) = delete;
  NSStream& operator=(const NSStream&) = delete;

  virtual void open() = 0;
  void close();
  NSStreamStatus streamStatus() const { return status_; }
  const std::optional<NSError>& streamError() const { return error_; }

 protected:
  explicit NSStream(std::string path) : path_(std::move(path)) {}
  void fail(int code);

  const std::string path_;
  int fd_ = -1;
  NSStreamStatus status_ = NSStreamStatus::NSStreamStatusNotOpen;
  std::optional<NSError> error_;
};

class NSInputStream : public NSStream {
 public:
  static std::shared_ptr<NSInputStream> inputStreamWithFileAtPath(const std::string& path);
  explicit NSInputStream(std::string path) : NSStream(std::move(path)) {}

  // Only a regular file opens (checked on the opened descriptor).
  void open() override;
  // True while a read may give bytes: open and not at the end yet.
  bool hasBytesAvailable() const { return status_ == NSStreamStatus::NSStreamStatusOpen; }
  // Bytes read (at most maxLength), 0 at the end, -1 on an error.
  NSInteger read(std::uint8_t* buffer, size_t maxLength);
};

class NSOutputStream : public NSStream {
 public:
  // With `append`, writes go after the file's current end; else the file starts empty.
  static std::shared_ptr<NSOutputStream> outputStreamToFileAtPath(const std::string& path, bool append);
  NSOutputStream(std::string path, bool append) : NSStream(std::move(path)), append_(append) {}

  void open() override;
  bool hasSpaceAvailable() const { return status_ == NSStreamStatus::NSStreamStatusOpen; }
  // Bytes written, which may be fewer than asked when the file cannot take more; -1 on an error.
  NSInteger write(const std::uint8_t* buffer, size_t length);

 private:
  const bool append_;
};

}  // namespace foundation
