/*
 * Runs a script bridge between native modules and a script engine. setUp creates the registered
 * modules and the delegate's extra modules, an engine and an inbox for the current generation,
 * then loads the bundle on one shared serial script queue. tearDown invalidates all of these, and
 * reload runs tearDown and then setUp on the main queue. Script-side calls enter through
 * callMethod or callSyncMethod and are checked against the caller's generation. Asynchronous calls
 * made while a CallBatch is open are held and handed off grouped by method queue. Work for the
 * engine goes through deliverToJS and is drained by runJSTurn in bounded turns.
 */
#include "runtime/Bridge.h"
#include "runtime/SettlementLedger.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIView.h"
#include "runtime/FatalError.h"
#include "runtime/FrameUpdateObserver.h"
#include "runtime/LinkingManager.h"
#include "runtime/ModuleRegistry.h"
#include "runtime/RootView.h"

namespace runtime {
namespace {
// Guards the engine factory both when it is replaced and when setUp calls it.
std::mutex gFactoryMutex;
// The innermost call batch open on this thread.
thread_local Bridge::CallBatch* tOpenBatch = nullptr;
// Kept as a function-local static, so the factory exists before its first use whatever the order
// of static initialization.
Bridge::EngineFactory& engineFactory() {
  static Bridge::EngineFactory factory;
  return factory;
}

using dispatch::runOnMain;
// "frame" as [x, y, width, height] or {x, y, width, height}, and "hidden"; false when the value does not fit.
bool applyLayoutProperty(uikit::UIView& view, const std::string& name, const Value& value) {
  // "hidden" accepts only a boolean. Any other value returns false, and the caller then passes the
  // property on to the view manager.
  if (name == "hidden") {
    if (!value.is_boolean()) return false;
    view.setHidden(value.get<bool>());
    return true;
  }
  // Any name other than "hidden" and "frame" is left for the view manager.
  if (name != "frame") return false;
  double f[4];
  static const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const Value* v = nullptr;
    // An array must have exactly four elements. An object must name each of x, y, width and
    // height, and any other keys are ignored.
    if (value.is_array() && value.size() == 4) v = &value[i];
    else if (value.is_object() && value.contains(keys[i])) v = &value[keys[i]];
    if (!v || !v->is_number()) return false;
    f[i] = v->get<double>();
    // A non-finite value, or a negative width or height, rejects the whole frame. For example, [0,
    // 0, -1, 10] fails at i = 2 and the view keeps its old frame.
    if (!std::isfinite(f[i]) || (i >= 2 && f[i] < 0)) return false;
  }
  view.setFrame(coregraphics::CGRect{{f[0], f[1]}, {f[2], f[3]}});
  return true;
}

}  // namespace

// Only bridges set up after this call use the new factory. An empty factory makes setUp fall back
// to a RecordingScriptEngine.
void Bridge::setEngineFactory(EngineFactory factory) {
  std::lock_guard<std::mutex> lock(gFactoryMutex);
  engineFactory() = std::move(factory);
}

Bridge::Bridge(BridgeDelegate* delegate, foundation::Value launchOptions)
    : delegate_(delegate), launchOptions_(std::move(launchOptions)) {}

// setUp calls shared_from_this, so the bridge must already be owned by a shared_ptr when setUp
// runs; create keeps that order.
std::shared_ptr<Bridge> Bridge::create(BridgeDelegate* delegate, foundation::Value launchOptions) {
  linkCoreModules();
  auto bridge = std::make_shared<Bridge>(delegate, std::move(launchOptions));
  bridge->setUp();
  return bridge;
}

std::optional<foundation::NSURL> Bridge::bundleURL() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bundleURL_;
}

void Bridge::setBundleURL(std::optional<foundation::NSURL> url) {
  std::lock_guard<std::mutex> lock(mutex_);
  bundleURL_ = std::move(url);
}

void Bridge::setUp() {
  // The generation is raised before the new modules are published, which moduleForCaller relies on
  // to turn away an older engine.
  ++generation_;
  // The delegate's URL replaces the current one only when the delegate's answer changed,
  // so a URL set from outside survives a reload.
  std::optional<foundation::NSURL> delegateURL;
  if (delegate_) delegateURL = delegate_->sourceURLForBridge(*this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // For example, the delegate answers A at the first set-up, and then B is set from outside. A
    // reload where the delegate still answers A keeps B; only a different answer replaces it. A
    // nullopt answer never clears the URL.
    if (delegateURL && delegateURL != delegateBundleURL_) bundleURL_ = delegateURL;
    delegateBundleURL_ = delegateURL;
  }

  auto self = shared_from_this();
  std::vector<std::shared_ptr<NativeModule>> created;
  std::vector<bool> setUpOnMain;
  for (auto& moduleClass : ModuleRegistry::modules()) {
    // A module that asks for main-queue set-up is made and initialized there.
    std::shared_ptr<NativeModule> module;
    // runOnMainAndWait blocks until the module exists, so attach below always sees a non-null
    // module created on main.
    if (moduleClass.requiresMainQueueSetup)
      dispatch::runOnMainAndWait([&] { module = moduleClass.create(); });
    else
      module = moduleClass.create();
    // Every module is attached before any is initialized, so initialize can find the other modules
    // through the bridge.
    module->attach(self, moduleClass.name);
    created.push_back(std::move(module));
    setUpOnMain.push_back(moduleClass.requiresMainQueueSetup);
  }
  if (delegate_)
    for (auto& module : delegate_->extraModulesForBridge(*this)) {
      // Null extra modules are skipped. Extra modules are attached with an empty name and are
      // always initialized on the calling thread.
      if (!module) continue;
      module->attach(self, "");
      created.push_back(module);
      setUpOnMain.push_back(false);
    }
  std::shared_ptr<ScriptEngine> engine;
  {
    std::lock_guard<std::mutex> factoryLock(gFactoryMutex);
    engine = engineFactory() ? std::shared_ptr<ScriptEngine>(engineFactory()(*this))
                             : std::make_shared<RecordingScriptEngine>();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    modules_ = created;
    modulesByName_.clear();
    // A later module with the same moduleName replaces an earlier one in the lookup map, while
    // modules_ keeps both.
    for (auto& module : created) modulesByName_[module->moduleName()] = module;
    engine_ = engine;
    // One thread for every set-up, kept across reloads: the engine keeps state per thread
    // (a run loop with its descriptors), made once rather than per reload.
    static const dispatch::QueuePtr javaScriptQueue = dispatch::Queue::serialOnOwnThread("com.quorvi.JavaScript");
    jsQueue_ = javaScriptQueue;
    auto inbox = std::make_shared<JSInbox>();
    // The inbox records the generation it was made for. Deliveries tagged with another generation,
    // and turns that see a newer generation, drop their work.
    inbox->generation = generation_;
    inbox->engine = engine;
    inbox->queue = jsQueue_;
    // inboxMutex_ is taken while mutex_ is held; tearDown takes the two in the same order.
    std::lock_guard<std::mutex> inboxLock(inboxMutex_);
    jsInbox_ = std::move(inbox);
  }
  // valid_ is set only after the modules and the inbox are published. runJSTurn checks it before
  // each delivery.
  valid_ = true;
  for (size_t i = 0; i < created.size(); ++i) {
    if (setUpOnMain[i])
      dispatch::runOnMainAndWait([&] { created[i]->initialize(); });
    else
      created[i]->initialize();
  }
  startFrameUpdates();

  auto url = bundleURL();
  if (!url) {
    // Without a URL the modules stay set up and running, but no bundle is loaded and no root view
    // is run again.
    FatalErrorReport::report(foundation::NSError::make("RCTJavaScriptLoaderErrorDomain", 1,
                                                       "No bundle URL present."));
    return;
  }
  // The read and the load run on the script queue through the inbox, ahead of any work queued
  // after them, not on the calling thread.
  dispatchToJS([url = *url](ScriptEngine& e) {
    std::optional<foundation::NSError> error;
    std::optional<foundation::NSData> data;
    // Only file URLs are read. Any other scheme gets error code 2, and every failure is reported
    // as code 3 with the cause's description.
    if (url.isFileURL())
      data = foundation::NSFileManager::contentsAtPath(url.path(), &error);
    else
      error = foundation::NSError::make("RCTJavaScriptLoaderErrorDomain", 2,
                                        "Only file bundles can be loaded: " + url.absoluteString());
    if (!data) {
      FatalErrorReport::report(foundation::NSError::make(
          "RCTJavaScriptLoaderErrorDomain", 3,
          "Could not load the bundle at " + url.absoluteString() + ": " + error->localizedDescription()));
      return;
    }
    e.loadBundle(url, std::string(data->begin(), data->end()));
  });
  // Root views still shown run their components again in the new bundle.
  rerunRootViews();
}

void Bridge::startFrameUpdates() {
  // Observers are held weakly, so the timer does not keep a torn-down set of modules alive.
  std::vector<std::weak_ptr<NativeModule>> observers;
  for (auto& module : modules())
    if (dynamic_cast<FrameUpdateObserver*>(module.get())) observers.push_back(module);
  // No timer is scheduled when no module observes frame updates.
  if (observers.empty()) return;
  auto last = std::make_shared<double>(-1);
  // The timer repeats every 1e9 / 60 ns, about 16.67 ms. All ticks share `last`, which starts at
  // -1 so that the first update reports a zero delta.
  displayLink_ = dispatch::Timer::schedule(std::chrono::nanoseconds(1'000'000'000 / 60), true,
                                           [observers, last](dispatch::Timer&) {
    double now = std::chrono::duration<double>(dispatch::Clock::monotonic()).count();
    // For example, ticks at 10.000 s and 10.017 s report deltas of 0 and 0.017.
    FrameUpdate update{now, *last < 0 ? 0 : now - *last};
    *last = now;
    for (auto& weak : observers) {
      auto module = weak.lock();
      // Modules that are gone, invalidated or paused are skipped at tick time.
      if (!module || module->isInvalidated()) continue;
      auto* observer = dynamic_cast<FrameUpdateObserver*>(module.get());
      if (observer->isPaused()) continue;
      // Each update runs on the module's own method queue. Invalidation is checked again there,
      // because it can happen between the tick and the run.
      module->methodQueue()->async([module, observer, update] {
        if (!module->isInvalidated()) observer->didUpdateFrame(update);
      });
    }
  });
}

void Bridge::tearDown() {
  // valid_ is cleared first, so a script turn that is already running stops at its next delivery.
  valid_ = false;
  SettlementLedger::generationEnded(generation_);
  // The display link stops before the modules are invalidated, so no new frame update is posted to
  // them.
  if (displayLink_) displayLink_->invalidate();
  displayLink_.reset();
  std::vector<std::shared_ptr<NativeModule>> old;
  std::shared_ptr<ScriptEngine> engine;
  dispatch::QueuePtr queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The modules and the engine are moved out under the lock, so lookups made afterwards find no
    // module.
    old.swap(modules_);
    modulesByName_.clear();
    engine = std::move(engine_);
    {
      std::lock_guard<std::mutex> inboxLock(inboxMutex_);
      // Dropping the inbox makes deliverToJS discard deliveries until the next setUp creates a new
      // inbox.
      jsInbox_.reset();
    }
    queue = jsQueue_;
    // Every registered view is detached and forgotten. rootViews_ is kept, so setUp can run the
    // root components again.
    for (auto& [tag, record] : views_)
      if (record.uiView) record.uiView->removeFromSuperview();
    views_.clear();
  }
  auto main = dispatch::Queue::main();
  for (auto& module : old) {
    module->markInvalidated();
    // Main-queue modules hear it now, so that a reload's new modules and bundle come after it.
    auto queue = module->methodQueue();
    // A main-queue module is invalidated synchronously only when teardown itself runs on main.
    // Otherwise invalidate is posted to the module's queue.
    if (queue == main && main->isCurrent())
      module->invalidate();
    else
      queue->async([module] { module->invalidate(); });
  }
  // The engine is invalidated on the script queue, after any turn that is already queued there.
  if (engine && queue) queue->async([engine] { engine->invalidate(); });
}

void Bridge::reload() {
  auto self = shared_from_this();
  // The work is posted even when the caller is on main, so the caller's current task finishes
  // first. The captured pointer keeps the bridge alive until the task runs.
  dispatch::Queue::main()->async([self] {
    self->tearDown();
    self->setUp();
  });
}

void Bridge::invalidate() {
  auto self = shared_from_this();
  // The captured shared pointer keeps the bridge alive until tearDown has run.
  runOnMain([self] { self->tearDown(); });
}

std::shared_ptr<NativeModule> Bridge::moduleForName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = modulesByName_.find(name);
  return it == modulesByName_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<NativeModule>> Bridge::modules() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return modules_;
}

Bridge::CallResult Bridge::moduleForCaller(const std::string& name, int callerGeneration,
                                           std::shared_ptr<NativeModule>& module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // setUp counts the new generation before it puts its modules in, and tearDown takes the
  // old ones out first: under this lock an old engine sees either no modules or a newer count.
  if (callerGeneration != 0 && callerGeneration != generation_) return CallResult::SetUpEnded;
  auto it = modulesByName_.find(name);
  if (it == modulesByName_.end()) return CallResult::UnknownModule;
  module = it->second;
  return CallResult::Dispatched;
}

Bridge::CallResult Bridge::callMethod(const std::string& moduleName, const std::string& methodName,
                                      Value args, std::vector<Callback> callbacks, Promise promise,
                                      int callerGeneration) {
  std::shared_ptr<NativeModule> module;
  // Only Dispatched goes on; any other result is returned to the caller unchanged.
  if (auto found = moduleForCaller(moduleName, callerGeneration, module); found != CallResult::Dispatched) return found;
  auto it = module->methods().find(methodName);
  if (it == module->methods().end()) return CallResult::UnknownMethod;
  // A sync method called through the asynchronous path is refused as WrongKind; callSyncMethod
  // refuses the opposite case.
  if (it->second.kind == MethodKind::Sync) return CallResult::WrongKind;
  PendingCall call{std::move(module), &it->first, &it->second, std::move(args), std::move(callbacks),
                   std::move(promise)};
  // The innermost batch for this bridge on this thread decides. Its holder is the outermost batch
  // for the same bridge, so nested batches share one list.
  for (CallBatch* batch = tOpenBatch; batch; batch = batch->outer_)
    if (batch->bridge_ == this) {
      CallBatch* holder = batch->holder_;
      holder->calls_.push_back(std::move(call));
      // A long entry hands its calls over as they fill a batch; they need not wait for its end.
      if (holder->calls_.size() >= kMaxCallsPerHandOff) handOff(holder->calls_);
      return CallResult::Dispatched;
    }
  // When no batch is open, each call becomes its own task on its module's method queue.
  auto queue = call.module->methodQueue();
  queue->async([call = std::move(call)]() mutable { runCall(call); });
  return CallResult::Dispatched;
}

void Bridge::runCall(PendingCall& call) {
  try {
    // Only std::exception subclasses are caught. The promise is then rejected with code
    // E_NATIVE_EXCEPTION and the exception's message.
    call.spec->body(call.args, call.callbacks, call.promise);
  } catch (const std::exception& e) {
    foundation::NSLog("Exception in " + call.module->moduleName() + "." + *call.methodName + ": " + e.what());
    call.promise.reject("E_NATIVE_EXCEPTION", e.what());
  }
}

void Bridge::handOff(std::vector<PendingCall>& calls) {
  // The list is swapped out first, so calls added while tasks are being posted start a fresh list.
  if (calls.empty()) return;
  std::vector<PendingCall> held;
  held.swap(calls);
  // Calls to one queue go in one task, in the order they were made; other queues' calls are independent.
  std::vector<std::pair<dispatch::QueuePtr, std::vector<PendingCall>>> byQueue;
  for (auto& call : held) {
    auto queue = call.module->methodQueue();
    // For example, calls to queues A, B, A make two tasks: A runs calls 1 and 3 in that order, and
    // B runs call 2.
    auto group = std::find_if(byQueue.begin(), byQueue.end(), [&](auto& g) { return g.first == queue; });
    if (group == byQueue.end()) {
      byQueue.emplace_back(std::move(queue), std::vector<PendingCall>{});
      group = std::prev(byQueue.end());
    }
    group->second.push_back(std::move(call));
  }
  for (auto& [queue, group] : byQueue) {
    // A lone call is moved straight into its task, with no shared vector.
    if (group.size() == 1) {
      queue->async([call = std::move(group.front())]() mutable { runCall(call); });
      continue;
    }
    auto shared = std::make_shared<std::vector<PendingCall>>(std::move(group));
    queue->async([shared] {
      for (auto& call : *shared) runCall(call);
    });
  }
}

// holder_ starts as this batch. The loop leaves it at the outermost open batch for the same
// bridge, even when batches of other bridges lie between them.
Bridge::CallBatch::CallBatch(Bridge& bridge) : bridge_(&bridge), outer_(tOpenBatch), holder_(this) {
  for (CallBatch* batch = outer_; batch; batch = batch->outer_)
    if (batch->bridge_ == bridge_) holder_ = batch->holder_;
  // Batches form a stack per thread and must close in reverse order of opening, which scoped
  // objects guarantee.
  tOpenBatch = this;
}

Bridge::CallBatch::~CallBatch() {
  tOpenBatch = outer_;
  // Only the holder sends. A nested batch leaves its calls for the outer batch to send when it
  // closes.
  if (holder_ == this) handOff(calls_);
}

bool Bridge::hasOpenBatchOnThisThread() const {
  for (CallBatch* batch = tOpenBatch; batch; batch = batch->outer_)
    if (batch->bridge_ == this) return true;
  return false;
}

// Sends the held calls now without closing the batch. It does nothing when this bridge has no
// batch open on this thread.
void Bridge::flushCalls() {
  for (CallBatch* batch = tOpenBatch; batch; batch = batch->outer_)
    if (batch->bridge_ == this) return handOff(batch->holder_->calls_);
}

Bridge::CallResult Bridge::callSyncMethod(const std::string& moduleName, const std::string& methodName,
                                          const Value& args, Value& result, int callerGeneration) {
  std::shared_ptr<NativeModule> module;
  if (auto found = moduleForCaller(moduleName, callerGeneration, module); found != CallResult::Dispatched) return found;
  auto it = module->methods().find(methodName);
  if (it == module->methods().end()) return CallResult::UnknownMethod;
  if (it->second.kind != MethodKind::Sync) return CallResult::WrongKind;
  try {
    // The sync body runs on the caller's thread. An exception yields a null result, but the call
    // still reports Dispatched.
    result = it->second.syncBody(args);
  } catch (const std::exception& e) {
    foundation::NSLog("Exception in " + moduleName + "." + methodName + ": " + e.what());
    result = nullptr;
  }
  return CallResult::Dispatched;
}

void Bridge::enqueueEvent(const std::string& moduleName, const std::string& eventName, Value body) {
  JSDelivery delivery;
  delivery.kind = JSDelivery::Kind::Event;
  delivery.moduleName = moduleName;
  delivery.eventName = eventName;
  delivery.value = std::move(body);
  // Events carry no generation, so whichever inbox is current accepts them.
  deliverToJS(std::move(delivery));
}

void Bridge::emitDeviceEvent(Value args) {
  dispatchToJS([args = std::move(args)](ScriptEngine& e) { e.emitDeviceEvent(args); });
}

void Bridge::dispatchToJS(std::function<void(ScriptEngine&)> work) {
  JSDelivery delivery;
  delivery.work = std::move(work);
  deliverToJS(std::move(delivery));
}

void Bridge::settleInJS(int generation, std::uint64_t token, Settlement settlement) {
  // The ledger records the token as settled even if deliverToJS then drops the delivery for a
  // different generation.
  SettlementLedger::settled(generation, token);
  JSDelivery delivery;
  delivery.kind = JSDelivery::Kind::Settle;
  delivery.token = token;
  delivery.fulfilled = settlement.fulfilled;
  if (settlement.fulfilled)
    delivery.value = std::move(settlement.value);
  else
    delivery.rejection = std::make_unique<Rejection>(std::move(settlement.rejection));
  deliverToJS(std::move(delivery), generation);
}

void Bridge::deliverToJS(JSDelivery delivery, int generation) {
  // The inbox is held by reference only for a turn to come: a copy per delivery would bounce its
  // reference count, beside the fields the turn reads, between this thread and the turn's.
  std::shared_ptr<JSInbox> inbox;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    JSInbox* current = jsInbox_.get();
    // A generation of 0 matches any inbox. When there is no inbox, because of teardown, the
    // delivery is discarded.
    if (!current || (generation != 0 && generation != current->generation)) return;
    std::lock_guard<std::mutex> inboxLock(current->mutex);
    current->work.push_back(std::move(delivery));
    // Only the first delivery after a turn ends posts a new turn. Later deliveries join the list
    // that this turn, or its follow-up, drains.
    if (current->turnPosted) return;
    current->turnPosted = true;
    inbox = jsInbox_;
  }
  std::weak_ptr<Bridge> weak = weak_from_this();
  inbox->queue->async([weak, inbox] {
    // The bridge is captured weakly, so a destroyed bridge skips the turn instead of being kept
    // alive by its queue.
    if (auto self = weak.lock()) self->runJSTurn(inbox);
  });
}

void Bridge::runJSTurn(const std::shared_ptr<JSInbox>& inbox) {
  std::vector<JSDelivery> taken;
  {
    std::lock_guard<std::mutex> lock(inbox->mutex);
    // Reuses the vector kept from an earlier turn, so its capacity saves an allocation.
    taken.swap(inbox->spare);
  }
  size_t delivered = 0;
  bool more;
  {
    // Native async calls made by the engine during this turn are held in this batch and handed
    // off, grouped by queue, when the loop ends.
    CallBatch batch(*this);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(inbox->mutex);
        // Work that came while this turn ran is taken too, up to the turn's share.
        auto& work = inbox->work;
        // At most kMaxDeliveriesPerTurn are delivered per turn. If 1.5 times that many are
        // waiting, the first pass takes the cap, the next pass takes none, and `more` stays true.
        size_t count = std::min(work.size() - inbox->head, kMaxDeliveriesPerTurn - delivered);
        if (count == 0) {
          more = work.size() > inbox->head;
          // turnPosted stays true while work remains, because this turn posts the next one itself.
          // Otherwise it is cleared, so the next delivery posts a turn.
          inbox->turnPosted = more;
          break;
        }
        // When everything pending is taken from the start of the list, one swap replaces moving
        // each item.
        if (inbox->head == 0 && count == work.size()) {
          taken.swap(work);
        } else {
          auto first = work.begin() + static_cast<std::ptrdiff_t>(inbox->head);
          taken.assign(std::make_move_iterator(first), std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
          inbox->head += count;
          if (inbox->head == work.size()) {
            work.clear();
            inbox->head = 0;
          } else if (inbox->head >= work.size() / 2) {
            // What was taken goes once it is half the list, so each item is moved a bounded number of times.
            work.erase(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(inbox->head));
            inbox->head = 0;
          }
        }
      }
      delivered += taken.size();
      ScriptEngine& engine = *inbox->engine;
      for (auto& item : taken) {
        // A reload or teardown drops what is left of an older set-up's work.
        if (!valid_ || generation_ != inbox->generation) break;
        switch (item.kind) {
          case JSDelivery::Kind::Work:
            item.work(engine);
            break;
          case JSDelivery::Kind::Event:
            engine.emitEvent(item.moduleName, item.eventName, item.value);
            break;
          case JSDelivery::Kind::Settle: {
            Settlement settlement;
            settlement.fulfilled = item.fulfilled;
            if (item.fulfilled)
              settlement.value = std::move(item.value);
            else if (item.rejection)
              settlement.rejection = std::move(*item.rejection);
            // Counted first: the promise's jobs run inside, and may end this set-up.
            SettlementLedger::delivered(inbox->generation, item.token);
            engine.settlePromise(item.token, settlement);
            break;
          }
        }
      }
      // clear keeps the capacity, both for the next pass and for the spare vector.
      taken.clear();
    }
  }
  // A vector is kept only if its capacity is at most kKeptDeliveries and larger than the current
  // spare, so one burst does not pin memory.
  if (taken.capacity() <= kKeptDeliveries) {
    std::lock_guard<std::mutex> lock(inbox->mutex);
    if (inbox->spare.capacity() < taken.capacity()) inbox->spare.swap(taken);
  }
  // The rest waits behind the queue's other work (timers): one turn does not starve it.
  if (!more) return;
  std::weak_ptr<Bridge> weak = weak_from_this();
  inbox->queue->async([weak, inbox] {
    if (auto self = weak.lock()) self->runJSTurn(inbox);
  });
}

int Bridge::createView(const std::string& componentName, const Value& props, ViewEventSink events, int rootTag) {
  std::shared_ptr<ViewManager> manager;
  // Scans every module; the last view manager whose viewName matches wins. An unknown component
  // returns tag 0.
  for (auto& module : modules())
    if (auto candidate = std::dynamic_pointer_cast<ViewManager>(module))
      if (candidate->viewName() == componentName) manager = candidate;
  if (!manager) return 0;
  auto view = manager->createView(std::move(events));
  auto uiView = manager->uiView(view);
  int tag;
  std::shared_ptr<uikit::UIView> root;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // View tags and root tags share one counter, so a view tag never equals a root tag.
    tag = nextTag_++;
    views_[tag] = ViewRecord{manager, view, uiView, rootTag};
    if (rootTag) {
      auto it = rootViews_.find(rootTag);
      // A view for an unknown or expired root is recorded but is added to no superview.
      if (it != rootViews_.end()) root = it->second.lock();
    } else {
      root = rootView_.lock();
    }
  }
  if (uiView) uiView->setTag(tag);
  if (uiView && root) root->addSubview(uiView);
  // The initial props go through updateView, which looks the record up again by tag.
  updateView(tag, props);
  return tag;
}

bool Bridge::updateView(int tag, const Value& props) {
  ViewRecord record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(tag);
    if (it == views_.end()) return false;
    record = it->second;
  }
  // Properties arrive as [name, value] pairs in the bundle's order, or as an object.
  auto apply = [&](const std::string& name, const Value& value) {
    // A layout property goes to the UIView only when the manager declares no property of that
    // name. A frame that fails its checks falls through to the manager.
    if (record.uiView && !record.manager->hasProperty(name) && applyLayoutProperty(*record.uiView, name, value)) return;
    if (!record.manager->setProperty(record.view, name, value))
      foundation::NSLog(record.manager->viewName() + " has no property " + name);
  };
  if (props.is_array()) {
    for (auto& pair : props)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string()) apply(pair[0].get<std::string>(), pair[1]);
  } else if (props.is_object()) {
    for (auto& [name, value] : props.items()) apply(name, value);
  }
  // batchDidComplete is called once after all props, even when none applied.
  record.manager->batchDidComplete(record.view);
  return true;
}

void Bridge::listenToViewEvent(int tag, const std::string& eventName) {
  ViewRecord record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(tag);
    if (it == views_.end()) return;
    record = it->second;
  }
  // Events the manager does not declare are ignored. A declared event is switched on by setting
  // its property to true.
  if (!record.manager->hasProperty(eventName)) return;
  record.manager->setProperty(record.view, eventName, true);
  record.manager->batchDidComplete(record.view);
}

bool Bridge::viewCommand(int tag, const std::string& name, const Value& args) {
  ViewRecord record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(tag);
    if (it == views_.end()) return false;
    record = it->second;
  }
  return record.manager->runCommand(record.view, name, args);
}

void Bridge::destroyView(int tag) {
  std::shared_ptr<uikit::UIView> uiView;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(tag);
    if (it == views_.end()) return;
    uiView = it->second.uiView;
    // Only this tag's record is removed; views registered under other tags stay.
    views_.erase(it);
  }
  if (uiView) uiView->removeFromSuperview();
}

void Bridge::setRootView(const std::shared_ptr<uikit::UIView>& view) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Held weakly. This is the parent for views created with rootTag 0.
  rootView_ = view;
}

std::shared_ptr<uikit::UIView> Bridge::rootView() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rootView_.lock();
}

int Bridge::runComponent(const std::shared_ptr<RootView>& root) {
  int tag;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tag = nextTag_++;
    // Held weakly. The tag identifies the component to the engine and is what createView receives
    // as rootTag.
    rootViews_[tag] = root;
  }
  dispatchToJS([name = root->moduleName(), props = root->initialProperties(), tag](ScriptEngine& e) {
    e.runComponent(name, props, tag);
  });
  return tag;
}

void Bridge::unmountComponent(int rootTag) {
  std::vector<std::shared_ptr<uikit::UIView>> shown;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown root tag returns without telling the engine.
    if (!rootViews_.erase(rootTag)) return;
    for (auto it = views_.begin(); it != views_.end();) {
      if (it->second.rootTag != rootTag) {
        ++it;
        continue;
      }
      if (it->second.uiView) shown.push_back(it->second.uiView);
      it = views_.erase(it);
    }
  }
  for (auto& view : shown) view->removeFromSuperview();
  // The native views are detached first, and then the engine is told through the inbox.
  dispatchToJS([rootTag](ScriptEngine& e) { e.unmountComponent(rootTag); });
}

bool Bridge::isRunningRootTag(int rootTag) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = rootViews_.find(rootTag);
  // True only while the RootView itself is still alive.
  return it != rootViews_.end() && !it->second.expired();
}

void Bridge::rerunRootViews() {
  std::vector<std::pair<int, std::shared_ptr<RootView>>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = rootViews_.begin(); it != rootViews_.end();) {
      if (auto root = it->second.lock()) {
        live.emplace_back(it->first, std::move(root));
        ++it;
      } else {
        // Expired roots are pruned here and are not run again.
        it = rootViews_.erase(it);
      }
    }
  }
  for (auto& [tag, root] : live)
    dispatchToJS([name = root->moduleName(), props = root->initialProperties(), tag = tag](ScriptEngine& e) {
      e.runComponent(name, props, tag);
    });
}

std::shared_ptr<ViewManager> Bridge::viewManagerForTag(int tag) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(tag);
  return it == views_.end() ? nullptr : it->second.manager;
}

std::shared_ptr<void> Bridge::viewForTag(int tag) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(tag);
  return it == views_.end() ? nullptr : it->second.view;
}

std::shared_ptr<uikit::UIView> Bridge::uiViewForTag(int tag) const {
  ViewRecord record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(tag);
    if (it == views_.end()) return nullptr;
    record = it->second;
  }
  // The manager is asked for the UIView outside the lock, using the copied record.
  return record.manager->uiView(record.view);
}

}  // namespace runtime
