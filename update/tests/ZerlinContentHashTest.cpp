// Content hashes of package folders and of the shipped build, checked against
// an independent computation in Python.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/foundation/NSUserDefaults.h"
#include "update/ZerlinStoredNames.h"
#include "update/ZerlinUpdateUtils.h"
#include "update/tests/ZerlinTestSupport.h"
#include "update/tests/ZerlinUpdateFixtures.h"

namespace {

namespace fs = std::filesystem;
using foundation::NSError;
using foundation::NSURL;
using foundation::Value;
using namespace zerlin_fixtures;

// SetUp skips every test of this fixture when python3 is missing, because each one compares
// against the Python result.
class ZerlinContentHashTest : public zerlin_testing::ZerlinTest {
 protected:
  void SetUp() override {
    if (!havePython()) GTEST_SKIP() << "python3 is needed for the independent hash";
  }

  // Builds a manifest of the folder's files with no path prefix and hashes it. A failure is
  // recorded by the EXPECTs and gives "".
  std::string packageHash(const std::string& folder) {
    ZerlinUpdateUtils::Manifest manifest;
    std::optional<NSError> error;
    EXPECT_TRUE(ZerlinUpdateUtils::addContentsOfFolderToManifest(folder, "", manifest, &error));
    auto hash = ZerlinUpdateUtils::computeFinalHashFromManifest(manifest, &error);
    EXPECT_TRUE(hash.has_value());
    return hash.value_or("");
  }

  quorvi_testing::TempDir work;
};

TEST_F(ZerlinContentHashTest, FileDigestMatchesAnIndependentSHA256) {
  std::string bytes;
  // The bytes vary through i * 131 % 251. The length, 3 MiB plus 17, is odd, so it is not a whole
  // number of any power-of-two block.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) bytes.push_back(static_cast<char>(i * 131 % 251));
  // The empty, one-byte and large inputs are each hashed from memory and from a file, and compared
  // with Python's digest of the same file.
  for (const std::string& contents : {std::string(), std::string("a"), bytes}) {
    std::string path = work.file("f.bin");
    quorvi_testing::writeFile(path, contents);
    auto expected = pythonSHA256(path);
    ASSERT_TRUE(expected);
    foundation::NSData data(contents.begin(), contents.end());
    EXPECT_EQ(ZerlinUpdateUtils::computeHashForData(&data), *expected);
    EXPECT_EQ(ZerlinUpdateUtils::computeHashForFileAtPath(path, nullptr), *expected);
  }
  // No data hashes as empty input.
  quorvi_testing::writeFile(work.file("empty"), "");
  // A null data pointer hashes the same as an empty file.
  EXPECT_EQ(ZerlinUpdateUtils::computeHashForData(nullptr), *pythonSHA256(work.file("empty")));
}

TEST_F(ZerlinContentHashTest, PackageHashMatchesTheIndependentManifest) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const std::vector<Case> cases = {
      {"bundle and assets",
       {{"Zerlin/main.jsbundle", "run();"}, {"Zerlin/assets/img.png", std::string("\x89PNG\0\1", 6)}}},
      {"ignored files are left out",
       {{"Zerlin/main.jsbundle", "run();"},
        {"__MACOSX/x", "junk"},
        {"__MACOSX/Zerlin/._main.jsbundle", "junk"},
        {"a/.DS_Store", "junk"},
        {".DS_Store", "junk"},
        {"Zerlin/.zerlinrelease", "token"},
        {"deep/__MACOSX/kept", "kept"},
        {"Zerlin/x.DS_Store", "kept: only the exact name is ignored"}}},
      {"non-ASCII names", {{"Zerlin/assets/m\xc3\xbcsik/\xe6\x97\xa5\xe6\x9c\xac.txt", "u"}, {"Zerlin/b", "b"}}},
      {"UTF-16 order: a four-byte character sorts before U+FF01",
       {{"Zerlin/\xef\xbc\x81", "fullwidth"}, {"Zerlin/\xf0\x9f\x8e\xb5", "note"}, {"Zerlin/~", "tilde"}}},
      {"names that JSON escapes",
       {{"Zerlin/quote\"d", "q"}, {"Zerlin/back\\slash", "b"}, {"Zerlin/tab\there", "t"},
        {"Zerlin/line\nfeed", "n"}, {"Zerlin/ctl\x01" "char", "c"}, {"Zerlin/del\x7f", "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, named from its index in the vector.
    std::string folder = work.file(std::string("pkg-") + std::to_string(&c - cases.data()));
    writeTree(folder, c.files);
    auto independent = pythonContentHash({{"dir", folder, ""}});
    ASSERT_TRUE(independent);

    ZerlinUpdateUtils::Manifest manifest;
    ASSERT_TRUE(ZerlinUpdateUtils::addContentsOfFolderToManifest(folder, "", manifest, nullptr));
    // The manifest text is compared as well as the hash, so a mismatch shows which entry differs.
    EXPECT_EQ(ZerlinUpdateUtils::manifestText(manifest, nullptr), independent->manifestText);
    EXPECT_EQ(ZerlinUpdateUtils::computeFinalHashFromManifest(manifest, nullptr), independent->hash);
    EXPECT_TRUE(ZerlinUpdateUtils::verifyFolderHash(folder, independent->hash, nullptr));
    // No manifest entry may come from a top-level __MACOSX folder or be a .zerlinrelease file.
    for (const auto& entry : manifest) {
      EXPECT_NE(entry.rfind("__MACOSX/", 0), 0u) << entry;
      EXPECT_EQ(entry.find(".zerlinrelease"), std::string::npos) << entry;
    }
  }
}

TEST_F(ZerlinContentHashTest, EmptyFolderAndListingOrder) {
  fs::create_directories(work.file("empty"));
  auto independent = pythonContentHash({{"dir", work.file("empty"), ""}});
  ASSERT_TRUE(independent);
  // An empty folder gives the manifest text "[]", and its hash must still match.
  EXPECT_EQ(independent->manifestText, "[]");
  EXPECT_EQ(packageHash(work.file("empty")), independent->hash);

  // The same entries in another order give the same hash.
  ZerlinUpdateUtils::Manifest manifest = {"Zerlin/b:1", "Zerlin/a:2", "Zerlin/assets/c:3"};
  ZerlinUpdateUtils::Manifest reversed(manifest.rbegin(), manifest.rend());
  EXPECT_EQ(ZerlinUpdateUtils::computeFinalHashFromManifest(manifest, nullptr),
            ZerlinUpdateUtils::computeFinalHashFromManifest(reversed, nullptr));
  EXPECT_EQ(ZerlinUpdateUtils::manifestText(manifest, nullptr), R"(["Zerlin/a:2","Zerlin/assets/c:3","Zerlin/b:1"])");
}

TEST_F(ZerlinContentHashTest, FolderCheckReportsAMismatchAndUnhashableItems) {
  writeTree(work.file("pkg"), {{"Zerlin/main.jsbundle", "run();"}});
  std::string good = packageHash(work.file("pkg"));
  std::optional<NSError> error;
  // A 64-character all-zero hash is compared as a plain mismatch. The result is false with no
  // error, and both hashes are logged.
  EXPECT_FALSE(ZerlinUpdateUtils::verifyFolderHash(work.file("pkg"), std::string(64, '0'), &error));
  EXPECT_FALSE(error) << "a differing hash is no error";
  EXPECT_TRUE(logs->contains("Expected hash: " + std::string(64, '0') + ", actual hash: " + good));

  // A file that changes changes the hash.
  writeTree(work.file("pkg"), {{"Zerlin/main.jsbundle", "run(1);"}});
  EXPECT_FALSE(ZerlinUpdateUtils::verifyFolderHash(work.file("pkg"), good, nullptr));

  // A FIFO can't be hashed and must not stall the walk; a link to a folder could loop.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& folder) { ASSERT_EQ(::mkfifo((folder + "/Zerlin/pipe").c_str(), 0644), 0); }},
      {"link to a folder",
       [](const std::string& folder) { fs::create_directory_symlink(folder, folder + "/Zerlin/loop"); }},
      {"missing folder", [](const std::string& folder) { fs::remove_all(folder); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder name uses the case name's first letter, so "fifo", "link" and "missing" get the
    // distinct folders bad-f, bad-l and bad-m.
    std::string folder = work.file(std::string("bad-") + c.what[0]);
    writeTree(folder, {{"Zerlin/main.jsbundle", "run();"}});
    c.make(folder);
    std::optional<NSError> failure;
    // Each unhashable layout must both fail and set the error, unlike the plain mismatch above.
    EXPECT_FALSE(ZerlinUpdateUtils::verifyFolderHash(folder, good, &failure));
    EXPECT_TRUE(failure.has_value());
  }
}

TEST_F(ZerlinContentHashTest, ShippedContentsHashAndItsCacheRecord) {
  const std::string& recordKey = ZerlinStoredNames::binaryHashKey();
  ASSERT_EQ(recordKey, "ZerlinBinaryHash");
  auto defaults = foundation::NSUserDefaults::standardUserDefaults();
  NSURL bundleURL = NSURL::fileURLWithPath(shippedBundlePath());
  // The independent hash of the shipped build: the assets folder under "Zerlin/assets", the bundle
  // as "Zerlin/main.jsbundle" and its ".meta" file beside it.
  auto independentShipped = [&]() {
    return pythonContentHash({{"dir", app.file("assets"), "Zerlin/assets"},
                              {"file", shippedBundlePath(), "Zerlin/main.jsbundle"},
                              {"file", shippedBundlePath() + ".meta", "Zerlin/main.jsbundle.meta"}});
  };

  // Without an assets folder: the bundle file only, then with its ".meta" file.
  auto bundleOnly = independentShipped();
  ASSERT_TRUE(bundleOnly);
  EXPECT_EQ(bundleOnly->manifestText.find("assets"), std::string::npos);
  EXPECT_EQ(ZerlinUpdateUtils::getHashForBinaryContents(bundleURL, nullptr), bundleOnly->hash);
  // The cache is a dictionary from the shipped bundle's modification-date string to the hash.
  EXPECT_EQ(defaults->dictionaryForKey(recordKey), (Value{{shippedBundleDate(), bundleOnly->hash}}));

  // The cache answers while the shipped bundle's time is unchanged.
  writeTree(app.path(), {{"assets/logo.png", "png"}, {"assets/fonts/a.ttf", "ttf"}, {"main.jsbundle.meta", "m"}});
  EXPECT_EQ(ZerlinUpdateUtils::getHashForBinaryContents(bundleURL, nullptr), bundleOnly->hash);

  // A new build (new modification time) recomputes and replaces the record.
  writeShippedBundle("shipped(2);", 1700000500, 0);
  auto full = independentShipped();
  ASSERT_TRUE(full);
  EXPECT_NE(full->manifestText.find("Zerlin/assets/fonts/a.ttf:"), std::string::npos);
  EXPECT_NE(full->manifestText.find("Zerlin/main.jsbundle.meta:"), std::string::npos);
  EXPECT_EQ(ZerlinUpdateUtils::getHashForBinaryContents(bundleURL, nullptr), full->hash);
  EXPECT_EQ(defaults->dictionaryForKey(recordKey), (Value{{shippedBundleDate(), full->hash}}));

  // A failure caches nothing.
  defaults->removeObjectForKey(recordKey);
  // A link from assets back to itself makes the walk fail, and the record removed just before
  // stays absent.
  fs::create_directory_symlink(app.file("assets"), app.file("assets/loop"));
  std::optional<NSError> error;
  EXPECT_FALSE(ZerlinUpdateUtils::getHashForBinaryContents(bundleURL, &error));
  EXPECT_TRUE(error.has_value());
  EXPECT_FALSE(defaults->objectForKey(recordKey));
}

TEST_F(ZerlinContentHashTest, IgnoredPaths) {
  struct Case {
    const char* path;
    bool ignored;
  };
  // __MACOSX is ignored only as the top folder of a path. .DS_Store and .zerlinrelease are ignored
  // at any depth, but only under their exact names.
  const Case cases[] = {
      {"__MACOSX/x", true},       {"__MACOSX", false},         {"a/__MACOSX/x", false},
      {".DS_Store", true},        {"a/.DS_Store", true},       {"a/x.DS_Store", false},
      {".zerlinrelease", true},   {"Zerlin/.zerlinrelease", true}, {"Zerlin/.zerlinrelease.old", false},
      {"Zerlin/main.jsbundle", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ZerlinUpdateUtils::isHashIgnoredFor(c.path), c.ignored) << c.path;
}

}  // namespace
