#include <gtest/gtest.h>

#include "QuorviWidgetExtension/Shared.h"

namespace {
std::string document(const std::string& item, const std::string& texts = R"({"widgetOpenApp":"Open"})") {
  return R"({"items":[)" + item + R"(],"texts":)" + texts + "}";
}
const std::string kItem = R"({"id":"1","url":"https://x/a.jpg","name":"A","deeplink":"quorvimusic://app/a","isArtist":false)";
}  // namespace

TEST(SharedTest, DecodesFieldsAndIgnoresUnknownKeys) {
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
  auto empty = Shared::decode(R"({"items":[],"texts":{"widgetOpenApp":"Go"}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
}

TEST(SharedTest, AnyViolationFailsTheWholeDocument) {
  const std::string good = kItem + "}";
  const std::string cases[] = {
      document(R"({"id":"1","url":"","name":"A","deeplink":"x"})"),                       // no isArtist
      document(R"({"id":"1","url":"","name":"A","deeplink":"x","isArtist":"true"})"),     // isArtist as text
      document(kItem + R"(,"description":5})"),                                           // wrong optional type
      document(kItem + R"(,"index":1.5})"),                                               // index not an integer
      document(kItem + R"(,"index":1e30})"),                                              // past any integer
      document(kItem + R"(,"index":18446744073709551615})"),                              // past long long
      document(R"({"id":null,"url":"","name":"A","deeplink":"x","isArtist":true})"),      // null required field
      document(good + "," + R"({"id":"2"})"),                                              // one bad item of two
      R"({"items":[)" + good + "]}",                                                       // no texts
      document(good, R"({"widgetOpenApp":1})"),                                            // texts of wrong type
      R"({"items":{},"texts":{"widgetOpenApp":"x"}})",                                      // items not an array
      "not json", "", "[]",
  };
  for (const auto& text : cases) EXPECT_FALSE(Shared::decode(text)) << text;
}

TEST(SharedTest, PlaceholdersAreNineOpenAppItemsSharedOnce) {
  const auto& items = placeholderItems();
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(&items, &placeholderItems());
  for (const auto& item : items) {
    EXPECT_EQ(item.deeplink, "quorvimusic://app");
    EXPECT_EQ(item.id, "");
    EXPECT_EQ(item.index, 0);
    EXPECT_FALSE(item.description);
  }
  EXPECT_EQ(defaultTexts().widgetOpenApp, "Open Quorvi and start listening");
}
