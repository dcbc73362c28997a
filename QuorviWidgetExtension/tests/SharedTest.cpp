/*
 * Checks how Shared::decode turns the widget's JSON into items and texts, and checks the fixed
 * fallbacks and key tables beside it. Decoding is all or nothing. Each test builds a document from
 * kItem with the document helper, and any missing, mistyped or out-of-range field must give an
 * empty result rather than a partial one. An index must fit a signed 64-bit integer, and integral
 * floats such as 4.0 pass. The placeholder items and default texts are checked for their shape and
 * for being one shared object. Each CodingKeys enum must match its JSON keys exactly, with case
 * and spaces counted.
 */
#include <gtest/gtest.h>

#include "QuorviWidgetExtension/Shared.h"

namespace {
// Wraps the given item text (one item, or several joined by commas) in an items array. The texts
// object has a widgetOpenApp of "Open" unless another texts object is passed.
std::string document(const std::string& item, const std::string& texts = R"({"widgetOpenApp":"Open"})") {
  return R"({"items":[)" + item + R"(],"texts":)" + texts + "}";
}
// Holds every required key but leaves the closing brace off, so callers can append more keys and
// then close it; kItem + "}" alone is a valid item.
const std::string kItem = R"({"id":"1","url":"https://x/a.jpg","name":"A","deeplink":"quorvimusic://app/a","isArtist":false)";
}  // namespace

TEST(SharedTest, DecodesFieldsAndIgnoresUnknownKeys) {
  // "extra" is a key Item does not know, so it is skipped. artistName given null counts as absent,
  // not as an error.
  auto shared = Shared::decode(document(kItem + R"(,"description":"d","artistName":null,"index":3,"extra":[1]})"));
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->items.size(), 1u);
  const Item& item = shared->items[0];
  EXPECT_EQ(item.id, "1");
  EXPECT_EQ(item.url, "https://x/a.jpg");
  EXPECT_EQ(item.deeplink, "quorvimusic://app/a");
  EXPECT_FALSE(item.isArtist);
  EXPECT_EQ(item.description, "d");
  EXPECT_FALSE(item.artistName);
  EXPECT_EQ(item.index, 3);
  EXPECT_EQ(shared->texts.widgetOpenApp, "Open");
  // The ends of the signed 64-bit range still decode.
  for (const char* edge : {"9223372036854775807", "-9223372036854775808", "4.0"}) {
    // std::stoll reads "4.0" as 4, so the decoder must accept 4.0 as the integer 4 for this check
    // to hold.
    auto bounded = Shared::decode(document(kItem + R"(,"index":)" + edge + "}"));
    ASSERT_TRUE(bounded) << edge;
    EXPECT_EQ(bounded->items[0].index, std::stoll(edge)) << edge;
  }
  // An empty items array is a valid document with no items.
  auto empty = Shared::decode(R"({"items":[],"texts":{"widgetOpenApp":"Go"}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
}

TEST(SharedTest, AnyViolationFailsTheWholeDocument) {
  const std::string good = kItem + "}";
  // Each value is one step past the accepted range. 2^63 is 9223372036854775808, one above the
  // largest value that passes in the test above, and -9.3e18 lies below -2^63, which is about
  // -9.22e18.
  const std::string cases[] = {
      document(R"({"id":"1","url":"","name":"A","deeplink":"x"})"),                       // no isArtist
      document(R"({"id":"1","url":"","name":"A","deeplink":"x","isArtist":"true"})"),     // isArtist as text
      document(R"({"ID":"1","url":"","name":"A","deeplink":"x","isArtist":true})"),       // keys are exact
      document(kItem + R"(,"isArtist":null})"),                                          // a required key given null
      document(kItem + R"(,"description":5})"),                                           // wrong optional type
      document(kItem + R"(,"index":1.5})"),                                               // index not an integer
      document(kItem + R"(,"index":1e30})"),                                              // beyond 64 bits
      document(kItem + R"(,"index":9223372036854775808})"),                               // 2^63
      document(kItem + R"(,"index":18446744073709551615})"),                              // 2^64 - 1
      document(kItem + R"(,"index":-9.3e18})"),                                           // below -2^63
      document(R"({"id":null,"url":"","name":"A","deeplink":"x","isArtist":true})"),      // null required field
      document(good + "," + R"({"id":"2"})"),                                              // one bad item of two
      R"({"items":[)" + good + "]}",                                                       // no texts
      document(good, R"({"widgetOpenApp":1})"),                                            // texts of wrong type
      R"({"items":{},"texts":{"widgetOpenApp":"x"}})",                                      // items not an array
      "not json", "", "[]",
  };
  // Each case fails on its own, and the whole decode returns nothing, even when only the second of
  // two items is bad.
  for (const auto& text : cases) EXPECT_FALSE(Shared::decode(text)) << text;
}

TEST(SharedTest, PlaceholdersAreNineOpenAppItemsSharedOnce) {
  const auto& items = placeholderItems();
  ASSERT_EQ(items.size(), 9u);
  // A second call gives the same address, so the list is built once and shared rather than rebuilt
  // on each call.
  EXPECT_EQ(&items, &placeholderItems());
  for (const auto& item : items) {
    EXPECT_EQ(item.deeplink, "quorvimusic://app");
    EXPECT_EQ(item.id, "");
    EXPECT_EQ(item.index, 0);
    EXPECT_FALSE(item.description);
  }
  EXPECT_EQ(defaultTexts().widgetOpenApp, "Open Quorvi and start listening");
}

// Each record's keys are its JSON keys, exactly: the string of every key gives it back,
// no key has an integer value, and a string that differs at all gives no key.
TEST(SharedTest, EachRecordHasItsKeySet) {
  using IK = Item::CodingKeys;
  // Pairs each Item key with its exact JSON spelling; the loop below checks the mapping in both
  // directions.
  const std::pair<IK, const char*> item[] = {{IK::id, "id"},
                                             {IK::url, "url"},
                                             {IK::name, "name"},
                                             {IK::deeplink, "deeplink"},
                                             {IK::isArtist, "isArtist"},
                                             {IK::description, "description"},
                                             {IK::artistName, "artistName"},
                                             {IK::index, "index"}};
  for (const auto& [key, text] : item) {
    EXPECT_EQ(stringValue(key), text);
    EXPECT_EQ(codingKey<IK>(text), key) << text;
    // These keys carry names only, so intValue gives nothing for each of them.
    EXPECT_FALSE(intValue(key)) << text;
  }
  EXPECT_EQ(stringValue(Texts::CodingKeys::widgetOpenApp), "widgetOpenApp");
  EXPECT_EQ(codingKey<Texts::CodingKeys>("widgetOpenApp"), Texts::CodingKeys::widgetOpenApp);
  EXPECT_EQ(stringValue(Shared::CodingKeys::items), "items");
  EXPECT_EQ(stringValue(Shared::CodingKeys::texts), "texts");
  EXPECT_EQ(codingKey<Shared::CodingKeys>("texts"), Shared::CodingKeys::texts);
  EXPECT_FALSE(intValue(Shared::CodingKeys::items));
  for (const char* other : {"ID", "isartist", "Index", " id", "id ", "", "0", "artist_name", "widgetOpenApp"})
    EXPECT_FALSE(codingKey<IK>(other)) << other;
  // Key lookup is exact and separate for each enum: a Texts key such as widgetOpenApp is not a key
  // of Shared or of Item.
  for (const char* other : {"Items", "item", "widgetOpenApp", "1"}) EXPECT_FALSE(codingKey<Shared::CodingKeys>(other)) << other;
  EXPECT_FALSE(codingKey<Texts::CodingKeys>("widgetopenapp"));
}
