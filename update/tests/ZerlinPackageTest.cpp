/*
 * Tests ZerlinPackage's on-disk store: where its paths lie, which hashes and bundle paths it
 * accepts, how it reads the status file and package metadata, and how installs and rollbacks move
 * the current/previous pair and delete folders. Each test starts from the ZerlinTest fixture and
 * lays out files with its helpers (writeStatus, writePackage, folderOf). It then calls
 * ZerlinPackage's static functions and checks the files on disk and the optional NSError
 * out-parameter. isZerlinError tells the module's own validation errors apart from other failures,
 * such as JSON parse errors from the Cocoa domain.
 */
#include <gtest/gtest.h>
#include "platform/foundation/DeviceHome.h"
#include "update/ZerlinErrorUtils.h"
#include "update/tests/ZerlinTestSupport.h"

using foundation::NSError;
using foundation::Value;
using zerlin_testing::FailingFileWrites;
using zerlin_testing::hashOf;
using zerlin_testing::ZerlinTest;


class ZerlinPackageTest : public ZerlinTest {
 protected:
  // Builds the object expected in the status file. A missing argument leaves its key out, so
  // status(a) is {"currentPackage": a} and status(std::nullopt) is the empty object, which means
  // no packages.
  Value status(std::optional<std::string> current, std::optional<std::string> previous = std::nullopt) {
    Value object = Value::object();
    if (current) object["currentPackage"] = *current;
    if (previous) object["previousPackage"] = *previous;
    return object;
  }
  // Installs by packageHash alone and checks that the result and the out-parameter agree: true
  // exactly when no error was set.
  bool install(const std::string& hash, bool removePendingUpdate) {
    std::optional<NSError> error;
    bool ok = ZerlinPackage::installPackage(Value{{"packageHash", hash}}, removePendingUpdate, &error);
    EXPECT_EQ(ok, !error.has_value());
    return ok;
  }
};

TEST_F(ZerlinPackageTest, PathsLieUnderApplicationSupport) {
  std::string root = foundation::DeviceHome::applicationSupport() + "/Zerlin";
  EXPECT_EQ(Zerlin::getApplicationSupportDirectory(), foundation::DeviceHome::applicationSupport());
  EXPECT_EQ(ZerlinPackage::getZerlinPath(), root);
  EXPECT_EQ(ZerlinPackage::getStatusFilePath(), root + "/zerlin.json");
  EXPECT_EQ(ZerlinPackage::getDownloadFilePath(), root + "/download.zip");
  EXPECT_EQ(ZerlinPackage::getUnzippedFolderPath(), root + "/unzipped");
  EXPECT_EQ(ZerlinPackage::getPackageFolderPath(hashOf('a')), root + "/" + hashOf('a'));
}

// A hash is valid in this table only as a string of exactly 64 characters from 0-9 and a-f.
// Uppercase, letters past f, 63 or 65 characters, the empty string, traversal strings and
// non-strings all fail. For each case the three entry points must agree, and every rejection must
// carry a Zerlin error.
TEST_F(ZerlinPackageTest, OnlyLowercaseHexHashesOfSixtyFourCharactersNameFolders) {
  const std::pair<Value, bool> cases[] = {
      {hashOf('0'), true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {hashOf('A'), false},
      {hashOf('g'), false},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {"", false},
      {"../../Documents", false},
      {std::string(61, 'a') + "/..", false},
      {Value(42), false},
      {Value(), false},
  };
  for (const auto& [hash, valid] : cases) {
    EXPECT_EQ(ZerlinPackage::isValidPackageHash(hash), valid) << hash.dump();
    std::optional<NSError> error;
    auto accepted = ZerlinPackage::validatedPackageHash(hash, &error);
    EXPECT_EQ(accepted.has_value(), valid) << hash.dump();
    EXPECT_EQ(ZerlinErrorUtils::isZerlinError(error), !valid) << hash.dump();
    // getPackageFolderPath takes a string, so the number and null cases skip it.
    if (hash.is_string()) {
      std::optional<NSError> folderError;
      EXPECT_EQ(ZerlinPackage::getPackageFolderPath(hash.get<std::string>(), &folderError).has_value(), valid);
      EXPECT_EQ(ZerlinErrorUtils::isZerlinError(folderError), !valid);
    }
  }
}

// Relative paths made of non-empty segments pass. Absolute paths, ".", "..", an empty segment from
// "//" or a trailing slash, and the empty string are refused.
TEST_F(ZerlinPackageTest, BundlePathsMustStayInsideThePackageFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"app.jsbundle", true},  {"Zerlin/main.jsbundle", true}, {"a/b/c.jsbundle", true}, {"", false},
      {"/etc/passwd", false},  {"../main.jsbundle", false},     {"Zerlin/../../x", false}, {"a//b", false},
      {"./main.jsbundle", false}, {"Zerlin/", false},
  };
  for (const auto& [path, valid] : cases) EXPECT_EQ(ZerlinPackage::isValidBundlePath(path), valid) << path;
}

// A missing status file is not an error: the info is an empty object, each getter returns nothing,
// and error stays unset.
TEST_F(ZerlinPackageTest, NoStatusFileMeansNoPackages) {
  std::optional<NSError> error;
  EXPECT_EQ(ZerlinPackage::getCurrentPackageInfo(&error), Value::object());
  EXPECT_FALSE(ZerlinPackage::getCurrentPackageHash(&error));
  EXPECT_FALSE(ZerlinPackage::getPreviousPackageHash(&error));
  EXPECT_FALSE(ZerlinPackage::getCurrentPackage(&error));
  EXPECT_FALSE(ZerlinPackage::getPreviousPackage(&error));
  EXPECT_FALSE(ZerlinPackage::getCurrentPackageFolderPath(&error));
  EXPECT_FALSE(ZerlinPackage::getCurrentPackageBundlePath(&error));
  EXPECT_FALSE(error);
}

// The table separates two kinds of failure. Text that is not a JSON object, or a key whose value
// is not a string, is a read error: no info and an error set. String values that are not valid
// hashes are dropped per key without making the file unreadable, so one bad previousPackage still
// leaves a valid currentPackage.
TEST_F(ZerlinPackageTest, BrokenStatusFilesAreReadErrorsAndInvalidHashesNameNoPackage) {
  struct Case {
    std::string text;
    bool readError;
    std::optional<std::string> current, previous;
  };
  const std::string a = hashOf('a'), b = hashOf('b');
  const Case cases[] = {
      {"{\"currentPackage\":", true, {}, {}},
      {"[\"" "aaaa" "\"]", true, {}, {}},
      {"\"text\"", true, {}, {}},
      {"{\"currentPackage\":5}", true, {}, {}},
      {"{\"previousPackage\":{}}", true, {}, {}},
      {"{\"currentPackage\":\"../..\",\"previousPackage\":\"" "" "\"}", false, {}, {}},
      {"{\"currentPackage\":\"" + a + "\",\"previousPackage\":\"ZZ\"}", false, a, {}},
      // Equal current and previous would let a rollback point at a deleted folder.
      {"{\"currentPackage\":\"" + a + "\",\"previousPackage\":\"" + a + "\"}", false, a, {}},
      {"{\"currentPackage\":\"" + a + "\",\"previousPackage\":\"" + b + "\"}", false, a, b},
  };
  for (const auto& c : cases) {
    writeStatus(c.text);
    std::optional<NSError> error;
    auto info = ZerlinPackage::getCurrentPackageInfo(&error);
    EXPECT_EQ(info.has_value(), !c.readError) << c.text;
    EXPECT_EQ(error.has_value(), c.readError) << c.text;
    std::optional<NSError> hashError;
    EXPECT_EQ(ZerlinPackage::getCurrentPackageHash(&hashError), c.current) << c.text;
    EXPECT_EQ(ZerlinPackage::getPreviousPackageHash(&hashError), c.previous) << c.text;
  }
  // Unparsable text fails with a Cocoa-domain error, not a Zerlin one, so callers can tell a parse
  // failure from a validation failure.
  writeStatus("not json");
  std::optional<NSError> error;
  EXPECT_FALSE(ZerlinPackage::getCurrentPackageInfo(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, foundation::NSCocoaErrorDomain);
}

TEST_F(ZerlinPackageTest, RollbackNeverDeletesOutsideTheStoreOnAnInvalidHash) {
  // A status naming the root itself or a folder beside it must not lead to deleting it.
  std::string outside = foundation::DeviceHome::applicationSupport() + "/keep";
  quorvi_testing::writeFile(outside + "/file", "x");
  // Each hash would resolve to the store root or a folder beside it. The rollback must leave both
  // the outside file and the status file in place.
  for (const char* hash : {"", "..", "../keep"}) {
    writeStatus(std::string("{\"currentPackage\":\"") + hash + "\"}");
    ZerlinPackage::rollbackPackage();
    EXPECT_TRUE(foundation::NSFileManager::defaultManager().fileExistsAtPath(outside + "/file"));
    EXPECT_TRUE(foundation::NSFileManager::defaultManager().fileExistsAtPath(ZerlinPackage::getStatusFilePath()));
  }
  // "(null)" in the logged message shows the folder-path lookup failed without producing an
  // NSError.
  EXPECT_TRUE(logs->contains("Error getting current package folder path: (null)"));
}

TEST_F(ZerlinPackageTest, PackageMetadataReadsTellMissingFromBroken) {
  const std::string a = hashOf('a');
  writeStatus(status(a).dump());
  std::optional<NSError> error;
  // A folder without "app.json" is an unfinished download: no package, no error.
  quorvi_testing::writeFile(folderOf(a) + "/app.jsbundle", "x");
  EXPECT_FALSE(ZerlinPackage::getCurrentPackage(&error));
  EXPECT_FALSE(ZerlinPackage::getCurrentPackageBundlePath(&error));
  EXPECT_FALSE(error);
  // The folder path is derived from the status alone, so it is returned even though app.json is
  // missing.
  EXPECT_EQ(ZerlinPackage::getCurrentPackageFolderPath(&error), folderOf(a));

  // Each text is unparsable, not an object, or has a field of the wrong type. Each one must make
  // getPackage fail with an error, and that error must reach the bundle-path getter as well.
  for (const char* text : {"{", "[1,2]", "null", "{\"bundlePath\":3}", "{\"appVersion\":[]}", "{\"packageHash\":1}"}) {
    quorvi_testing::writeFile(folderOf(a) + "/app.json", text);
    std::optional<NSError> readError;
    EXPECT_FALSE(ZerlinPackage::getPackage(a, &readError)) << text;
    EXPECT_TRUE(readError) << text;
    std::optional<NSError> pathError;
    EXPECT_FALSE(ZerlinPackage::getCurrentPackageBundlePath(&pathError)) << text;
    EXPECT_TRUE(pathError) << text;
  }

  // An invalid hash is refused with a Zerlin error before any file is read.
  std::optional<NSError> invalidHashError;
  EXPECT_FALSE(ZerlinPackage::getPackage("../a", &invalidHashError));
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(invalidHashError));
}

// Without a bundlePath key the bundle is the folder's app.jsbundle; a stored relative path is
// joined to the package folder.
TEST_F(ZerlinPackageTest, BundlePathIsTheStoredRelativePathOrTheDefaultFile) {
  const std::string a = hashOf('a');
  writeStatus(status(a).dump());
  std::optional<NSError> error;
  Value package = writePackage(a);
  EXPECT_EQ(ZerlinPackage::getCurrentPackage(&error), package);
  EXPECT_EQ(ZerlinPackage::getCurrentPackageBundlePath(&error), folderOf(a) + "/app.jsbundle");
  writePackage(a, Value{{"bundlePath", "Zerlin/main.jsbundle"}});
  EXPECT_EQ(ZerlinPackage::getCurrentPackageBundlePath(&error), folderOf(a) + "/Zerlin/main.jsbundle");
  EXPECT_FALSE(error);

  // A stored bundlePath that climbs out of the package folder makes the getter fail with a Zerlin
  // error instead of returning a path outside the store.
  writePackage(a, Value{{"bundlePath", "../../../main.jsbundle"}}, false);
  EXPECT_FALSE(ZerlinPackage::getCurrentPackageBundlePath(&error));
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
}

// Trace with four packages: a gives {C=a}; b gives {C=b,P=a}; c gives {C=c,P=b} and deletes a's
// folder; c again changes nothing. Installing d with removePendingUpdate set replaces c and
// deletes its folder, so the status is {C=d,P=b}.
TEST_F(ZerlinPackageTest, StatusMovesThroughInstallsAndRollbacks) {
  const std::string a = hashOf('a'), b = hashOf('b'), c = hashOf('c'), d = hashOf('d');
  for (auto hash : {a, b, c, d}) writePackage(hash);

  ASSERT_TRUE(install(a, false));  // empty -> {C}
  EXPECT_EQ(readStatus(), status(a));
  ASSERT_TRUE(install(b, false));  // {C} -> {new, P=C}
  EXPECT_EQ(readStatus(), status(b, a));
  ASSERT_TRUE(install(c, false));  // only one previous is kept
  EXPECT_EQ(readStatus(), status(c, b));
  EXPECT_FALSE(folderExists(a));
  EXPECT_TRUE(folderExists(b));
  ASSERT_TRUE(install(c, false));  // already current: nothing changes
  EXPECT_EQ(readStatus(), status(c, b));
  EXPECT_TRUE(folderExists(c));
  ASSERT_TRUE(install(d, true));  // C still pending: it is replaced, P stays
  EXPECT_EQ(readStatus(), status(d, b));
  EXPECT_FALSE(folderExists(c));
  EXPECT_TRUE(folderExists(b));

  // Each rollback deletes the current folder and promotes the previous one. The third call finds
  // no current package; it only logs the folder-path error and leaves the status empty.
  ZerlinPackage::rollbackPackage();  // {C, P} -> {C=P}
  EXPECT_EQ(readStatus(), status(b));
  EXPECT_FALSE(folderExists(d));
  EXPECT_TRUE(folderExists(b));
  ZerlinPackage::rollbackPackage();  // no previous: the shipped bundle runs next
  EXPECT_EQ(readStatus(), Value::object());
  EXPECT_FALSE(folderExists(b));
  ZerlinPackage::rollbackPackage();
  EXPECT_EQ(readStatus(), Value::object());
  EXPECT_TRUE(logs->contains("Error getting current package folder path: (null)"));
}

// Installing the package that is already previous: without a pending update the two swap to
// {C=a,P=b}. With one, b is dropped to {C=a} and its folder deleted. Neither case leaves a as both
// current and previous.
TEST_F(ZerlinPackageTest, InstallingThePreviousPackageNeverLeavesCurrentAndPreviousEqual) {
  const std::string a = hashOf('a'), b = hashOf('b');
  for (bool pending : {false, true}) {
    writePackage(a);
    writePackage(b);
    writeStatus(status(b, a).dump());
    ASSERT_TRUE(install(a, pending));
    Value now = readStatus();
    EXPECT_NE(now.value("currentPackage", ""), now.value("previousPackage", "")) << pending;
    EXPECT_EQ(now["currentPackage"], a);
    EXPECT_TRUE(folderExists(a));
    // Without a pending update the replaced current becomes previous; a pending one is dropped.
    EXPECT_EQ(now, pending ? status(a) : status(a, b));
    EXPECT_EQ(folderExists(b), !pending);
  }
}

TEST_F(ZerlinPackageTest, InstallRejectsInvalidPackagesAndUnreadableStatus) {
  const std::string a = hashOf('a'), b = hashOf('b');
  writePackage(a);
  writeStatus(status(a).dump());
  // Each value lacks a valid string packageHash or is not a dictionary. Each must fail with a
  // Zerlin error and leave the status untouched.
  for (const Value& package : {Value{{"packageHash", "../x"}}, Value{{"label", "v1"}}, Value{{"packageHash", 7}},
                               Value("text")}) {
    std::optional<NSError> error;
    EXPECT_FALSE(ZerlinPackage::installPackage(package, false, &error)) << package.dump();
    EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
  }
  EXPECT_EQ(readStatus(), status(a));

  // With an unreadable status the install fails before deleting anything, so a's folder survives.
  writeStatus("{broken");
  std::optional<NSError> error;
  EXPECT_FALSE(ZerlinPackage::installPackage(Value{{"packageHash", b}}, false, &error));
  EXPECT_TRUE(error);
  EXPECT_TRUE(folderExists(a));
}

TEST_F(ZerlinPackageTest, AFailedStatusWriteKeepsEveryFolderItNames) {
  const std::string a = hashOf('a'), b = hashOf('b'), c = hashOf('c');
  for (auto hash : {a, b, c}) writePackage(hash);
  writeStatus(status(b, a).dump());

  {
    // While writes fail, both the install and the rollback fail to write the status. The checks
    // after the scope show that the status is still {b,a} and that neither folder it names was
    // deleted.
    FailingFileWrites failing;
    std::optional<NSError> error;
    EXPECT_FALSE(ZerlinPackage::installPackage(Value{{"packageHash", c}}, false, &error));
    EXPECT_TRUE(error);
    ZerlinPackage::rollbackPackage();
  }
  EXPECT_EQ(readStatus(), status(b, a));
  EXPECT_TRUE(folderExists(a));
  EXPECT_TRUE(folderExists(b));
  // The rollback's failed write shows up in the log.
  EXPECT_TRUE(logs->contains("Error updating current package info"));
}

// The file holds compact JSON with no spaces. A status with an invalid hash is refused before
// writing, so the earlier status stays.
TEST_F(ZerlinPackageTest, UpdateCurrentPackageInfoWritesCompactJSONAndRefusesInvalidHashes) {
  const std::string a = hashOf('a');
  ASSERT_TRUE(ZerlinPackage::updateCurrentPackageInfo(status(a), nullptr));
  EXPECT_EQ(quorvi_testing::readFile(ZerlinPackage::getStatusFilePath()), "{\"currentPackage\":\"" + a + "\"}");
  std::optional<NSError> error;
  EXPECT_FALSE(ZerlinPackage::updateCurrentPackageInfo(Value{{"currentPackage", "../.."}}, &error));
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
  EXPECT_EQ(readStatus(), status(a));
}

// clearUpdates removes the whole root, including download.zip and the unzipped folder. A second
// call on a missing root is harmless, and the status then reads as an empty object.
TEST_F(ZerlinPackageTest, ClearUpdatesDeletesTheWholeRoot) {
  writePackage(hashOf('a'));
  writeStatus(status(hashOf('a')).dump());
  quorvi_testing::writeFile(ZerlinPackage::getDownloadFilePath(), "zip");
  quorvi_testing::writeFile(ZerlinPackage::getUnzippedFolderPath() + "/x", "y");
  ZerlinPackage::clearUpdates();
  EXPECT_FALSE(foundation::NSFileManager::defaultManager().fileExistsAtPath(root()));
  ZerlinPackage::clearUpdates();  // nothing there: no error
  std::optional<NSError> error;
  EXPECT_EQ(ZerlinPackage::getCurrentPackageInfo(&error), Value::object());
}
