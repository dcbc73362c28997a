/*
 * Checks parsing of .strings tables and localized lookup in a bundle. parseStringsTable takes raw
 * bytes, which may be UTF-8 with or without a byte-order mark, UTF-16 in either byte order, or an
 * XML plist, and it returns either the whole table or nothing. LocalizedStringsTest builds a
 * bundle folder under home with chosen .lproj tables and sets the process's preferred languages
 * for each case. Each case then checks which table answers, and when the lookup falls back to the
 * key or to the value it was given.
 */
#include <gtest/gtest.h>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLocale.h"
#include "platform/foundation/StringsTable.h"
#include "platform/testing/TestEnvironment.h"

using foundation::parseStringsTable;
using foundation::StringsTable;

namespace {
std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Starts with the byte-order mark for the chosen order, FF FE for little-endian and FE FF for
// big-endian, then writes each UTF-16 unit in that order; a character outside the BMP is already
// two units in the u16string.
std::vector<std::uint8_t> utf16(const std::u16string& text, bool little) {
  std::vector<std::uint8_t> out = little ? std::vector<std::uint8_t>{0xFF, 0xFE} : std::vector<std::uint8_t>{0xFE, 0xFF};
  for (char16_t u : text) {
    const std::uint8_t lo = u & 0xFF, hi = u >> 8;
    out.push_back(little ? lo : hi);
    out.push_back(little ? hi : lo);
  }
  return out;
}
}  // namespace

TEST(StringsTableTest, ParsesEntriesCommentsAndEscapes) {
  struct Case { std::string text; StringsTable table; };
  // The cases cover unquoted keys and values, a key alone standing for itself, a skipped UTF-8
  // byte-order mark, a repeated key whose last value wins, and text holding only blanks and
  // comments giving an empty table; "\101\102" are octal escapes for 65 and 66, so they read as
  // "AB".
  const Case cases[] = {
      {"\"a\" = \"b\";", {{"a", "b"}}},
      {"/* note */ \"a\"=\"b\" ; // to the end\n\"c\" = \"d\";\n", {{"a", "b"}, {"c", "d"}}},
      {R"("q" = "say \"hi\"\n\ttab \\ end";)", {{"q", "say \"hi\"\n\ttab \\ end"}}},
      {R"("u" = "caf\U00e9 \u3042";)", {{"u", "caf\xC3\xA9 \xE3\x81\x82"}}},
      {R"("pair" = "\UD83C\UDFB5";)", {{"pair", "\xF0\x9F\x8E\xB5"}}},  // a surrogate pair: one character
      {R"("oct" = "\101\102";)", {{"oct", "AB"}}},
      {"HomeString_widgetTitle = Quorvi;", {{"HomeString_widgetTitle", "Quorvi"}}},
      {"\"alone\";", {{"alone", "alone"}}},
      {"\xEF\xBB\xBF\"bom\" = \"yes\";", {{"bom", "yes"}}},
      {"\"k\" = \"first\"; \"k\" = \"second\";", {{"k", "second"}}},
      {"  \n/* nothing */\n", {}},
      {"\"j\" = \"\xE6\x97\xA5\xE6\x9C\xAC\";", {{"j", "\xE6\x97\xA5\xE6\x9C\xAC"}}},
  };
  for (const auto& c : cases) {
    auto table = parseStringsTable(bytesOf(c.text));
    ASSERT_TRUE(table) << c.text;
    EXPECT_EQ(*table, c.table) << c.text;
  }
  // The same entry is read in both UTF-16 byte orders; U+1F3B5 arrives as a surrogate pair and
  // must come out as one four-byte UTF-8 character.
  for (bool little : {true, false}) {
    auto table = parseStringsTable(utf16(u"\"t\" = \"\u65e5\U0001F3B5\";", little));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at("t"), "\xE6\x97\xA5\xF0\x9F\x8E\xB5");
  }
  auto plist = parseStringsTable(bytesOf(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>"));
  ASSERT_TRUE(plist);
  EXPECT_EQ(*plist, (StringsTable{{"a", "b"}}));
}

TEST(StringsTableTest, DamagedTablesAreRefusedWhole) {
  // One damaged spot refuses the whole table, including the entries before it: a missing
  // semicolon, an unclosed string or comment, a missing "=", value or key, a \U escape with fewer
  // than four digits, a lone high surrogate, or junk after the last entry.
  for (const std::string text : {"\"a\" = \"b\"", "\"a\" = \"b", "\"a\" \"b\";", "\"a\" = ;", "= \"b\";",
                                 "/* open", "\"a\" = \"\\U12\";", "\"a\" = \"\\UD800\";", "\"a\" = \"b\"; junk"})
    EXPECT_FALSE(parseStringsTable(bytesOf(text))) << text;
  EXPECT_FALSE(parseStringsTable({0xFF, 0xFE, 0x22}));  // odd UTF-16
}

class LocalizedStringsTest : public quorvi_testing::TestEnvironment {
 protected:
  // Preferred languages are process-wide, so the constructor saves them and the destructor
  // restores them, and the cases that change them don't leak into later tests.
  LocalizedStringsTest() { previous_ = foundation::NSLocale::preferredLanguages(); }
  ~LocalizedStringsTest() override { foundation::NSLocale::setPreferredLanguages(previous_); }
  // Rewrites Info.plist with the given development region on every call and makes a new NSBundle
  // over the folder, so each lookup sees the files as they stand now.
  foundation::NSBundle bundle(const std::string& region = "en") {
    quorvi_testing::writeFile(home.file("B/Info.plist"),
                              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleDevelopmentRegion</key>"
                              "<string>" + region + "</string></dict></plist>");
    return foundation::NSBundle(home.file("B"));
  }
  std::vector<std::string> previous_;
};

TEST_F(LocalizedStringsTest, LooksUpThePreferredLanguagesTableAndFallsBackAsThePlatformDoes) {
  quorvi_testing::writeFile(home.file("B/en.lproj/Localizable.strings"), "\"title\" = \"Quorvi\";\n\"only\" = \"en\";");
  quorvi_testing::writeFile(home.file("B/ja.lproj/Localizable.strings"), "\"title\" = \"\xE3\x82\xAF\";");
  quorvi_testing::writeFile(home.file("B/zh-Hans.lproj/Localizable.strings"), "\"title\" = \"\xE5\x8F\xAF\";");
  quorvi_testing::writeFile(home.file("B/de.lproj/InfoPlist.strings"), "\"x\" = \"y\";");
  quorvi_testing::writeFile(home.file("B/en.lproj/Other.strings"), "\"title\" = \"Other\";");
  quorvi_testing::writeFile(home.file("B/fr.lproj/Localizable.strings"), "\"title\" = \"broken");
  struct Case { std::vector<std::string> languages; std::string key, value, table, answer; };
  // Worked: {"ko","ja"} skips ko, which has no .lproj folder, and takes ja; {"de"} takes de.lproj
  // although it lacks Localizable.strings, and then answers with the key instead of trying en; the
  // damaged fr table also gives the key.
  const Case cases[] = {
      {{"en"}, "title", "", "", "Quorvi"},
      {{"ja-JP", "en"}, "title", "", "", "\xE3\x82\xAF"},          // by language alone
      {{"zh-Hans-CN"}, "title", "", "", "\xE5\x8F\xAF"},            // by trimming the region
      {{"ko", "ja"}, "title", "", "", "\xE3\x82\xAF"},               // the first language the bundle has
      {{"ko"}, "title", "", "", "Quorvi"},                           // none: the development region
      {{"ja"}, "only", "", "", "only"},                              // not in the chosen table: the key
      {{"ja"}, "only", "Fallback", "", "Fallback"},                  // or the value given
      {{"de"}, "title", "", "", "title"},                            // a language without this table
      {{"fr"}, "title", "", "", "title"},                            // a damaged table
      {{"en"}, "title", "", "Other", "Other"},                       // a named table
      {{"en"}, "missing", "", "Nope", "missing"},
      {{"en"}, "", "Value", "", "Value"},
  };
  for (const auto& c : cases) {
    foundation::NSLocale::setPreferredLanguages(c.languages);
    EXPECT_EQ(bundle().localizedStringForKey(c.key, c.value, c.table), c.answer) << c.languages.front() << " " << c.key;
  }
}

TEST_F(LocalizedStringsTest, ABundleWithoutTablesAnswersTheKeyOrTheValue) {
  foundation::NSLocale::setPreferredLanguages({"en"});
  EXPECT_EQ(bundle().localizedStringForKey("HomeString_widgetSubtitle", "", ""), "HomeString_widgetSubtitle");
  EXPECT_EQ(bundle().localizedStringForKey("HomeString_widgetSubtitle", "Given", ""), "Given");
  // A table that is not a regular file is not read.
  quorvi_testing::writeFile(home.file("B/en.lproj/Localizable.strings/inner"), "x");
  // writeFile made Localizable.strings a folder by writing a file inside it, and the lookup still
  // answers with the key.
  EXPECT_EQ(bundle().localizedStringForKey("k", "", ""), "k");
}
