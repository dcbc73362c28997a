/*
 * Binds the simulator's car commands to the device. Each command checks its arguments, finds the
 * connected car through the device, and acts through one car driver kept between commands; errors
 * from the driver come back as argument errors that name the command. Deferred commands answer
 * with the driver's outcome, or with a timed-out answer after ten seconds. Separately,
 * writeCarScreenAtExit records a device and a path, and carScreenHostEnds later draws the car
 * screen into that file once, either on the main queue or on the calling thread standing in for
 * it.
 */
#include "host/CarCommands.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/carplay/CarDriver.h"
#include "platform/carplay/CarScreen.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/system/Device.h"
#include "runtime/NativeModule.h"
#include "runtime/jsc/SimulatorBinding.h"

namespace {

using foundation::Value;
using Reply = runtime::SimulatorBinding::Reply;

// Past this a command that waits for the application's completion answers without it.
constexpr std::chrono::seconds kCompletionBound{10};
// A car screen beyond this many points a side is surely a mistake.
constexpr double kMaximumCarPoints = 4096;
// At the end the main queue gets this long to draw the car screen.
constexpr std::chrono::seconds kExitDrawingBound{5};

// The driver of the connected car; a new car gets a new driver. Main queue only.
std::shared_ptr<carplay::CarDriver>& driverSlot() {
  static std::shared_ptr<carplay::CarDriver> driver;
  return driver;
}

// The driver is reused while the car's interface controller stays the same; a different controller
// replaces it with a fresh driver. With no controller the call throws before the slot is touched.
std::shared_ptr<carplay::CarDriver> driverFor(simulator::Device& device, const std::string& command) {
  auto controller = device.carInterface().first;
  if (!controller) throw std::invalid_argument(command + ": the car is not connected");
  auto& driver = driverSlot();
  if (!driver || driver->interfaceController() != controller) driver = std::make_shared<carplay::CarDriver>(controller);
  return driver;
}

// Accepts an unsigned number, a signed number from 0, or a float that is whole and below 1e9; for
// example 3.0 gives 3, while 2.5 or -1 throw the usage text.
size_t indexArgument(const Value& args, size_t position, const std::string& usage) {
  const Value& value = runtime::argument(args, position);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (d >= 0 && d < 1e9 && std::floor(d) == d) return static_cast<size_t>(d);
  }
  throw std::invalid_argument(usage);
}

carplay::CPScreenSpec screenSpec(const Value& fields) {
  carplay::CPScreenSpec spec;
  // Null means the default spec. An object is checked for unknown keys before any value is read,
  // so a misspelt key fails even when the other fields are valid.
  if (fields.is_null()) return spec;
  if (!fields.is_object()) throw std::invalid_argument("carConnect takes {width, height, scale, style} or nothing");
  for (const auto& [key, value] : fields.items())
    if (key != "width" && key != "height" && key != "scale" && key != "style")
      throw std::invalid_argument("carConnect: unknown field " + key);
  auto number = [&](const char* key, double lowest, double highest, double& out) {
    if (!fields.contains(key)) return;
    const Value& v = fields[key];
    // Both bounds are written as negated comparisons so that NaN fails them. For example, width
    // 5000 throws "carConnect: width is a number from 1 to 4096".
    if (!v.is_number() || !(v.get<double>() >= lowest) || !(v.get<double>() <= highest))
      throw std::invalid_argument(std::string("carConnect: ") + key + " is a number from " +
                                  std::to_string(static_cast<int>(lowest)) + " to " +
                                  std::to_string(static_cast<int>(highest)));
    out = v.get<double>();
  };
  number("width", 1, kMaximumCarPoints, spec.width);
  number("height", 1, kMaximumCarPoints, spec.height);
  number("scale", 1, 4, spec.scale);
  if (fields.contains("style")) {
    const Value& style = fields["style"];
    // A style that is not a string becomes the empty name and so reaches the error below.
    std::string name = style.is_string() ? style.get<std::string>() : "";
    if (name == "light") spec.style = uikit::UIUserInterfaceStyle::Light;
    else if (name == "dark") spec.style = uikit::UIUserInterfaceStyle::Dark;
    else if (name == "unspecified") spec.style = uikit::UIUserInterfaceStyle::Unspecified;
    else throw std::invalid_argument("carConnect: style is \"light\", \"dark\" or \"unspecified\"");
  }
  return spec;
}

Value windowInfo(const std::shared_ptr<carplay::CPWindow>& window) {
  auto bounds = window->bounds();
  // The width and height are the window's bounds in points; scale comes from the window's screen.
  return Value{{"width", bounds.size.width}, {"height", bounds.size.height}, {"scale", window->screen().scale()}};
}

// A command that waits answers with the first of the application's answer and the bound
// (armed once the driver has acted; the reply takes only its first answer).
void bound(const Reply& reply) {
  dispatch::Queue::main()->asyncAfter(kCompletionBound, [reply] { reply(Value{{"completed", false}, {"timedOut", true}}); });
}

// Every outcome other than Completed is answered as dropped.
Value outcome(carplay::CarDriver::Outcome outcome) {
  if (outcome == carplay::CarDriver::Outcome::Completed) return Value{{"completed", true}};
  return Value{{"completed", false}, {"dropped", true}};
}

// Only CarDriverError is rethrown as an argument error prefixed with the command; other exceptions
// pass through unchanged.
template <class Action>
void driving(const std::string& command, Action action) {
  try {
    action();
  } catch (const carplay::CarDriverError& e) {
    throw std::invalid_argument(command + ": " + e.what());
  }
}

// The car screen drawn; throws naming what is missing.
carplay::CarScreenImage drawnScreen(simulator::Device& device, const std::string& command) {
  auto [controller, window] = device.carInterface();
  if (!controller || !window) throw std::invalid_argument(command + ": the car is not connected");
  auto image = carplay::drawCarScreen(*controller, *window);
  // An empty PNG means drawing failed, and image.failure carries the reason.
  if (image.png.empty()) throw std::invalid_argument(command + ": " + image.failure);
  return image;
}

// device stays null until writeCarScreenAtExit runs; done lets only one ending write the file.
struct ExitPicture {
  simulator::Device* device = nullptr;
  std::string path;
  std::atomic<bool> done{false};
};

ExitPicture& exitPicture() {
  static ExitPicture picture;
  return picture;
}

void writeExitPicture(ExitPicture& picture) {
  // With no car connected, the path is reported on stderr and no file is made.
  if (!picture.device->carInterface().first) {
    std::fprintf(stderr, "Quorvi: no car is connected: the car screen was not written to %s\n", picture.path.c_str());
    return;
  }
  try {
    auto image = drawnScreen(*picture.device, "--car-png");
    std::optional<foundation::NSError> error;
    if (!foundation::NSFileManager::writeAtomically(picture.path, image.png.data(), image.png.size(), &error))
      std::fprintf(stderr, "Quorvi: the car screen was not written to %s: %s\n", picture.path.c_str(),
                   error ? error->localizedDescription().c_str() : "unknown error");
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "Quorvi: the car screen was not written to %s (%s)\n", picture.path.c_str(), e.what());
  }
}

}  // namespace

void registerCarCommands(runtime::SimulatorBinding& binding, simulator::Device& device) {
  binding.registerCommand("carConnect", [&device](const Value& args) {
    // The spec is checked before the connection test, so a bad spec is reported even when a car is
    // already connected.
    auto spec = screenSpec(runtime::argument(args, 0));
    if (device.isCarPlayConnected()) throw std::invalid_argument("carConnect: the car is already connected");
    // Set before connecting, so that the window made by connectCarPlay takes this spec.
    carplay::CPWindow::setNextCar(spec);
    device.connectCarPlay();
    auto window = device.carInterface().second;
    // A car that connects without a window is reported as the application not running.
    if (!window) throw std::invalid_argument("carConnect: the application is not running");
    return windowInfo(window);
  });

  binding.registerCommand("carDisconnect", [&device](const Value&) {
    if (!device.isCarPlayConnected()) throw std::invalid_argument("carDisconnect: the car is not connected");
    device.disconnectCarPlay();
    // Dropping the driver makes the next connected car start with a new one.
    driverSlot().reset();
    return Value(nullptr);
  });

  binding.registerCommand("carScreen", [&device](const Value&) {
    auto [controller, window] = device.carInterface();
    // With no car, this answers connected:false instead of throwing, unlike the other commands.
    if (!controller) return Value{{"connected", false}};
    Value screen = driverFor(device, "carScreen")->describe(window.get());
    screen["connected"] = true;
    return screen;
  });

  binding.registerDeferredCommand("carSelectListItem", [&device](const Value& args, Reply reply) {
    const std::string usage = "carSelectListItem takes a section and an item index (whole numbers from 0)";
    size_t section = indexArgument(args, 0, usage), item = indexArgument(args, 1, usage);
    // The bound is armed only after the driver has accepted the action. If driving throws, the
    // command fails at once and no timed answer is queued.
    auto driver = driverFor(device, "carSelectListItem");
    driving("carSelectListItem", [&] {
      driver->selectListItem(section, item, [reply](carplay::CarDriver::Outcome o) { reply(outcome(o)); });
    });
    bound(reply);
  });

  binding.registerDeferredCommand("carSelectRowItem", [&device](const Value& args, Reply reply) {
    const std::string usage = "carSelectRowItem takes a section, an item and a tile index (whole numbers from 0)";
    size_t section = indexArgument(args, 0, usage), item = indexArgument(args, 1, usage),
           tile = indexArgument(args, 2, usage);
    auto driver = driverFor(device, "carSelectRowItem");
    driving("carSelectRowItem", [&] {
      driver->selectRowItem(section, item, tile,
                            [reply](carplay::CarDriver::Outcome o) { reply(outcome(o)); });
    });
    bound(reply);
  });

  binding.registerDeferredCommand("carSearch", [&device](const Value& args, Reply reply) {
    const Value& text = runtime::argument(args, 0);
    if (!text.is_string()) throw std::invalid_argument("carSearch takes the text typed (a string)");
    auto driver = driverFor(device, "carSearch");
    driving("carSearch", [&] {
      driver->search(text.get<std::string>(), [reply](std::optional<size_t> results) {
        // A result count means the search completed; no count is answered as dropped.
        if (results) reply(Value{{"completed", true}, {"results", *results}});
        else reply(Value{{"completed", false}, {"dropped", true}});
      });
    });
    bound(reply);
  });

  binding.registerDeferredCommand("carSelectSearchResult", [&device](const Value& args, Reply reply) {
    size_t index = indexArgument(args, 0, "carSelectSearchResult takes a result index (a whole number from 0)");
    auto driver = driverFor(device, "carSelectSearchResult");
    driving("carSelectSearchResult", [&] {
      driver->selectSearchResult(index, [reply](carplay::CarDriver::Outcome o) { reply(outcome(o)); });
    });
    bound(reply);
  });

  binding.registerCommand("carPress", [&device](const Value& args) {
    const Value& kind = runtime::argument(args, 0);
    if (!kind.is_string()) throw std::invalid_argument("carPress takes a button kind and an id or index");
    auto driver = driverFor(device, "carPress");
    // The second argument goes to the driver unchecked; the driver judges the id or index.
    driving("carPress", [&] { driver->press(kind.get<std::string>(), runtime::argument(args, 1)); });
    return Value(nullptr);
  });

  // {width, height (pixels), png (the bytes)}.
  binding.registerCommand("carScreenPNG", [&device](const Value&) {
    auto image = drawnScreen(device, "carScreenPNG");
    return Value{{"width", image.width},
                 {"height", image.height},
                 {"png", Value::binary(Value::binary_t::container_type(image.png.begin(), image.png.end()))}};
  });

  binding.registerCommand("carMap", [&device](const Value& args) {
    const Value& callback = runtime::argument(args, 0);
    if (!callback.is_string()) throw std::invalid_argument("carMap takes a callback name and a body");
    auto driver = driverFor(device, "carMap");
    driving("carMap", [&] { driver->map(callback.get<std::string>(), runtime::argument(args, 1)); });
    return Value(nullptr);
  });
}

void connectCarAfterLaunch(simulator::Device& device) {
  // The first turn of the main loop comes after the launch.
  dispatch::Queue::main()->async([&device] {
    // Connects only if no car is connected by the time the block runs.
    if (!device.isCarPlayConnected()) device.connectCarPlay();
  });
}

void writeCarScreenAtExit(simulator::Device& device, std::string path) {
  // Only records the target; nothing is drawn until carScreenHostEnds.
  auto& picture = exitPicture();
  picture.device = &device;
  picture.path = std::move(path);
}

void carScreenHostEnds(bool mainLoopRunning) {
  // Two ways out may meet (the bundle's exit and the end of the loop): the later one
  // waits until the file is written.
  static std::mutex ending;
  std::lock_guard<std::mutex> once(ending);
  auto& picture = exitPicture();
  // With no recorded device this does nothing. done is set before drawing, so a second ending that
  // gets past the lock returns without writing again.
  if (!picture.device || picture.done.exchange(true)) return;
  auto main = dispatch::Queue::main();
  // If the loop has stopped, a block posted to the main queue would never run. If this thread is
  // already on the main queue, waiting for a posted block would block that block, so the picture
  // is drawn here directly.
  if (!mainLoopRunning || main->isCurrent()) {
    // The car's objects belong to the main queue; with its loop over, this thread stands in.
    dispatch::CurrentQueueScope scope(main.get());
    writeExitPicture(picture);
    return;
  }
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
  };
  // Shared ownership keeps the Wait alive for the posted block even if this function times out and
  // returns first.
  auto wait = std::make_shared<Wait>();
  main->async([wait, &picture] {
    writeExitPicture(picture);
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->finished = true;
    wait->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(wait->mutex);
  // After five seconds only a message is printed; the posted block may still write the file later.
  if (!wait->changed.wait_for(lock, kExitDrawingBound, [&] { return wait->finished; }))
    std::fprintf(stderr, "Quorvi: the car screen was not written to %s (the main queue did not draw it in time)\n",
                 picture.path.c_str());
}
