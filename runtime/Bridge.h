#pragma once
// The JavaScript runtime: module instances, the bundle URL, the engine on its
// own queue, events, views and reloads.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NSURL.h"
#include "runtime/NativeModule.h"
#include "runtime/ScriptEngine.h"
#include "runtime/ViewManager.h"

namespace runtime {

class Bridge;
class RootView;

class BridgeDelegate {
 public:
  virtual ~BridgeDelegate() = default;
  virtual std::optional<foundation::NSURL> sourceURLForBridge(Bridge& bridge) = 0;
  virtual std::vector<std::shared_ptr<NativeModule>> extraModulesForBridge(Bridge&) { return {}; }
  virtual bool concurrentRootEnabled() { return false; }
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using EngineFactory = std::function<std::unique_ptr<ScriptEngine>(Bridge&)>;

  // Creates the runtime, asks the delegate for the bundle URL and modules, and starts loading.
  static std::shared_ptr<Bridge> create(BridgeDelegate* delegate, foundation::Value launchOptions);
  // The engine that new runtimes use (the recording engine when none is set).
  static void setEngineFactory(EngineFactory factory);

  std::optional<foundation::NSURL> bundleURL() const;
  void setBundleURL(std::optional<foundation::NSURL> url);
  // Tears the modules and the engine down and sets up anew, on the main queue.
  void reload();
  void invalidate();
  bool isValid() const { return valid_; }
  // Increments at every set-up; events and results of an older one are dropped.
  int generation() const { return generation_; }
  const foundation::Value& launchOptions() const { return launchOptions_; }
  BridgeDelegate* delegate() const { return delegate_; }

  std::shared_ptr<NativeModule> moduleForName(const std::string& name) const;
  template <class T>
  std::shared_ptr<T> moduleForClass() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& module : modules_)
      if (auto typed = std::dynamic_pointer_cast<T>(module)) return typed;
    return nullptr;
  }
  std::vector<std::shared_ptr<NativeModule>> modules() const;

  // Calls from the engine. Async and promise methods run on the module's method queue.
  // An engine passes the set-up it belongs to: once a reload ended that one, its calls
  // reach no module (SetUpEnded), not even the next set-up's; 0 means whichever is current.
  enum class CallResult { Dispatched, UnknownModule, UnknownMethod, WrongKind, SetUpEnded };
  CallResult callMethod(const std::string& moduleName, const std::string& methodName, Value args,
                        std::vector<Callback> callbacks, Promise promise, int callerGeneration = 0);
  CallResult callSyncMethod(const std::string& moduleName, const std::string& methodName, const Value& args,
                            Value& result, int callerGeneration = 0);

  // Safe from any thread: delivered to the engine on the JavaScript queue.
  void enqueueEvent(const std::string& moduleName, const std::string& eventName, Value body);
  // Safe from any thread; only queues the emission of [name] or [name, body] on the device-event channel.
  void emitDeviceEvent(Value args);
  // Runs work on the JavaScript queue while this set-up is current. Work from every thread
  // waits in one inbox, in the order it came, and reaches the queue in turns of up to
  // kMaxDeliveriesPerTurn: one hop and one wake-up for many. Each piece of work is its own
  // entry into the engine, so promise jobs run between them as they would one task apiece.
  void dispatchToJS(std::function<void(ScriptEngine&)> work);
  // Safe from any thread: the settlement of the promise that the engine of set-up `generation`
  // handed out under `token`, delivered as the other work is (ScriptEngine::settlePromise);
  // dropped once that set-up is gone.
  void settleInJS(int generation, std::uint64_t token, Settlement settlement);
  dispatch::QueuePtr jsQueue() const { return jsQueue_; }
  static constexpr size_t kMaxDeliveriesPerTurn = 256;

 private:
  struct PendingCall {
    std::shared_ptr<NativeModule> module;
    const std::string* methodName;  // the module's own key
    const MethodSpec* spec;
    Value args;
    std::vector<Callback> callbacks;
    Promise promise;
  };

 public:
  // While one is open on a thread, that thread's async and promise calls into this runtime
  // are held and handed to their method queues when the outermost closes: one task per queue
  // for up to kMaxCallsPerHandOff calls, each queue's calls in the order they were made.
  // Every turn of the JavaScript queue opens one; an engine opens one for its other entries.
  class CallBatch {
   public:
    explicit CallBatch(Bridge& bridge);
    ~CallBatch();
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

   private:
    Bridge* bridge_;
    CallBatch* outer_;
    CallBatch* holder_;  // the outermost open batch of this runtime on the thread
    std::vector<PendingCall> calls_;
    friend class Bridge;
  };
  static constexpr size_t kMaxCallsPerHandOff = 128;
  // True when a call batch of this runtime is open on the calling thread: whoever opened it
  // holds the runtime until it closes, so the engine's calls need not lock a weak reference.
  bool hasOpenBatchOnThisThread() const;
  // Hands the calls held on this thread over now: work that the caller then posts to a
  // module's queue itself (views on the main queue) comes after them, as it was asked.
  void flushCalls();

  // Views, on the main queue. Tags start at 1; 0 means the component is unknown. A view made
  // for a root view (its tag from runComponent) goes into that one, else into rootView().
  int createView(const std::string& componentName, const Value& props, ViewEventSink events, int rootTag = 0);
  bool updateView(int tag, const Value& props);
  // The bundle listens to a view event: a property of that name, when the view has one, becomes true.
  void listenToViewEvent(int tag, const std::string& eventName);
  bool viewCommand(int tag, const std::string& name, const Value& args);
  void destroyView(int tag);
  std::shared_ptr<void> viewForTag(int tag) const;
  // The manager that made the view with this tag: it tells the view's kind.
  std::shared_ptr<ViewManager> viewManagerForTag(int tag) const;
  // The view of the tag when its manager's views are UIKit views, or null.
  std::shared_ptr<uikit::UIView> uiViewForTag(int tag) const;
  // The view that the bundle's views are placed in (the root controller's view of the phone window).
  void setRootView(const std::shared_ptr<uikit::UIView>& view);
  std::shared_ptr<uikit::UIView> rootView() const;
  // Root views, on the main queue: runs the component registered under the root view's module
  // name in it and answers the tag its views are made under; a reload runs it again.
  int runComponent(const std::shared_ptr<RootView>& root);
  // Takes the views of that root view down and tells the bundle.
  void unmountComponent(int rootTag);
  bool isRunningRootTag(int rootTag) const;

  Bridge(BridgeDelegate* delegate, foundation::Value launchOptions);

 private:
  void setUp();
  void tearDown();
  void startFrameUpdates();

  static void runCall(PendingCall& call);
  // The module of that name in the caller's set-up, if it is still the current one.
  CallResult moduleForCaller(const std::string& name, int callerGeneration, std::shared_ptr<NativeModule>& module) const;
  // Posts the calls, grouped by method queue.
  static void handOff(std::vector<PendingCall>& calls);

  // One piece of work for the JavaScript queue: events and settlements, the bulk of the
  // traffic, are kept as data rather than wrapped in closures.
  struct JSDelivery {
    enum class Kind : unsigned char { Work, Event, Settle } kind = Kind::Work;
    bool fulfilled = false;             // a settlement: resolved with `value`, else rejected
    std::uint64_t token = 0;            // a settlement's promise
    Value value;                        // an event's body, or a settlement's result
    std::unique_ptr<Rejection> rejection;
    std::function<void(ScriptEngine&)> work;
    std::string moduleName, eventName;  // an event
  };
  // Work for the JavaScript queue of one set-up, taken from `head` on. The list's storage
  // goes back and forth between the producers and the turns (up to kKeptDeliveries).
  struct JSInbox {
    int generation = 0;
    std::shared_ptr<ScriptEngine> engine;
    dispatch::QueuePtr queue;
    std::mutex mutex;
    std::vector<JSDelivery> work, spare;
    size_t head = 0;
    bool turnPosted = false;  // a turn is queued or running; it takes what comes meanwhile
  };
  static constexpr size_t kKeptDeliveries = 4096;
  // Queues the delivery in the current set-up's inbox; `generation` 0 means whichever is current.
  void deliverToJS(JSDelivery delivery, int generation = 0);
  void runJSTurn(const std::shared_ptr<JSInbox>& inbox);

  BridgeDelegate* delegate_;
  foundation::Value launchOptions_;
  mutable std::mutex mutex_;
  std::optional<foundation::NSURL> bundleURL_;
  std::optional<foundation::NSURL> delegateBundleURL_;
  std::vector<std::shared_ptr<NativeModule>> modules_;
  std::map<std::string, std::shared_ptr<NativeModule>> modulesByName_;
  std::shared_ptr<ScriptEngine> engine_;
  dispatch::QueuePtr jsQueue_;
  // Its own lock: every result and event takes it, and the bundle's calls take mutex_.
  mutable std::mutex inboxMutex_;
  std::shared_ptr<JSInbox> jsInbox_;
  dispatch::TimerPtr displayLink_;
  std::atomic<int> generation_{0};
  std::atomic<bool> valid_{false};

  struct ViewRecord {
    std::shared_ptr<ViewManager> manager;
    std::shared_ptr<void> view;
    std::shared_ptr<uikit::UIView> uiView;
    int rootTag = 0;
  };
  std::map<int, ViewRecord> views_;
  std::map<int, std::weak_ptr<RootView>> rootViews_;
  void rerunRootViews();
  std::weak_ptr<uikit::UIView> rootView_;
  int nextTag_ = 1;
};

}  // namespace runtime
