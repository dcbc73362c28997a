/*
 * Converts values between the bridge's value type and JavaScriptCore values, and turns strings
 * between UTF-8 and the engine's UTF-16 with U+FFFD in place of malformed input. Toward native
 * code, one Converter walks a bundle value and keeps the objects on its current path to refuse
 * cycles. It counts elements and bytes against the limits before copying bulk, keeps its first
 * error in the caller's exception slot, and then gives a default Value for the whole result.
 * Toward the bundle, convertToJS recurses with a depth count and defines object keys through a
 * per-thread cache of engine property names. Context groups are made through createContextGroup,
 * which sets the collector's marker count once, before the first group is created.
 */
#include "runtime/jsc/JSCValue.h"

#include <jsc/jsc.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "runtime/WholeNumber.h"

namespace runtime::jsc {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks one to four bytes by range, e.g. U+20AC gives E2 82 AC. Callers pass at most U+10FFFF,
// which is all that utf16ToUTF8 produces.
void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The reservation is a lower bound: each UTF-16 unit yields at least one byte.
std::string utf16ToUTF8(const JSChar* chars, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = chars[i];
    // A high surrogate followed by a low one forms one code point, e.g. D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. A lone high surrogate, or a low one with no high before it,
    // becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    appendUTF8(out, c);
  }
  return out;
}

// The state of one conversion toward native code; nested calls share it, so the limits bound the
// whole value rather than each part.
struct Converter {
  JSContextRef ctx;
  JSValueRef* exception;
  std::vector<JSObjectRef> path;  // the objects being converted, to find cycles
  size_t elements = 0, bytes = 0;

  // Counts what a value is about to add; false (with the TypeError) past a limit.
  bool take(size_t moreElements, size_t moreBytes) {
    // Compares against what remains instead of adding, so the sum cannot overflow; the totals
    // never pass the limits, so the subtraction cannot wrap.
    if (moreElements > kMaxValueElements - elements || moreBytes > kMaxValueBytes - bytes) {
      fail(makeTypeError(ctx, "Value too large to pass to native code (more than " +
                                  std::to_string(kMaxValueElements) + " elements or " +
                                  std::to_string(kMaxValueBytes) + " bytes)"));
      return false;
    }
    elements += moreElements;
    bytes += moreBytes;
    return true;
  }

  // True once the slot holds any exception, including one thrown by a bundle getter. With no slot,
  // fail records nothing and failed() stays false.
  bool failed() const { return exception && *exception; }
  void fail(JSObjectRef error) {
    if (exception && !*exception) *exception = error;
  }

  // False for the values that JSON leaves out of objects.
  static bool representable(JSContextRef ctx, JSValueRef value) {
    // Only object properties are checked with this; convert turns the same values into null, which
    // is what array elements get.
    if (JSValueIsUndefined(ctx, value) || JSValueIsSymbol(ctx, value)) return false;
    if (JSValueIsObject(ctx, value) && JSObjectIsFunction(ctx, JSValueToObject(ctx, value, nullptr))) return false;
    return true;
  }

  // 2^53 is 9007199254740992: 3.0 becomes the integer 3, while 3.5, -0, NaN, the infinities and
  // 1e300 stay doubles.
  static foundation::Value number(double d) {
    // Integral values within 2^53 read as integers on the native side (not -0).
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0 && !(d == 0 && std::signbit(d)))
      return static_cast<std::int64_t>(d);
    return d;
  }

  foundation::Value binary(JSObjectRef object, JSTypedArrayType type) {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    if (type == kJSTypedArrayTypeArrayBuffer) {
      bytes = static_cast<const uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, object, exception));
      length = JSObjectGetArrayBufferByteLength(ctx, object, exception);
    } else {
      bytes = static_cast<const uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, object, exception));
      length = JSObjectGetTypedArrayByteLength(ctx, object, exception);
    }
    // The byte length is charged before any copy; a null pointer or zero length gives an empty
    // binary.
    if (failed() || !take(0, length)) return nullptr;
    foundation::Value::binary_t::container_type data;
    if (bytes && length) data.assign(bytes, bytes + length);
    return foundation::Value::binary(std::move(data));
  }

  // Each engine call takes and gives back the engine's lock (a callback from the bundle
  // runs without it), so the common kinds are told apart with as few calls as may be.
  foundation::Value convert(JSValueRef value) {
    switch (JSValueGetType(ctx, value)) {
      case kJSTypeUndefined:
      case kJSTypeNull:
      case kJSTypeSymbol:
        return nullptr;
      case kJSTypeBoolean:
        return JSValueToBoolean(ctx, value);
      case kJSTypeNumber:
        // A number cannot throw when turned into a number, so no slot is passed.
        return number(JSValueToNumber(ctx, value, nullptr));
      case kJSTypeString: {
        JSString string(JSValueToStringCopy(ctx, value, nullptr));
        // Charges three bytes per UTF-16 unit, the most one unit can become, so a 10-unit string
        // takes 30 bytes of the budget before it is converted.
        if (!take(0, JSStringGetLength(string.get()) * 3)) return nullptr;  // UTF-8 of UTF-16
        return toUTF8(string);
      }
      case kJSTypeObject:
        break;
      // e.g. the BigInt 12n becomes the string "12"; an exception from the conversion is
      // swallowed.
      default:
        // BigInt and anything newer: its decimal text.
        return toString(ctx, value);
    }
    // An object's value is the object itself.
    JSObjectRef object = const_cast<JSObjectRef>(value);
    // Functions, Dates and typed arrays or buffers are settled without recursion and never enter
    // the path; a Date becomes its time value in milliseconds.
    const bool isArray = JSValueIsArray(ctx, value);
    if (!isArray) {
      if (JSObjectIsFunction(ctx, object)) return nullptr;
      if (JSValueIsDate(ctx, value)) return number(JSValueToNumber(ctx, value, exception));
      JSTypedArrayType typed = JSValueGetTypedArrayType(ctx, value, nullptr);
      if (typed != kJSTypedArrayTypeNone) return binary(object, typed);
    }

    // Objects are the same object exactly when their references are the same.
    for (JSObjectRef seen : path)
      if (seen == object) {
        // The path holds only the ancestors, so one object reached through two sibling branches
        // converts twice and counts twice; only an object inside itself fails.
        fail(makeTypeError(ctx, "Cannot pass a cyclic value to native code"));
        return nullptr;
      }
    // The object at depth d (the root is 0) finds d entries here, so kMaxValueDepth levels of
    // containers pass.
    if (path.size() >= kMaxValueDepth) {
      fail(makeTypeError(ctx, "Value nested too deeply to pass to native code"));
      return nullptr;
    }
    // Every exit below breaks out of its loop rather than returning, so the pop at the end always
    // matches this push.
    path.push_back(object);
    foundation::Value out;
    if (isArray) {
      out = foundation::Value::array();
      // Made once per process, shared by every context and never released.
      static const JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
      double lengthValue = JSValueToNumber(ctx, JSObjectGetProperty(ctx, object, lengthName, nullptr), exception);
      // A length that wholeNumber does not accept counts as 0. Holes are read as undefined and
      // become null, e.g. [1,,3] gives [1,null,3]. They are charged too, so a sparse array of
      // length 10,000,000 fails before reserve or the loop.
      auto length = wholeNumber<unsigned>(lengthValue).value_or(0);
      if (!failed() && take(length, 0)) out.get_ref<foundation::Value::array_t&>().reserve(length);
      for (unsigned i = 0; !failed() && i < length; ++i) {
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx, object, i, exception);
        if (failed()) break;
        out.push_back(convert(element));
      }
    } else {
      out = foundation::Value::object();
      JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
      size_t count = JSPropertyNameArrayGetCount(names);
      // Every key is charged, including those skipped below; a refusal stops the loop through
      // failed().
      take(count, 0);
      for (size_t i = 0; i < count && !failed(); ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        // A getter may run bundle code and throw; its exception lands in the slot and ends the
        // walk.
        JSValueRef element = JSObjectGetProperty(ctx, object, name, exception);
        if (failed()) break;
        if (!representable(ctx, element)) continue;
        // Checked before converting, so undefined, functions and symbols are left out rather than
        // stored as null, as JSON leaves them out.
        out[toUTF8(name)] = convert(element);
      }
      // Reached after a break as well, so the name array is released on every path.
      JSPropertyNameArrayRelease(names);
    }
    path.pop_back();
    // A failure anywhere inside drops the partly built value.
    return failed() ? foundation::Value() : out;
  }
};

}  // namespace

// call_once sets the engine option exactly once, from whichever thread comes first, before any
// group is created here.
JSContextGroupRef createContextGroup() {
  static std::once_flag configured;
  std::call_once(configured, [] {
    // A bundle's heap is a few megabytes. One marking thread per core (the default) spends more
    // time waking its helpers and sharing the work out than marking: two do it in less CPU time.
    jsc_options_set_uint("numberOfGCMarkers", kGarbageCollectorMarkers);
  });
  return JSContextGroupCreate();
}

JSContextGroupRef processContextGroup() {
  // A function-local static: created once, thread-safely, and never released.
  static JSContextGroupRef group = createContextGroup();
  return group;
}

JSString::JSString(const std::string& utf8) {
  // Going through utf8ToUTF16 turns malformed bytes into U+FFFD here too.
  std::u16string chars = utf8ToUTF16(utf8);
  ref_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(chars.data()), chars.size());
}

JSString::~JSString() {
  if (ref_) JSStringRelease(ref_);
}

std::string toUTF8(JSStringRef string) {
  // A null string gives an empty string.
  if (!string) return {};
  return utf16ToUTF8(JSStringGetCharactersPtr(string), JSStringGetLength(string));
}

// The lead byte decides how many continuation bytes follow. The reservation is an upper bound,
// since each byte yields at most one unit and four bytes yield two. Stray continuation bytes and
// leads from F8 up fall to the else branch and give one U+FFFD each.
std::u16string utf8ToUTF16(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    char32_t c;
    size_t extra;
    if (b < 0x80) {
      c = b, extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, extra = 3;
    } else {
      out += static_cast<char16_t>(kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    size_t j = 1;
    for (; ok && j <= extra; ++j) {
      // A sequence cut off by the end of the input, or one that meets a byte without the 10
      // prefix, is malformed.
      if (i + j >= n || (s[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (s[i + j] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Indexed by extra: C0 80 decodes to 0, below 0x80 (overlong); ED A0 80 decodes to D800 (a
    // surrogate); F4 90 80 80 decodes to 0x110000 (past the end). Each is replaced.
    if (ok && (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out += static_cast<char16_t>(kReplacement);
      // j stops at the first bad continuation byte, so that byte is read again as a new lead: E2
      // 41 gives U+FFFD then "A". A range failure leaves j at extra + 1, skipping the whole
      // sequence.
      i += j;  // skip the lead byte and the continuation bytes already read
      continue;
    }
    // e.g. U+1F600: 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += extra + 1;
  }
  return out;
}

std::string toString(JSContextRef ctx, JSValueRef value) {
  JSValueRef ignored = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &ignored);
  // String() can throw, e.g. on a Symbol or on an object whose toString throws; such a value gets
  // this text.
  if (!string) return "<unprintable value>";
  JSString owned(string);
  return toUTF8(owned);
}

foundation::Value toValue(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  Converter converter{ctx, exception, {}};
  foundation::Value out = converter.convert(value);
  // Any refusal or thrown exception gives a default Value in place of a partial one.
  return converter.failed() ? foundation::Value() : out;
}

// One Converter serves every argument, so the limits span them all together; the count is charged
// first, and undefined or function arguments become null as array elements do.
foundation::Value toValueList(JSContextRef ctx, size_t count, const JSValueRef values[], JSValueRef* exception) {
  Converter converter{ctx, exception, {}};
  foundation::Value out = foundation::Value::array();
  if (!converter.take(count, 0)) return foundation::Value();
  auto& list = out.get_ref<foundation::Value::array_t&>();
  list.reserve(count);
  for (size_t i = 0; i < count && !converter.failed(); ++i) list.push_back(converter.convert(values[i]));
  return converter.failed() ? foundation::Value() : out;
}

namespace {

// The property names of the objects made on this thread, kept as engine strings: the same few
// keys come with every event body and result, and making one costs a conversion to UTF-16, an
// allocation and its release. Names past the bound are made each time.
class PropertyNames {
 public:
  // Bounds the cache; names past it are made on each call and owned by the caller's spare.
  static constexpr size_t kMaxNames = 512;
  // Runs when the owning thread exits, releasing every cached name.
  ~PropertyNames() {
    for (auto& [key, name] : names_) JSStringRelease(name);
  }
  // Borrowed: valid while this thread lives, or until `spare` is released.
  JSStringRef get(const std::string& key, std::optional<JSString>& spare) {
    auto it = names_.find(key);
    if (it != names_.end()) return it->second;
    if (names_.size() >= kMaxNames) return spare.emplace(key).get();
    std::u16string chars = utf8ToUTF16(key);
    JSStringRef name = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(chars.data()), chars.size());
    names_.emplace(key, name);
    return name;
  }

 private:
  std::unordered_map<std::string, JSStringRef> names_;
};
// One cache per thread; engine strings are not tied to a context, so all contexts used on the
// thread share it.
thread_local PropertyNames tPropertyNames;

// Defines an own data property: assigning "__proto__" would set the prototype instead.
void defineOwn(JSContextRef ctx, JSObjectRef object, const std::string& key, JSValueRef value) {
  // spare lives until the function returns, so a name made past the bound stays valid for both
  // uses below.
  std::optional<JSString> spare;
  JSStringRef name = tPropertyNames.get(key, spare);
  if (key != "__proto__") {
    JSObjectSetProperty(ctx, object, name, value, kJSPropertyAttributeNone, nullptr);
    return;
  }
  // Defines the key through the global Object.defineProperty with writable, enumerable and
  // configurable all true, as an assignment would give. If the bundle has replaced Object or
  // defineProperty with a non-object, the key is left out; exceptions are ignored.
  JSValueRef objectConstructor = property(ctx, JSContextGetGlobalObject(ctx), "Object");
  if (!JSValueIsObject(ctx, objectConstructor)) return;
  JSValueRef define = property(ctx, JSValueToObject(ctx, objectConstructor, nullptr), "defineProperty");
  if (!JSValueIsObject(ctx, define)) return;
  JSObjectRef descriptor = JSObjectMake(ctx, nullptr, nullptr);
  setProperty(ctx, descriptor, "value", value);
  for (const char* flag : {"writable", "enumerable", "configurable"})
    setProperty(ctx, descriptor, flag, JSValueMakeBoolean(ctx, true));
  JSValueRef arguments[] = {object, JSValueMakeString(ctx, name), descriptor};
  JSObjectCallAsFunction(ctx, JSValueToObject(ctx, define, nullptr), nullptr, 3, arguments, nullptr);
}

// Scalars return before the depth check, so only arrays and objects count toward the limit.
JSValueRef convertToJS(JSContextRef ctx, const foundation::Value& value, size_t depth, JSValueRef* exception) {
  using Type = foundation::Value::value_t;
  switch (value.type()) {
    case Type::null:
      return JSValueMakeNull(ctx);
    case Type::discarded:
      return JSValueMakeUndefined(ctx);
    case Type::boolean:
      return JSValueMakeBoolean(ctx, value.get<bool>());
    case Type::number_integer:
      // Past 2^53 integers lose precision, e.g. 2^53 + 1 arrives as 2^53.
      return JSValueMakeNumber(ctx, static_cast<double>(value.get<std::int64_t>()));
    case Type::number_unsigned:
      return JSValueMakeNumber(ctx, static_cast<double>(value.get<std::uint64_t>()));
    case Type::number_float:
      return JSValueMakeNumber(ctx, value.get<double>());
    case Type::string:
      return makeString(ctx, value.get_ref<const std::string&>());
    case Type::binary: {
      const auto& bytes = value.get_binary();
      JSObjectRef array = JSObjectMakeTypedArray(ctx, kJSTypedArrayTypeUint8Array, bytes.size(), nullptr);
      // If the typed array cannot be made, the bundle gets null.
      if (!array) return JSValueMakeNull(ctx);
      if (!bytes.empty()) std::memcpy(JSObjectGetTypedArrayBytesPtr(ctx, array, nullptr), bytes.data(), bytes.size());
      return array;
    }
    case Type::array:
    case Type::object:
      break;
  }
  // Records its TypeError only when the slot is empty, so the innermost refusal is the one kept.
  if (depth >= kMaxValueDepth) {
    if (exception && !*exception) *exception = makeTypeError(ctx, "Value nested too deeply to pass to the bundle");
    return JSValueMakeUndefined(ctx);
  }
  if (value.is_array()) {
    // Each element goes into the array as soon as it is made, so the collector always sees it.
    JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
    unsigned index = 0;
    for (const auto& element : value) {
      JSValueRef converted = convertToJS(ctx, element, depth + 1, exception);
      // A nested refusal returns at once; the half-filled array is left to the collector.
      if (exception && *exception) return JSValueMakeUndefined(ctx);
      JSObjectSetPropertyAtIndex(ctx, array, index++, converted, nullptr);
    }
    return array;
  }
  // No class, so a plain object with the usual prototype, whose keys defineOwn sets.
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  for (const auto& [key, element] : value.items()) {
    JSValueRef converted = convertToJS(ctx, element, depth + 1, exception);
    if (exception && *exception) return JSValueMakeUndefined(ctx);
    defineOwn(ctx, object, key, converted);
  }
  return object;
}

}  // namespace

JSValueRef toJS(JSContextRef ctx, const foundation::Value& value, JSValueRef* exception) {
  JSValueRef refused = nullptr;
  // A local slot detects a refusal even when the caller passed none; when the caller did pass one,
  // it is overwritten with the refusal.
  JSValueRef converted = convertToJS(ctx, value, 0, &refused);
  if (refused) {
    if (exception) *exception = refused;
    return JSValueMakeUndefined(ctx);
  }
  return converted;
}

JSValueRef makeString(JSContextRef ctx, const std::string& utf8) {
  // Malformed UTF-8 becomes U+FFFD through JSString.
  JSString string(utf8);
  return JSValueMakeString(ctx, string);
}

JSObjectRef makeError(JSContextRef ctx, const std::string& message) {
  JSValueRef argument = makeString(ctx, message);
  return JSObjectMakeError(ctx, 1, &argument, nullptr);
}

JSObjectRef makeTypeError(JSContextRef ctx, const std::string& message) {
  // Looks up the global TypeError on each call. If the bundle replaced it with a non-object, or
  // constructing one gives nothing, a plain Error with the message is made instead.
  JSValueRef constructor = property(ctx, JSContextGetGlobalObject(ctx), "TypeError");
  JSValueRef argument = makeString(ctx, message);
  if (JSValueIsObject(ctx, constructor)) {
    JSObjectRef made = JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, constructor, nullptr), 1, &argument, nullptr);
    if (made) return made;
  }
  return JSObjectMakeError(ctx, 1, &argument, nullptr);
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSString key(name);
  // Exceptions from the read, such as a throwing getter, are ignored.
  return JSObjectGetProperty(ctx, object, key, nullptr);
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  JSString key(name);
  JSObjectSetProperty(ctx, object, key, value, kJSPropertyAttributeNone, nullptr);
}

}  // namespace runtime::jsc
