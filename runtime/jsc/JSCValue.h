#pragma once
// Conversions between the bridge's values and JavaScriptCore values. Every call
// needs the context's lock, that is, the JavaScript queue.
#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "platform/foundation/Value.h"

namespace runtime::jsc {

// A VM of its own for a context (the caller releases it). Every VM of the process is made here:
// the engine's settings are fixed before its first VM exists, and read-only once one does.
JSContextGroupRef createContextGroup();
inline constexpr unsigned kGarbageCollectorMarkers = 2;

// A VM that lives as long as the process, for contexts that must outlast every bundle's.
JSContextGroupRef processContextGroup();

// An owned JSStringRef.
class JSString {
 public:
  explicit JSString(const std::string& utf8);
  explicit JSString(JSStringRef adopted) : ref_(adopted) {}
  ~JSString();
  JSString(const JSString&) = delete;
  JSString& operator=(const JSString&) = delete;
  JSStringRef get() const { return ref_; }
  operator JSStringRef() const { return ref_; }

 private:
  JSStringRef ref_;
};

// UTF-16 to UTF-8 and back; unpaired surrogates and malformed bytes become U+FFFD.
std::string toUTF8(JSStringRef string);
std::u16string utf8ToUTF16(const std::string& utf8);

// String(value), as the bundle's own conversion does; an exception thrown by it is swallowed.
std::string toString(JSContextRef ctx, JSValueRef value);

// A bundle value as a bridge value. undefined, functions and symbols become null in
// arrays and are left out of objects; integral numbers within 2^53 become integers;
// typed arrays and array buffers become binary. A cyclic value, one nested deeper than
// kMaxValueDepth, or one larger than kMaxValueElements (array entries and object
// properties, a sparse array's holes included) or kMaxValueBytes (string and binary
// bytes) is a TypeError in *exception, found before its bulk is copied.
inline constexpr size_t kMaxValueDepth = foundation::kMaxValueNesting;
inline constexpr size_t kMaxValueElements = 1'000'000;
inline constexpr size_t kMaxValueBytes = 64 * 1024 * 1024;
foundation::Value toValue(JSContextRef ctx, JSValueRef value, JSValueRef* exception);
// The values as one array, as toValue converts a bundle array of them (a function's
// arguments, read without making the array first).
foundation::Value toValueList(JSContextRef ctx, size_t count, const JSValueRef values[], JSValueRef* exception);

// A bridge value as a bundle value: numbers become doubles, binary a Uint8Array,
// object keys own data properties (also "__proto__"). A value nested deeper than
// foundation::kMaxValueNesting is undefined with a TypeError in *exception.
JSValueRef toJS(JSContextRef ctx, const foundation::Value& value, JSValueRef* exception = nullptr);

JSValueRef makeString(JSContextRef ctx, const std::string& utf8);
JSObjectRef makeError(JSContextRef ctx, const std::string& message);
JSObjectRef makeTypeError(JSContextRef ctx, const std::string& message);
JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name);
void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value);

}  // namespace runtime::jsc
