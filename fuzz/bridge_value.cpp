// A value from outside as the bridge carries it: the bytes taken as JSON, made
// into a bundle value in a JavaScriptCore context and read back. What converts
// comes back equal (numbers as doubles); what is nested too deeply is refused
// with an error, never a crash.
#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "runtime/jsc/JSCValue.h"

using namespace quorvi_fuzz;
using foundation::Value;

namespace {
// Numbers compared as the bundle holds them: as doubles.
bool sameValue(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, element] : a.items()) {
      auto it = b.find(key);
      if (it == b.end() || !sameValue(element, *it)) return false;
    }
    return true;
  }
  return a == b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = bytesOf(data, size);
  Value value = Value::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return 0;

  static JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(runtime::jsc::processContextGroup(), nullptr);
  JSValueRef refused = nullptr;
  JSValueRef converted = runtime::jsc::toJS(ctx, value, &refused);
  if (refused) {
    require(!foundation::nestingWithin(value), "only values nested too deeply are refused");
    return 0;
  }
  require(foundation::nestingWithin(value), "a value nested too deeply is refused");
  JSValueRef exception = nullptr;
  Value back = runtime::jsc::toValue(ctx, converted, &exception);
  require(!exception, "what the bundle got converts back");
  require(sameValue(value, back), "a value comes back from the bundle as it went");
  JSGarbageCollect(ctx);
  return 0;
}
