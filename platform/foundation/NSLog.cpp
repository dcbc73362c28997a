/*
 * Sends every log message through one replaceable writer, which by default prefixes each line and
 * writes to stderr. LogCapture swaps in a writer that collects messages, and its destructor puts
 * the previous writer back.
 */
#include "platform/foundation/NSLog.h"

#include <cstdio>

namespace foundation {
namespace {
std::mutex gSinkMutex;
LogSink::Writer& writer() {
  // Each line of a message gets the prefix; an empty one (a message that starts with a
  // line break) is left out rather than written as a bare prefix.
  static LogSink::Writer w = [](const std::string& message) {
    std::string out;
    size_t start = 0;
    while (start <= message.size()) {
      size_t end = message.find('\n', start);
      if (end == std::string::npos) end = message.size();
      if (end > start) out += "Quorvi: " + message.substr(start, end - start) + "\n";
      start = end + 1;
    }
    // A message that is empty or holds only line breaks still writes one bare prefix line.
    if (out.empty()) out = "Quorvi:\n";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
  };
  return w;
}
}  // namespace

void NSLog(const std::string& message) {
  // The writer is copied under the lock and called outside it. A writer may then call setWriter
  // without deadlock, and a concurrent replacement cannot destroy the copy in use.
  LogSink::Writer w;
  {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    w = writer();
  }
  if (w) w(message);
}

LogSink::Writer LogSink::setWriter(Writer next) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  Writer previous = std::move(writer());
  writer() = std::move(next);
  return previous;
}

LogCapture::LogCapture() {
  // No prefix is added, and each message is one entry, with its line breaks kept.
  previous_ = LogSink::setWriter([this](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { LogSink::setWriter(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool LogCapture::contains(const std::string& fragment) const { return count(fragment) > 0; }

// Counts entries that contain the fragment, not occurrences, so an entry that holds it twice
// counts once.
size_t LogCapture::count(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (auto& line : lines_)
    if (line.find(fragment) != std::string::npos) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace foundation
