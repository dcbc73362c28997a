#pragma once
// Dispatch queues: the one way to post work. Every queue runs on the executor
// installed with dispatch::setExecutor (virtual in tests, threaded in the host).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

class Queue : public std::enable_shared_from_this<Queue> {
 public:
  enum class Kind { Main, Serial, Global };

  // The main queue: runs on the main thread, one task at a time.
  static std::shared_ptr<Queue> main();
  // The process-wide concurrent queue.
  static std::shared_ptr<Queue> global();
  // A new serial queue: tasks run one at a time, in the order they were posted.
  static std::shared_ptr<Queue> serial(std::string label);
  // A serial queue whose tasks always run on one thread of its own, kept for the
  // life of the executor: for work whose library keeps state per thread.
  static std::shared_ptr<Queue> serialOnOwnThread(std::string label);

  void async(Task task);
  void asyncAfter(Duration delay, Task task);
  // Runs the task on this queue and waits for it. On the current queue it runs inline.
  void sync(Task task);

  // True while the calling code runs as a task of this queue.
  bool isCurrent() const;
  Kind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  bool hasOwnThread() const { return ownThread_; }

  Queue(Kind kind, std::string label, bool ownThread = false)
      : kind_(kind), label_(std::move(label)), ownThread_(ownThread) {}

 private:
  Kind kind_;
  std::string label_;
  bool ownThread_;
};

using QueuePtr = std::shared_ptr<Queue>;

// The queue whose task is running on this thread, or null.
Queue* currentQueue();

}  // namespace dispatch
