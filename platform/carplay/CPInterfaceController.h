#pragma once
// The car's interface controller: a stack of templates with one presented over
// it, and the car window it draws into. Every change happens at once; its
// completion (success, error) and the appear and disappear callbacks come later,
// on the main queue, in that order. What the car refuses fails the completion
// and changes nothing:
//  - a template that is already on the stack pushed again, or set as the root
//    while presented;
//  - a push beyond kMaximumDepth templates;
//  - presenting anything but an alert, an action sheet or a voice-control
//    template, or presenting while another one is presented;
//  - popping the root, popping to a template not on the stack, dismissing with
//    nothing presented;
//  - alerts and action sheets as the root or pushed.
// Tests can make the next call fail with an error of their choosing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/carplay/CPTemplate.h"
#include "platform/foundation/NSError.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITraitCollection.h"
#include "platform/uikit/UIWindow.h"

namespace carplay {

inline constexpr const char* CPErrorDomain = "CPErrorDomain";

class CPInterfaceControllerDelegate {
 public:
  virtual ~CPInterfaceControllerDelegate() = default;
  virtual void templateWillAppearAnimated(const std::shared_ptr<CPTemplate>&, bool) {}
  virtual void templateDidAppearAnimated(const std::shared_ptr<CPTemplate>&, bool) {}
  virtual void templateWillDisappearAnimated(const std::shared_ptr<CPTemplate>&, bool) {}
  virtual void templateDidDisappearAnimated(const std::shared_ptr<CPTemplate>&, bool) {}
};

// The car window's screen: 800 × 480 points at scale 2 unless the car says otherwise.
struct CPScreenSpec {
  coregraphics::CGFloat width = 800, height = 480, scale = 2;
  uikit::UIUserInterfaceStyle style = uikit::UIUserInterfaceStyle::Unspecified;
};

// The car screen's window, with a screen of its own.
class CPWindow : public uikit::UIWindow {
 public:
  CPWindow() : CPWindow(nextCar()) {}
  explicit CPWindow(const CPScreenSpec& spec);
  std::string className() const override { return "CPWindow"; }
  uikit::UIScreen& screen() { return screen_; }
  const uikit::UIScreen& screen() const { return screen_; }

  // What the next connected car has (tests and the host set it; reset gives the defaults).
  static CPScreenSpec nextCar();
  static void setNextCar(const CPScreenSpec& spec);
  static void resetNextCar() { setNextCar(CPScreenSpec{}); }

 private:
  uikit::UIScreen screen_;
};

class CPInterfaceController : public std::enable_shared_from_this<CPInterfaceController> {
 public:
  using Completion = std::function<void(bool success, std::optional<foundation::NSError> error)>;
  CPInterfaceController();
  virtual ~CPInterfaceController() = default;

  std::shared_ptr<CPInterfaceControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<CPInterfaceControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  void setRootTemplateAnimatedCompletion(const std::shared_ptr<CPTemplate>& rootTemplate, bool animated, Completion completion);
  void pushTemplateAnimatedCompletion(const std::shared_ptr<CPTemplate>& templateToPush, bool animated, Completion completion);
  void popTemplateAnimatedCompletion(bool animated, Completion completion);
  void popToRootTemplateAnimatedCompletion(bool animated, Completion completion);
  void popToTemplateAnimatedCompletion(const std::shared_ptr<CPTemplate>& targetTemplate, bool animated, Completion completion);
  void presentTemplateAnimatedCompletion(const std::shared_ptr<CPTemplate>& templateToPresent, bool animated, Completion completion);
  void dismissTemplateAnimatedCompletion(bool animated, Completion completion);
  // The variants without completion (systems before 14).
  void setRootTemplateAnimated(const std::shared_ptr<CPTemplate>& t, bool animated) { setRootTemplateAnimatedCompletion(t, animated, nullptr); }
  void pushTemplateAnimated(const std::shared_ptr<CPTemplate>& t, bool animated) { pushTemplateAnimatedCompletion(t, animated, nullptr); }
  void popTemplateAnimated(bool animated) { popTemplateAnimatedCompletion(animated, nullptr); }
  void popToRootTemplateAnimated(bool animated) { popToRootTemplateAnimatedCompletion(animated, nullptr); }
  void popToTemplateAnimated(const std::shared_ptr<CPTemplate>& t, bool animated) { popToTemplateAnimatedCompletion(t, animated, nullptr); }
  void presentTemplateAnimated(const std::shared_ptr<CPTemplate>& t, bool animated) { presentTemplateAnimatedCompletion(t, animated, nullptr); }
  void dismissTemplateAnimated(bool animated) { dismissTemplateAnimatedCompletion(animated, nullptr); }

  std::shared_ptr<CPTemplate> rootTemplate() const { return stack_.empty() ? nullptr : stack_.front(); }
  std::shared_ptr<CPTemplate> topTemplate() const { return stack_.empty() ? nullptr : stack_.back(); }
  const std::vector<std::shared_ptr<CPTemplate>>& templates() const { return stack_; }
  std::shared_ptr<CPTemplate> presentedTemplate() const { return presented_; }
  // What the driver sees: the presented template, else the top of the stack.
  std::shared_ptr<CPTemplate> visibleTemplate() const { return presented_ ? presented_ : topTemplate(); }

  uikit::UITraitCollection carTraitCollection() const { return traits_; }
  void setCarUserInterfaceStyle(uikit::UIUserInterfaceStyle style) { traits_.userInterfaceStyle = style; }

  // The next call fails with this error and changes nothing.
  void failNextCall(foundation::NSError error) { failNext_ = std::move(error); }
  // Completions and callbacks posted but not yet run.
  size_t pendingCompletionCount() const { return *pending_; }
  // The last call's outcome, for the driver's report: empty before any call.
  const std::string& lastCall() const { return lastCall_; }

  static constexpr size_t kMaximumDepth = 5;

 private:
  bool refuse(const std::string& call, Completion& completion, std::optional<std::string> reason);
  void transition(std::shared_ptr<CPTemplate> before, bool animated, Completion completion);
  void post(std::function<void()> work);

  std::weak_ptr<CPInterfaceControllerDelegate> delegate_;
  std::vector<std::shared_ptr<CPTemplate>> stack_;
  std::shared_ptr<CPTemplate> presented_;
  uikit::UITraitCollection traits_;
  std::optional<foundation::NSError> failNext_;
  std::shared_ptr<size_t> pending_ = std::make_shared<size_t>(0);
  std::string lastCall_;
};

}  // namespace carplay
