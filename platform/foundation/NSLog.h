#pragma once
// The system log. Every line goes through one sink, which tests can capture.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

void NSLog(const std::string& message);

class LogSink {
 public:
  using Writer = std::function<void(const std::string&)>;
  // Replaces the writer (stderr by default); returns the previous one.
  static Writer setWriter(Writer writer);
};

// Captures every log line for its lifetime, in place of the writer before it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;
  size_t count(const std::string& fragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogSink::Writer previous_;
};

}  // namespace foundation
