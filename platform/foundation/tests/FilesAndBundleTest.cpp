/*
 * Checks the foundation layer's file and bundle helpers: atomic writes, modification times with
 * nanoseconds, Info.plist reading and resource lookup, notification delivery, error text, UUIDs,
 * hardened property-list reading and UTF-8 repair. Tests that touch the disk each make a TempDir
 * of their own and then assert on what is left in it. Tests that change process-wide state, the
 * main bundle path or the atomic-write observer, set it back before they end so that later tests
 * start from the default.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUUID.h"
#include "platform/testing/TestEnvironment.h"

using namespace foundation;
using quorvi_testing::TempDir;
using quorvi_testing::writeFile;

// TEST_F needs a fixture type; this one adds nothing to TestEnvironment.
class FilesAndBundleTest : public quorvi_testing::TestEnvironment {};

TEST_F(FilesAndBundleTest, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
  TempDir dir;
  std::string path = dir.file("sub/status.json");
  // The folder is made first because writeAtomically makes no folder, as the next test shows.
  ASSERT_TRUE(NSFileManager::defaultManager().createDirectoryAtPath(dir.file("sub"), false, nullptr));
  ASSERT_TRUE(NSFileManager::writeAtomically(path, std::string("one"), nullptr));
  // The second write replaces the first whole, so the read below must see "two" and not "onetwo"
  // or a mix.
  ASSERT_TRUE(NSFileManager::writeAtomically(path, std::string("two"), nullptr));
  EXPECT_EQ(quorvi_testing::readFile(path), "two");
  size_t entries = 0;
  // Every entry in the folder is counted; a count of one means the temporary file behind each
  // write was renamed into place or removed, never left beside the target.
  for (auto& e : std::filesystem::directory_iterator(dir.file("sub"))) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);
}

// The write makes no folder: into a missing one (or through a file) it fails with the
// open's error, and nothing is left, neither folder nor temporary file.
TEST_F(FilesAndBundleTest, AtomicWriteIntoAMissingFolderFailsAndMakesNothing) {
  struct Case {
    const char* name;
    const char* relative;
    int code;
  };
  const Case cases[] = {
      {"missing folder", "missing/status.json", ENOENT},
      {"missing folders", "missing/deeper/status.json", ENOENT},
      {"a file for a folder", "plain/status.json", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // "plain" is a regular file, so the third case writes beneath a file and must get ENOTDIR
    // rather than ENOENT.
    writeFile(dir.file("plain"), "x");
    std::vector<std::string> seen;
    // The observer is told the path of each temporary file the write creates; an empty list proves
    // none was made at all, not merely that one was cleaned up afterwards.
    NSFileManager::setAtomicWriteObserver([&](const std::string& temporary) { seen.push_back(temporary); });
    std::optional<NSError> error;
    EXPECT_FALSE(NSFileManager::writeAtomically(dir.file(c.relative), std::string("one"), &error));
    // Cleared right after the call, because the lambda holds a reference to seen, which is
    // destroyed at the end of this iteration.
    NSFileManager::setAtomicWriteObserver(nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, NSPOSIXErrorDomain);
    EXPECT_EQ(error->code, c.code);
    EXPECT_TRUE(seen.empty()) << "no temporary file was written";
    std::vector<std::string> left;
    // A recursive listing would catch a folder or temporary file made at any depth; only the file
    // written beforehand may remain, with its contents unchanged.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"plain"});
    EXPECT_EQ(quorvi_testing::readFile(dir.file("plain")), "x");
  }
}

TEST_F(FilesAndBundleTest, ModificationTimeKeepsNanoseconds) {
  TempDir dir;
  writeFile(dir.file("f"), "x");
  auto& fm = NSFileManager::defaultManager();
  // Seconds and nanoseconds are given separately; reading back 123456789 exactly shows the
  // nanosecond part is kept and not rounded to whole seconds.
  ASSERT_TRUE(fm.setModificationDate(dir.file("f"), 1700000000, 123456789, nullptr));
  auto attributes = fm.attributesOfItemAtPath(dir.file("f"), nullptr);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->modificationSeconds, 1700000000);
  EXPECT_EQ(attributes->modificationNanoseconds, 123456789);
  std::optional<NSError> error;
  // A missing path gives no attributes and a POSIX-domain error; removing a missing path also
  // reports failure rather than success.
  EXPECT_FALSE(fm.attributesOfItemAtPath(dir.file("missing"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, NSPOSIXErrorDomain);
  EXPECT_FALSE(fm.removeItemAtPath(dir.file("missing"), nullptr));
}

TEST_F(FilesAndBundleTest, BundleReadsInfoPlistAndFindsResources) {
  TempDir app;
  // The plist mixes string, boolean and integer values, so objectForInfoDictionaryKey is seen to
  // keep each one's type.
  writeFile(app.file("Info.plist"), R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.app</string>
<key>CFBundleShortVersionString</key><string>1.2.3</string>
<key>Flag</key><true/>
<key>Count</key><integer>3</integer>
</dict></plist>)");
  writeFile(app.file("main.jsbundle"), "1;");
  // The main bundle path is process-wide; it points at this temporary app only until the reset at
  // the end of the test.
  NSBundle::setMainBundlePath(app.path());
  auto& bundle = NSBundle::mainBundle();
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.app");
  EXPECT_EQ(*bundle.objectForInfoDictionaryKey("CFBundleShortVersionString"), "1.2.3");
  EXPECT_EQ(*bundle.objectForInfoDictionaryKey("Flag"), true);
  EXPECT_EQ(*bundle.objectForInfoDictionaryKey("Count"), 3);
  EXPECT_FALSE(bundle.objectForInfoDictionaryKey("Missing"));
  auto url = bundle.URLForResource("main", "jsbundle");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), app.file("main.jsbundle"));
  // Lookup answers only for files present in the bundle folder: an unknown name, and a name that
  // climbs out with "..", both give nothing.
  EXPECT_FALSE(bundle.URLForResource("other", "jsbundle"));
  EXPECT_FALSE(bundle.URLForResource("../main", "jsbundle"));
  NSBundle::setMainBundlePath(".");
}

TEST_F(FilesAndBundleTest, NotificationsReachObserversOnTheirQueueUntilRemoved) {
  auto& center = NSNotificationCenter::defaultCenter();
  int direct = 0, queued = 0;
  // With no queue the block runs inside postNotificationName itself; with the main queue, delivery
  // waits for the loop, as the counts before and after runUntilIdle show.
  auto a = center.addObserverForName("ping", nullptr, nullptr, [&](const NSNotification&) { ++direct; });
  auto b = center.addObserverForName("ping", nullptr, dispatch::Queue::main(),
                                     [&](const NSNotification& n) { queued += n.userInfo["n"].get<int>(); });
  center.postNotificationName("ping", nullptr, Value{{"n", 5}});
  EXPECT_EQ(direct, 1);
  EXPECT_EQ(queued, 0);
  runUntilIdle();
  EXPECT_EQ(queued, 5);
  // On this second post the direct observer counts at once, reaching 2, while b's delivery is only
  // scheduled; removing b before the loop runs stops that delivery, so queued stays 5.
  center.postNotificationName("ping", nullptr, Value{{"n", 5}});
  center.removeObserver(b);  // removed before its queued delivery runs
  center.removeObserver(a);
  runUntilIdle();
  EXPECT_EQ(queued, 5);
  EXPECT_EQ(direct, 2);
}

TEST_F(FilesAndBundleTest, ErrorsDescribeThemselvesAndUUIDsAreVersion4) {
  // An error made with a description reports that text; one built from a domain and code alone
  // gets a generic sentence naming both.
  EXPECT_EQ(NSError::make("ZerlinError", -1, "boom").localizedDescription(), "boom");
  EXPECT_EQ((NSError{"D", 4}).localizedDescription(), "The operation couldn\u2019t be completed. (D error 4.)");
  std::string uuid = NSUUID::UUIDString();
  ASSERT_EQ(uuid.size(), 36u);
  // A UUID string is 36 characters including dashes, and index 14 holds the version digit, which
  // is 4 for random UUIDs; two calls must not repeat.
  EXPECT_EQ(uuid[14], '4');
  EXPECT_NE(uuid, NSUUID::UUIDString());
}

// Lists that ended the process or recursed without bound: each reads as a value or as nothing.
TEST_F(FilesAndBundleTest, PropertyListsThatBreakTheReaderAreReadOrRefused) {
  using namespace std::string_literals;
  // 20000 levels lies far beyond kMaxValueNesting and must be refused; deepest sits exactly at the
  // limit and must be read.
  std::string deep = "<plist>";
  for (int i = 0; i < 20000; ++i) deep += "<array>";
  for (int i = 0; i < 20000; ++i) deep += "</array>";
  deep += "</plist>";
  std::string deepest = "<plist>";
  for (std::size_t i = 0; i < kMaxValueNesting; ++i) deepest += "<array>";
  for (std::size_t i = 0; i < kMaxValueNesting; ++i) deepest += "</array>";
  deepest += "</plist>";
  // Each case reads either to its expected value or to nothing: a NUL in an XML string or in a
  // binary key refuses the whole list, a NUL inside a binary UTF-16 value stays in the string, and
  // the stray byte in a one-byte binary string becomes U+FFFD.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Value> expected;
  } cases[] = {
      {"NUL in an XML string", "<plist><string>a\0b</string></plist>"s, std::nullopt},
      {"NUL in a binary UTF-16 value",
       "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x51\x6b\x63\x00\xe9\x00\x00\x00\x62\x08\x0b\x0d\x00\x00\x00\x00"
       "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x14"s,
       Value{{"k", "\u00e9\0b"s}}},
      {"NUL in a binary UTF-16 key",
       "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x63\x00\xe9\x00\x00\x00\x62\x51\x78\x08\x0b\x12\x00\x00\x00\x00"
       "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x14"s,
       std::nullopt},
      {"a one-byte binary string that is not UTF-8",
       "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x51\x6b\x53\x63\x61\xe9\x08\x0b\x0d\x00\x00\x00\x00\x00\x00\x01"
       "\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x11"s,
       Value{{"k", "ca\uFFFD"}}},
      {"20,000 nested arrays", deep, std::nullopt},
  };
  TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(folder.file("list.plist"), c.bytes);
    auto value = readPropertyList(folder.file("list.plist"));
    EXPECT_EQ(value, c.expected);
    // A value that reads must also dump without throwing.
    if (value) EXPECT_NO_THROW(value->dump());
  }
  writeFile(folder.file("list.plist"), deepest);
  auto value = readPropertyList(folder.file("list.plist"));
  ASSERT_TRUE(value);
  // The default bound accepts the deepest list and a bound one level lower refuses it, so the list
  // was read at its full depth of kMaxValueNesting with nothing trimmed.
  EXPECT_TRUE(nestingWithin(*value));
  EXPECT_FALSE(nestingWithin(*value, kMaxValueNesting - 1));
}

TEST_F(FilesAndBundleTest, TextThatIsNotUTF8IsRepairedByteByByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \u00e9 \U0001F3B5", "plain \u00e9 \U0001F3B5"},
      {"a\xffz", "a\uFFFDz"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},          // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xe2\x82", "\uFFFD\uFFFD"},          // cut short
  };
  // Each byte of a bad sequence gets its own U+FFFD: the two-byte overlong form gives two, the
  // three-byte surrogate three, the four bytes past U+10FFFF four, and the cut-short start two,
  // while valid multi-byte text passes through unchanged.
  for (const auto& c : cases) EXPECT_EQ(replacingInvalidUTF8(c.in), c.out) << c.in;
}
