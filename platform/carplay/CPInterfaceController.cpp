/*
 * Implements the car interface controller and its window. Every navigation call first checks its
 * own rule, then passes that check to refuse, where an armed test error takes priority and a
 * failure is posted to the completion. On success it records the visible template, changes the
 * stack or presented slot at once, and calls transition. Transition compares the old and new
 * visible templates and posts the delegate callbacks and completion to the main queue. A
 * process-wide car spec, guarded by a mutex, feeds each new window and controller.
 */
#include "platform/carplay/CPInterfaceController.h"

#include <algorithm>
#include <mutex>

#include "platform/carplay/CPAlertTemplate.h"
#include "platform/carplay/CPVoiceControlTemplate.h"
#include "platform/dispatch/Queue.h"

namespace carplay {
namespace {
// Guards every read and write of the shared next-car spec.
std::mutex gNextCarMutex;
// A function-local static, so the spec exists before first use and starts at the CPScreenSpec
// defaults.
CPScreenSpec& nextCarSlot() {
  static CPScreenSpec spec;
  return spec;
}

// True only for the three modal types; a null pointer is not modal.
bool isModalKind(const std::shared_ptr<CPTemplate>& t) {
  return std::dynamic_pointer_cast<CPAlertTemplate>(t) || std::dynamic_pointer_cast<CPActionSheetTemplate>(t) ||
         std::dynamic_pointer_cast<CPVoiceControlTemplate>(t);
}
}  // namespace

// The window frame and its own screen bounds both take the spec's size, and the screen also takes
// its scale.
CPWindow::CPWindow(const CPScreenSpec& spec) : uikit::UIWindow(coregraphics::CGRect{{0, 0}, {spec.width, spec.height}}) {
  screen_.setBounds(coregraphics::CGRect{{0, 0}, {spec.width, spec.height}});
  screen_.setScale(spec.scale);
}

CPScreenSpec CPWindow::nextCar() {
  std::lock_guard<std::mutex> lock(gNextCarMutex);
  return nextCarSlot();
}

void CPWindow::setNextCar(const CPScreenSpec& spec) {
  std::lock_guard<std::mutex> lock(gNextCarMutex);
  nextCarSlot() = spec;
}

// Copies the spec at construction, so a later setNextCar does not change existing controllers;
// only style and scale reach the traits.
CPInterfaceController::CPInterfaceController() {
  auto spec = CPWindow::nextCar();
  traits_.userInterfaceStyle = spec.style;
  traits_.displayScale = spec.scale;
}

// The counter is shared by pointer so a block still queued after the controller is gone does not
// touch freed state. It is decremented before work runs, so the work does not count itself as
// pending.
void CPInterfaceController::post(std::function<void()> work) {
  ++*pending_;
  dispatch::Queue::main()->async([pending = pending_, work = std::move(work)] {
    --*pending;
    work();
  });
}

// Returns true when the call must stop. An armed failNextCall error wins over the caller's reason
// and is consumed even when the call would have succeeded. A reason becomes an error with code 1
// in CPErrorDomain. Either way lastCall_ is updated. On failure the completion is moved into a
// posted block, so it runs later, never inside this call.
bool CPInterfaceController::refuse(const std::string& call, Completion& completion, std::optional<std::string> reason) {
  std::optional<foundation::NSError> error;
  if (failNext_) {
    error.swap(failNext_);
  } else if (reason) {
    error = foundation::NSError::make(CPErrorDomain, 1, *reason);
  }
  if (!error) {
    lastCall_ = call;
    return false;
  }
  lastCall_ = call + " failed: " + error->localizedDescription();
  if (completion) post([completion = std::move(completion), error = *error] { completion(false, error); });
  return true;
}

// Callers must change the stack or presented slot before calling, because after is read here. When
// the visible template changes, the order is willDisappear, willAppear, didDisappear, didAppear,
// then the completion with success. If it did not change, such as a push under a presented alert,
// only the completion runs.
void CPInterfaceController::transition(std::shared_ptr<CPTemplate> before, bool animated, Completion completion) {
  auto after = visibleTemplate();
  // Held weakly so a released delegate is skipped while the completion still reports success.
  std::weak_ptr<CPInterfaceControllerDelegate> weakDelegate = delegate_;
  post([weakDelegate, before, after, animated, completion = std::move(completion)] {
    auto delegate = weakDelegate.lock();
    if (delegate && before != after) {
      if (before) delegate->templateWillDisappearAnimated(before, animated);
      if (after) delegate->templateWillAppearAnimated(after, animated);
      if (before) delegate->templateDidDisappearAnimated(before, animated);
      if (after) delegate->templateDidAppearAnimated(after, animated);
    }
    if (completion) completion(true, std::nullopt);
  });
}

// Checks run in order and the first match wins. A template already on the stack is allowed as
// root, and assign replaces the whole stack with it.
void CPInterfaceController::setRootTemplateAnimatedCompletion(const std::shared_ptr<CPTemplate>& rootTemplate,
                                                              bool animated, Completion completion) {
  std::optional<std::string> reason;
  if (!rootTemplate) reason = "No template to set as the root.";
  else if (isModalKind(rootTemplate)) reason = rootTemplate->className() + " can only be presented.";
  else if (rootTemplate == presented_) reason = "The template is presented.";
  if (refuse("setRootTemplate", completion, reason)) return;
  auto before = visibleTemplate();
  stack_.assign(1, rootTemplate);
  transition(before, animated, std::move(completion));
}

// A template is refused if it is anywhere on the stack or is the presented one. The depth check
// comes last, so with five templates a sixth push fails.
void CPInterfaceController::pushTemplateAnimatedCompletion(const std::shared_ptr<CPTemplate>& templateToPush,
                                                           bool animated, Completion completion) {
  std::optional<std::string> reason;
  if (!templateToPush) reason = "No template to push.";
  else if (isModalKind(templateToPush)) reason = templateToPush->className() + " can only be presented.";
  else if (std::find(stack_.begin(), stack_.end(), templateToPush) != stack_.end() || templateToPush == presented_)
    reason = "The template is already shown.";
  else if (stack_.size() >= kMaximumDepth) reason = "The template stack is at its depth limit.";
  if (refuse("pushTemplate", completion, reason)) return;
  auto before = visibleTemplate();
  stack_.push_back(templateToPush);
  transition(before, animated, std::move(completion));
}

void CPInterfaceController::popTemplateAnimatedCompletion(bool animated, Completion completion) {
  std::optional<std::string> reason;
  // A size of one or less refuses, which covers an empty stack too.
  if (stack_.size() <= 1) reason = "The root template cannot be popped.";
  if (refuse("popTemplate", completion, reason)) return;
  auto before = visibleTemplate();
  stack_.pop_back();
  transition(before, animated, std::move(completion));
}

// With only the root on the stack this still succeeds; the visible template is unchanged, so only
// the completion runs.
void CPInterfaceController::popToRootTemplateAnimatedCompletion(bool animated, Completion completion) {
  std::optional<std::string> reason;
  if (stack_.empty()) reason = "There is no root template.";
  if (refuse("popToRootTemplate", completion, reason)) return;
  auto before = visibleTemplate();
  stack_.resize(1);
  transition(before, animated, std::move(completion));
}

void CPInterfaceController::popToTemplateAnimatedCompletion(const std::shared_ptr<CPTemplate>& targetTemplate,
                                                            bool animated, Completion completion) {
  // The iterator stays valid across refuse, since refuse never touches the stack. A target already
  // on top erases nothing and still succeeds.
  auto it = std::find(stack_.begin(), stack_.end(), targetTemplate);
  std::optional<std::string> reason;
  if (!targetTemplate || it == stack_.end()) reason = "The template is not on the stack.";
  if (refuse("popToTemplate", completion, reason)) return;
  auto before = visibleTemplate();
  stack_.erase(it + 1, stack_.end());
  transition(before, animated, std::move(completion));
}

// Only modal kinds pass, one at a time; the stack is left untouched beneath.
void CPInterfaceController::presentTemplateAnimatedCompletion(const std::shared_ptr<CPTemplate>& templateToPresent,
                                                              bool animated, Completion completion) {
  std::optional<std::string> reason;
  if (!templateToPresent) reason = "No template to present.";
  else if (!isModalKind(templateToPresent)) reason = templateToPresent->className() + " cannot be presented.";
  else if (presented_) reason = "Another template is presented.";
  if (refuse("presentTemplate", completion, reason)) return;
  auto before = visibleTemplate();
  presented_ = templateToPresent;
  transition(before, animated, std::move(completion));
}

// Clearing the slot makes the top of the stack visible again.
void CPInterfaceController::dismissTemplateAnimatedCompletion(bool animated, Completion completion) {
  std::optional<std::string> reason;
  if (!presented_) reason = "No template is presented.";
  if (refuse("dismissTemplate", completion, reason)) return;
  auto before = visibleTemplate();
  presented_.reset();
  transition(before, animated, std::move(completion));
}

}  // namespace carplay
