/*
 * Builds host.system commands for two system hand-offs: Siri play-media requests and background
 * URL-session wake-ups. siriPlayMedia turns its argument into an INMediaSearch through searchFrom
 * and the field readers, sends a fresh intent to the device, and turns the device's outcome into a
 * reply with outcomeValue. backgroundWake gives the device a completion handler, then answers with
 * how many times it was called and whether every call came on the main queue. Both also schedule a
 * bounded answer on the main queue, so the script hears back even when the device never responds.
 */
#include "host/HandOffCommands.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/foundation/NSUUID.h"
#include "platform/intents/INPlayMediaIntent.h"
#include "platform/system/Device.h"
#include "runtime/NativeModule.h"
#include "runtime/jsc/SimulatorBinding.h"

namespace {

using foundation::Value;

// Past these the command answers without the outcome.
constexpr std::chrono::seconds kSiriAnswerBound{20};
constexpr std::chrono::seconds kWakeAnswerBound{30};

// Only spaces and tabs are stripped. For example, "  play x\t" becomes "play x", and an all-blank
// text becomes empty.
std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// An absent or null field gives nullopt. Any other non-string type throws instead of being
// ignored.
std::optional<std::string> textField(const Value& fields, const char* key) {
  if (!fields.contains(key) || fields[key].is_null()) return std::nullopt;
  if (!fields[key].is_string()) throw std::invalid_argument(std::string("siriPlayMedia: ") + key + " must be a string");
  return fields[key].get<std::string>();
}

// An empty array gives an empty vector, not nullopt. A single non-string element rejects the whole
// list.
std::optional<std::vector<std::string>> listField(const Value& fields, const char* key) {
  if (!fields.contains(key) || fields[key].is_null()) return std::nullopt;
  const Value& list = fields[key];
  std::string problem = std::string("siriPlayMedia: ") + key + " must be an array of strings";
  if (!list.is_array()) throw std::invalid_argument(problem);
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (!item.is_string()) throw std::invalid_argument(problem);
    out.push_back(item.get<std::string>());
  }
  return out;
}

// "play <terms>" names the media; a dictionary gives the search's fields.
std::shared_ptr<intents::INMediaSearch> searchFrom(const Value& request) {
  auto search = std::make_shared<intents::INMediaSearch>();
  if (request.is_string()) {
    std::string text = trimmed(request.get<std::string>());
    // The prefix test is case-sensitive and needs text after "play ". "play" alone, "play   "
    // (trimmed to "play") and "Play x" all leave terms empty and throw.
    std::string terms = text.size() > 5 && text.compare(0, 5, "play ") == 0 ? trimmed(text.substr(5)) : "";
    if (terms.empty()) throw std::invalid_argument("siriPlayMedia takes \"play <terms>\" or a media search");
    search->mediaName = terms;
    return search;
  }
  if (!request.is_object()) throw std::invalid_argument("siriPlayMedia takes \"play <terms>\" or a media search");
  // Unknown keys are rejected before any field is read, so a misspelled key fails instead of being
  // dropped.
  for (const auto& [key, value] : request.items())
    if (key != "mediaName" && key != "artistName" && key != "albumName" && key != "genreNames" && key != "moodNames")
      throw std::invalid_argument("siriPlayMedia: unknown field " + key);
  search->mediaName = textField(request, "mediaName");
  search->artistName = textField(request, "artistName");
  search->albumName = textField(request, "albumName");
  search->genreNames = listField(request, "genreNames");
  search->moodNames = listField(request, "moodNames");
  return search;
}

Value outcomeValue(const std::string& intentId, const simulator::PlayMediaOutcome& outcome) {
  // Without a handler the reply carries nothing else. Otherwise identifier, title and code become
  // null when absent, and the item type is sent as its integer value.
  if (!outcome.handler) return Value{{"handler", false}};
  Value items = Value::array();
  for (const auto& item : outcome.items)
    items.push_back({{"identifier", item->identifier() ? Value(*item->identifier()) : Value(nullptr)},
                     {"title", item->title() ? Value(*item->title()) : Value(nullptr)},
                     {"type", static_cast<long>(item->type())}});
  return Value{{"handler", true},
               {"intentId", intentId},
               {"items", items},
               {"code", outcome.code ? Value(static_cast<long>(*outcome.code)) : Value(nullptr)}};
}

}  // namespace

void registerHandOffCommands(runtime::SimulatorBinding& binding, simulator::Device& device) {
  binding.registerDeferredCommand("siriPlayMedia", [&device](const Value& args, runtime::SimulatorBinding::Reply reply) {
    auto intent = std::make_shared<intents::INPlayMediaIntent>();
    intent->mediaSearch = searchFrom(runtime::argument(args, 0));
    // The identifier is kept so the reply can name the intent the device received.
    intent->identifier = foundation::NSUUID::UUIDString();
    dispatch::Queue::main()->asyncAfter(kSiriAnswerBound, [reply] { reply(Value{{"timedOut", true}}); });
    std::string intentId = intent->identifier;
    device.requestPlayMedia(intent, [reply, intentId](simulator::PlayMediaOutcome outcome) {
      reply(outcomeValue(intentId, outcome));
    });
  });

  binding.registerCommand("backgroundSessions", [](const Value&) {
    Value identifiers = Value::array();
    for (const auto& identifier : foundation::NSURLSession::backgroundSessionIdentifiers())
      identifiers.push_back(identifier);
    return identifiers;
  });

  binding.registerDeferredCommand("backgroundWake", [&device](const Value& args, runtime::SimulatorBinding::Reply reply) {
    const Value& identifier = runtime::argument(args, 0);
    if (!identifier.is_string()) throw std::invalid_argument("backgroundWake takes a session identifier (a string)");
    struct Calls {
      std::atomic<int> count{0};
      std::atomic<bool> onMain{true};
    };
    auto calls = std::make_shared<Calls>();
    // This answer counts the calls made so far and reports onMain as false whatever the calls did.
    dispatch::Queue::main()->asyncAfter(kWakeAnswerBound, [reply, calls] {
      reply(Value{{"handlerCalls", calls->count.load()}, {"onMain", false}});
    });
    device.handleEventsForBackgroundURLSession(identifier.get<std::string>(), [reply, calls] {
      // One call off the main queue is enough to report onMain as false.
      if (!dispatch::Queue::main()->isCurrent()) calls->onMain = false;
      // With the post-increment, the first call sees 0 and schedules the reply, while later calls
      // only add to the count.
      if (calls->count++ > 0) return;
      // Answered a turn later, so that a second call made right away is counted too.
      dispatch::Queue::main()->async([reply, calls] {
        reply(Value{{"handlerCalls", calls->count.load()}, {"onMain", calls->onMain.load()}});
      });
    });
  });
}
