/*
 * Checks conversion between foundation::Value and JavaScriptCore values in both directions,
 * through toValue for engine-to-native and toJS for native-to-engine. Each test gets a fresh
 * global context in the process's context group, released when the test ends. eval runs source and
 * fails the test on any thrown exception. fromJS wraps an expression, converts its result and
 * reports a conversion failure as error text. holds stores a converted value as the global `v`, so
 * a later fromJS("v") reads that same value back for round-trip checks.
 */
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cmath>

#include "runtime/jsc/JSCValue.h"

using foundation::Value;
using namespace runtime::jsc;

namespace {

class JSCValueTest : public ::testing::Test {
 protected:
  // The context joins processContextGroup() rather than a group of its own, so the tests run under
  // the same engine settings as the runtime.
  JSCValueTest() : ctx(JSGlobalContextCreateInGroup(processContextGroup(), nullptr)) {}
  ~JSCValueTest() override { JSGlobalContextRelease(ctx); }

  // The exception is only an EXPECT, so a failing script still returns its result (possibly null)
  // and the test goes on.
  JSValueRef eval(const std::string& source) {
    JSString script(source);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
    EXPECT_EQ(exception, nullptr) << source << ": " << toString(ctx, exception);
    return result;
  }
  // Converts the value of a JavaScript expression; a conversion failure is its error text.
  Value fromJS(const std::string& expression, std::string* error = nullptr) {
    JSValueRef exception = nullptr;
    // The parentheses make an object literal parse as an expression: "{a: 1}" alone would be read
    // as a block holding a label.
    Value v = toValue(ctx, eval("(" + expression + ")"), &exception);
    // The error text is reset to "" when no exception was raised, so callers can compare it with
    // an empty string.
    if (error) *error = exception ? toString(ctx, exception) : "";
    return v;
  }
  // Hands a value to a JavaScript predicate of `v`.
  bool holds(const Value& value, const std::string& predicate) {
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    // `v` stays on the global object after the call, which is what lets fromJS("v") round-trip the
    // last value handed in.
    setProperty(ctx, global, "v", toJS(ctx, value));
    return JSValueToBoolean(ctx, eval(predicate));
  }

  JSGlobalContextRef ctx;
};

}  // namespace

// The settings can only be made before the process's first VM; one the engine does not know
// (a misspelt or a renamed option) would be refused, and the default kept, without a word.
TEST_F(JSCValueTest, TheEngineRunsWithItsSettings) {
  // A further group is made after the process's first one, and the option must still hold the
  // runtime's value afterwards.
  JSContextGroupRef another = createContextGroup();
  guint markers = 0;
  // ASSERT stops the test if the option name is refused, since the comparison would then read an
  // unset value.
  ASSERT_TRUE(jsc_options_get_uint("numberOfGCMarkers", &markers));
  EXPECT_EQ(markers, kGarbageCollectorMarkers);
  JSContextGroupRelease(another);
}

TEST_F(JSCValueTest, BundleValuesBecomeBridgeValues) {
  // Both undefined and null become null. Functions, symbols and holes in arrays become null, but
  // in objects those keys are dropped along with undefined. A Date becomes its milliseconds, and
  // typed arrays and ArrayBuffers become binary. 2 ** 53 still arrives as an integer.
  struct Case {
    const char* expression;
    Value expected;
  } cases[] = {
      {"undefined", nullptr},
      {"null", nullptr},
      {"true", true},
      {"42", 42},
      {"-7", -7},
      {"1.5", 1.5},
      {"2 ** 53", 9007199254740992LL},
      {"'h\\u00e9llo \\ud83c\\udfb5'", "h\u00e9llo \U0001F3B5"},
      {"'a\\u0000b'", std::string("a\0b", 3)},
      {"[1, undefined, () => 1, Symbol('s'), 'x']", Value::array({1, nullptr, nullptr, nullptr, "x"})},
      {"{a: 1, b: undefined, c: () => 1, d: null, e: {f: [true]}}",
       Value{{"a", 1}, {"d", nullptr}, {"e", {{"f", {true}}}}}},
      {"new Date(1500)", 1500},
      {"new Uint8Array([1, 2, 255])", Value::binary({1, 2, 255})},
      {"new Uint8Array([9, 8]).buffer", Value::binary({9, 8})},
      {"[,]", Value::array({nullptr})},
  };
  for (const auto& c : cases) EXPECT_EQ(fromJS(c.expression), c.expected) << c.expression;
}

// 2 ** 53 is an integer in the previous test, but 2 ** 53 + 2 (9007199254740994) stays a double,
// so integers past 2^53 are not narrowed.
TEST_F(JSCValueTest, NonFiniteAndNegativeZeroStayDoubles) {
  Value nan = fromJS("NaN");
  ASSERT_TRUE(nan.is_number_float());
  EXPECT_TRUE(std::isnan(nan.get<double>()));
  EXPECT_EQ(fromJS("Infinity").get<double>(), INFINITY);
  EXPECT_EQ(fromJS("-Infinity").get<double>(), -INFINITY);
  Value zero = fromJS("-0");
  ASSERT_TRUE(zero.is_number_float());
  EXPECT_TRUE(std::signbit(zero.get<double>()));
  EXPECT_TRUE(fromJS("2 ** 53 + 2").is_number_float());
}

TEST_F(JSCValueTest, LoneSurrogatesBecomeReplacementCharactersSoTheTextStaysValid) {
  Value v = fromJS("'a\\ud800b\\udc00'");
  EXPECT_EQ(v, "a\uFFFDb\uFFFD");
  // dump would throw on invalid UTF-8, so not throwing shows the replacements left well-formed
  // text.
  EXPECT_NO_THROW(v.dump());
  // Malformed UTF-8 from native code reaches the bundle as replacement characters too.
  EXPECT_TRUE(holds(std::string("x\xff\xc3"), "v === 'x\\ufffd\\ufffd'"));
  // An overlong '/' must not pass as one.
  EXPECT_TRUE(holds(std::string("\xc0\xaf!"), "!v.includes('/') && v.includes('\\ufffd') && v.endsWith('!')"));
}

TEST_F(JSCValueTest, CyclesAndExceptionsFromGettersAreErrorsNotCrashes) {
  std::string error;
  // A cycle yields a null value together with a TypeError whose text mentions "cyclic".
  EXPECT_TRUE(fromJS("(() => { const a = {}; a.self = a; return a; })()", &error).is_null());
  EXPECT_NE(error.find("TypeError"), std::string::npos) << error;
  EXPECT_NE(error.find("cyclic"), std::string::npos) << error;
  // An exception thrown inside a getter during conversion surfaces as the error text, message
  // included.
  fromJS("{ get x() { throw new Error('getter failed'); } }", &error);
  EXPECT_NE(error.find("getter failed"), std::string::npos) << error;
  // A value seen twice without a cycle is fine.
  EXPECT_EQ(fromJS("(() => { const s = [1]; return [s, s]; })()"), Value::parse("[[1],[1]]"));
}

// A value past the size bound is refused before its bulk is copied: a sparse array's
// length counts, so twenty million holes fail at once.
TEST_F(JSCValueTest, ValuesOverTheSizeBoundAreTypeErrors) {
  // Refusal depends on what the value declares: a 20000000-length sparse array and new
  // Array(1000001) fail, and two 600000-element arrays fail only because the count covers the
  // whole value. One object repeated 1000 times passes. A 64 MiB + 1 byte array and a 23 MiB
  // string are refused, while a 1 MiB string passes.
  struct Case {
    const char* expression;
    bool refused;
  } cases[] = {
      {"(() => { const a = []; a.length = 20000000; return a; })()", true},
      {"new Array(1000001)", true},
      {"[new Array(600000), new Array(600000)]", true},  // counted over the whole value
      {"new Array(1000).fill({ a: 1, b: 2 })", false},
      {"new Uint8Array(64 * 1024 * 1024 + 1)", true},
      {"'x'.repeat(23 * 1024 * 1024)", true},
      {"'x'.repeat(1024 * 1024)", false},
  };
  for (const auto& c : cases) {
    // The trace tags every failure inside this iteration with the expression being tested.
    SCOPED_TRACE(c.expression);
    std::string error;
    Value v = fromJS(c.expression, &error);
    if (c.refused) {
      EXPECT_TRUE(v.is_null());
      // The refusal must carry this exact type and message, not merely some error.
      EXPECT_NE(error.find("TypeError: Value too large to pass to native code"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_FALSE(v.is_null());
    }
  }
}

// uint64 max turns into the nearest double, 2^64, which is also what the JS literal
// 18446744073709551615 parses to. The string case has length 7: U+1F3B5 takes two UTF-16 units,
// plus the space and the four units of "café". Binary comes back as a Uint8Array.
TEST_F(JSCValueTest, BridgeValuesBecomeBundleValues) {
  struct Case {
    Value value;
    const char* predicate;
  } cases[] = {
      {nullptr, "v === null"},
      {true, "v === true"},
      {42, "v === 42"},
      {static_cast<std::uint64_t>(18446744073709551615ULL), "v === 18446744073709551615"},
      {-1.25, "v === -1.25"},
      {NAN, "Number.isNaN(v)"},
      {INFINITY, "v === Infinity"},
      {-INFINITY, "v === -Infinity"},
      {"\U0001F3B5 caf\u00e9", "v === '\\ud83c\\udfb5 caf\\u00e9' && v.length === 7"},
      {std::string("a\0b", 3), "v.length === 3 && v.charCodeAt(1) === 0"},
      {Value::array({1, "two", nullptr}), "Array.isArray(v) && v.length === 3 && v[1] === 'two' && v[2] === null"},
      {Value{{"a", {{"b", {1, 2}}}}, {"empty", Value::object()}},
       "v.a.b[1] === 2 && Object.keys(v.empty).length === 0"},
      {Value::binary({7, 8}), "v instanceof Uint8Array && v.length === 2 && v[1] === 8"},
  };
  for (const auto& c : cases) EXPECT_TRUE(holds(c.value, c.predicate)) << c.value.dump() << " / " << c.predicate;
}

TEST_F(JSCValueTest, LargeValuesSurviveCollectionWhileTheyAreBuilt) {
  Value big = Value::array();
  // 20000 objects with a number and a string each make many engine allocations during one toJS
  // call. The check below catches any element lost to a collection mid-build.
  for (int i = 0; i < 20000; ++i) big.push_back(Value{{"index", i}, {"name", "item " + std::to_string(i)}});
  EXPECT_TRUE(holds(big, "v.length === 20000 && v.every((e, i) => e.index === i && e.name === 'item ' + i)"));
  // Reads back the `v` that holds just set, so this is a full native-to-engine-to-native round
  // trip.
  EXPECT_EQ(fromJS("v"), big);
}

// Keys such as "__proto__", "constructor" and "toString" must be created as own data properties
// and must never change the object's prototype. Nested "__proto__" keys follow the same rule.
TEST_F(JSCValueTest, ObjectKeysBecomeOwnPropertiesAndComeBackAsTheyWent) {
  const Value cases[] = {
      Value::parse(R"({"__proto__":{"a":1}})"),
      Value::parse(R"({"__proto__":null,"constructor":"x","toString":1,"hasOwnProperty":[]})"),
      Value::parse(R"({"":0,"0":"zero","a":{"__proto__":{"__proto__":[]}}})"),
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_TRUE(holds(value, "Object.getPrototypeOf(v) === Object.prototype && "
                             "Object.keys(v).every(k => Object.prototype.hasOwnProperty.call(v, k))"));
    EXPECT_EQ(fromJS("v"), value);
  }
}

// Property names are kept as engine strings up to a bound; past it they are made each time.
TEST_F(JSCValueTest, ObjectsGetEveryKeyBeyondTheNamesThatAreKept) {
  // 1500 distinct keys exceed the number of names kept, so one object needs both the kept names
  // and freshly made ones.
  Value wide = Value::object();
  for (int i = 0; i < 1500; ++i) wide["key" + std::to_string(i)] = i;
  const std::string check = "Object.keys(v).length === 1500 && Object.keys(v).every(k => v[k] === Number(k.slice(3)))";
  EXPECT_TRUE(holds(wide, check));
  EXPECT_TRUE(holds(wide, check));  // the kept names again, and the rest made anew
  // "key7" is one of the kept names from the wide object, here mixed with a "__proto__" key that
  // must stay an own property.
  EXPECT_TRUE(holds(Value{{"key7", "x"}, {"__proto__", 1}},
                    "v.key7 === 'x' && Object.prototype.hasOwnProperty.call(v, '__proto__') && "
                    "Object.getPrototypeOf(v) === Object.prototype"));
  EXPECT_EQ(fromJS("v"), (Value{{"key7", "x"}, {"__proto__", 1}}));
}

TEST_F(JSCValueTest, ValuesNestedTooDeeplyAreRefusedWithATypeError) {
  Value deepest = Value::array();
  // The loop adds kMaxValueNesting - 1 levels around the first array, so the value is exactly
  // kMaxValueNesting deep; with a depth of 4, it runs 3 times. That depth must still convert.
  for (std::size_t i = 1; i < foundation::kMaxValueNesting; ++i) deepest = Value::array({deepest});
  JSValueRef exception = nullptr;
  JSValueRef converted = toJS(ctx, deepest, &exception);
  EXPECT_EQ(exception, nullptr);
  EXPECT_TRUE(JSValueIsArray(ctx, converted));

  Value inner = Value::array();
  // 10001 nested arrays, inside one object, lie far past the nesting bound.
  for (int i = 0; i < 10000; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(inner));
    inner = std::move(outer);
  }
  Value tooDeep = Value{{"k", std::move(inner)}};
  // `exception` is still null from the first call, so a non-null value here comes from this
  // conversion alone.
  converted = toJS(ctx, tooDeep, &exception);
  ASSERT_NE(exception, nullptr);
  // A refused conversion returns undefined and reports the TypeError through the exception.
  EXPECT_TRUE(JSValueIsUndefined(ctx, converted));
  EXPECT_NE(toString(ctx, exception).find("TypeError"), std::string::npos);
}
