// Turning a downloaded file into a package folder: plain bundles, full and diff
// archives over each base, the content checks and the safety of the running package.
#include <cerrno>
#include <filesystem>

#include "platform/foundation/FileFaultPoint.h"

#include "platform/foundation/NSFileManager.h"
#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinJWTVerifier.h"
#include "update/ZerlinPackageDownload.h"
#include "update/ZerlinUpdateUtils.h"
#include "update/tests/ZerlinTestSupport.h"
#include "update/tests/ZerlinUpdateFixtures.h"

namespace {

namespace fs = std::filesystem;
using foundation::NSError;
using foundation::Value;
using namespace zerlin_fixtures;
using Files = std::vector<std::pair<std::string, std::string>>;

// Writes bytes to the download path and runs unpackDownloadedPackage, which fills the package
// folder named by the hash; each test then checks the resulting tree, the app.json metadata, the
// logs, and that no staging or unzipped folder is left behind.
class ZerlinUnpackTest : public zerlin_testing::ZerlinTest {
 protected:
  void SetUp() override {
    // Expected hashes come from a separate Python computation rather than from the code under
    // test, so without python3 the whole suite is skipped instead of checking the hasher against
    // itself.
    if (!havePython()) GTEST_SKIP() << "python3 is needed for the independent hash";
    // Each test starts with the store root present; tests that reset the store recreate it in the
    // same way.
    fs::create_directories(root());
  }

  // The content hash of files as a package, computed in Python.
  std::string hashOfFiles(const Files& files) {
    // The files are laid out in a throwaway folder and the whole folder is hashed, so the result
    // is the hash the unpacked package folder must have.
    quorvi_testing::TempDir scratch;
    writeTree(scratch.path(), files);
    auto independent = pythonContentHash({{"dir", scratch.path(), ""}});
    // If the Python run fails, the test is marked failed and an empty hash is returned, so the
    // caller still runs and reports its own mismatches.
    EXPECT_TRUE(independent);
    return independent ? independent->hash : "";
  }

  static std::vector<ZipEntry> entriesOf(const Files& files) {
    std::vector<ZipEntry> entries;
    // Each pair becomes a plain file entry; link entries are built with symlinkEntry instead.
    for (const auto& [name, data] : files) entries.push_back(ZipEntry{name, data});
    return entries;
  }

  // A signature token for the contents, placed as Zerlin/.zerlinrelease.
  static Files signedFiles(Files files, const std::string& hash, const RSAKey& key) {
    // The token claims only the content hash. Tests hash the files without this entry and still
    // pass verification, so the checked folder hash leaves the signature file out.
    files.emplace_back("Zerlin/.zerlinrelease", signedToken(key, R"({"contentHash":")" + hash + R"("})"));
    return files;
  }

  Value packageFor(const std::string& hash) {
    // binaryDate is the shipped bundle's date, which marks the package as made for this build.
    // Unpacked metadata is compared to this value, with bundlePath added for archives.
    return Value{{"packageHash", hash},
                 {"downloadUrl", "https://cdn.example.test/p.zip"},
                 {"appVersion", "1.0"},
                 {"label", "v2"},
                 {"binaryDate", shippedBundleDate()}};
  }

  std::optional<NSError> unpack(const std::string& downloadedBytes, const Value& package, bool isZip,
                                const std::optional<std::string>& publicKey = std::nullopt) {
    // The download path is the only input to the unpack. "main.jsbundle" is the bundle name the
    // archive is searched for and the name used in the not-found error.
    quorvi_testing::writeFile(ZerlinPackage::getDownloadFilePath(), downloadedBytes);
    return ZerlinPackageDownload::unpackDownloadedPackage(package, isZip, "main.jsbundle", publicKey);
  }
  std::optional<NSError> unpackArchive(const std::vector<ZipEntry>& entries, const std::string& hash,
                                       const std::optional<std::string>& publicKey = std::nullopt) {
    // The full archive path: the entries are zipped and unpacked as an archive for the given hash.
    return unpack(buildZip(entries), packageFor(hash), true, publicKey);
  }

  Files packageFiles(const std::string& hash) {
    Files files = readTree(folderOf(hash));
    // app.json is written by the unpack itself. It is left out here and checked on its own through
    // metadata().
    std::erase_if(files, [](const auto& file) { return file.first == "app.json"; });
    return files;
  }
  Value metadata(const std::string& hash) {
    return Value::parse(quorvi_testing::readFile(folderOf(hash) + "/app.json"), nullptr, false);
  }
  void expectNoLeftovers() {
    // Both must be gone after every outcome, success or failure, so a later unpack starts clean.
    EXPECT_FALSE(fs::exists(ZerlinPackageDownload::getStagingFolderPath()));
    EXPECT_FALSE(fs::exists(ZerlinPackage::getUnzippedFolderPath()));
  }
  void expectFailedWithMessage(const std::optional<NSError>& error, const std::string& fragment) {
    ASSERT_TRUE(error.has_value());
    // isZerlinError separates faults of the release from faults of the disk or transfer; the
    // damaged-archive and free-space tests expect the other domains.
    EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error)) << error->domain;
    // Only a fragment is matched, so the longer explanatory text after the message does not matter
    // here.
    EXPECT_NE(error->localizedDescription().find(fragment), std::string::npos) << error->localizedDescription();
  }

  // An installed package as the current one (status file and folder).
  void installCurrent(const std::string& hash, const Files& files) {
    // The package gets its files and app.json, and the status file names it as currentPackage.
    // This makes it the base for diffs and the folder a re-download must keep.
    writeTree(folderOf(hash), files);
    quorvi_testing::writeFile(folderOf(hash) + "/app.json", packageFor(hash).dump());
    ASSERT_TRUE(ZerlinPackage::updateCurrentPackageInfo(Value{{"currentPackage", hash}}, nullptr));
  }

  static Files sorted(Files files) {
    // readTree lists paths in sorted order, so expected lists written in another order are sorted
    // before they are compared.
    std::sort(files.begin(), files.end());
    return files;
  }

  // The bundle lies under Zerlin/, so a successful unpack records bundlePath
  // "Zerlin/main.jsbundle".
  const Files release_ = {{"Zerlin/main.jsbundle", "release();"}, {"Zerlin/assets/logo.png", "png"}};
  // A folder outside the store, holding victim files that deletions must never reach.
  quorvi_testing::TempDir work;
};

TEST_F(ZerlinUnpackTest, PlainBundleIsStoredAsAppJsbundle) {
  Value package = packageFor(zerlin_testing::hashOf('1'));
  package["bundlePath"] = "elsewhere/x.js";  // not ours to keep: a plain download has the default name
  auto error = unpack("var app = 1;", package, false);
  ASSERT_FALSE(error) << error->localizedDescription();
  const std::string hash = zerlin_testing::hashOf('1');
  // The app.json entry's expected text is taken from the file itself, so that pair checks only
  // that app.json exists beside the bundle.
  EXPECT_EQ(readTree(folderOf(hash)),
            (Files{{"app.jsbundle", "var app = 1;"}, {"app.json", metadata(hash).dump()}}));
  Value expected = packageFor(hash);
  EXPECT_EQ(metadata(hash), expected);
  // A successful unpack consumes the downloaded file.
  EXPECT_FALSE(fs::exists(ZerlinPackage::getDownloadFilePath()));
  expectNoLeftovers();
}

TEST_F(ZerlinUnpackTest, FullArchiveGetsItsBundlePathAndMetadata) {
  Files files = {{"Zerlin/main.jsbundle", "release();"},
                 {"Zerlin/assets/logo.png", "png"},
                 {"__MACOSX/Zerlin/main.jsbundle", "resource fork"}};
  const std::string hash = zerlin_testing::hashOf('2');  // a full update without key or signature is not checked
  auto error = unpackArchive(entriesOf(files), hash);
  ASSERT_FALSE(error) << error->localizedDescription();
  // The __MACOSX copy is kept in the package but is not chosen as the bundle; bundlePath points to
  // the Zerlin/ one.
  EXPECT_EQ(packageFiles(hash), sorted(files));
  Value expected = packageFor(hash);
  expected["bundlePath"] = "Zerlin/main.jsbundle";
  EXPECT_EQ(metadata(hash), expected);
  EXPECT_TRUE(logs->contains("Applying full update."));
  // With neither a key nor a signature file, the folder hash check does not run at all.
  EXPECT_FALSE(logs->contains("Verifying hash for folder path"));
  EXPECT_FALSE(fs::exists(ZerlinPackage::getDownloadFilePath()));
  expectNoLeftovers();
}

TEST_F(ZerlinUnpackTest, BundleSearchSkipsIgnoredPathsAndFailsWithTheExpectedName) {
  struct Case {
    const char* what;
    Files files;
  };
  const std::vector<Case> cases = {
      {"no bundle at all", {{"Zerlin/other.jsbundle", "x"}}},
      {"only in __MACOSX", {{"__MACOSX/main.jsbundle", "x"}, {"__MACOSX/Zerlin/main.jsbundle", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = unpackArchive(entriesOf(c.files), zerlin_testing::hashOf('3'));
    // Both the missing bundle and a bundle found only under __MACOSX give the same error, which
    // names the expected file.
    expectFailedWithMessage(error, "Update is invalid - A JS bundle file named \"main.jsbundle\" could not be found");
    EXPECT_FALSE(folderExists(zerlin_testing::hashOf('3')));
    expectNoLeftovers();
  }
  // A bundle in a nested folder is found there.
  auto error = unpackArchive(entriesOf({{"__MACOSX/main.jsbundle", "x"}, {"a/b/main.jsbundle", "ok"}}),
                             zerlin_testing::hashOf('3'));
  ASSERT_FALSE(error);
  EXPECT_EQ(metadata(zerlin_testing::hashOf('3'))["bundlePath"], "a/b/main.jsbundle");
}

TEST_F(ZerlinUnpackTest, SignedArchiveVerifiesAndEveryBrokenSignatureFails) {
  const std::string hash = hashOfFiles(release_);
  const std::string key = trustedKey().publicKeyPEM;

  // The good case: a token from the trusted key over the real hash passes both the integrity check
  // and the signature check.
  auto error = unpackArchive(entriesOf(signedFiles(release_, hash, trustedKey())), hash, key);
  ASSERT_FALSE(error) << error->localizedDescription();
  EXPECT_TRUE(logs->contains("The update contents succeeded the data integrity check."));
  EXPECT_TRUE(logs->contains("The update contents succeeded the code signing check."));
  EXPECT_EQ(metadata(hash)["bundlePath"], "Zerlin/main.jsbundle");
  // Removed so that each failing case below can show that no folder was created for this hash.
  ASSERT_TRUE(fs::remove_all(folderOf(hash)));

  Files tampered = signedFiles(release_, hash, trustedKey());
  // Entry 0 is Zerlin/main.jsbundle. Its contents change after the hash was computed, while the
  // token still claims the original hash.
  tampered[0].second = "evil();";
  struct Case {
    const char* what;
    Files files;
    std::string hash;
    std::string domain;
    std::string message;
  };
  // Cases with an empty message fail in the JWT verifier's domain, and only the domain is checked
  // for them. The others must start with the given message.
  const std::vector<Case> cases = {
      {"a tampered file", tampered, hash, ZerlinErrorDomain, "The update contents failed the data integrity check."},
      {"signed by another key", signedFiles(release_, hash, otherKey()), hash, ZerlinJWTErrorDomain, ""},
      {"a token for other contents", signedFiles(release_, zerlin_testing::hashOf('9'), trustedKey()), hash,
       ZerlinErrorDomain, "The update contents failed code signing check."},
      {"no signature with a key configured", release_, hash, ZerlinErrorDomain,
       "Error! Public key was provided but there is no JWT signature within app bundle to verify"},
      {"a token with alg none",
       [&] {
         Files files = release_;
         // An unsigned token: the header names alg none and the signature part after the last dot
         // is empty. It must be refused by the verifier.
         files.emplace_back("Zerlin/.zerlinrelease",
                            base64url(R"({"alg":"none"})") + "." + base64url(R"({"contentHash":")" + hash + "\"}") + ".");
         return files;
       }(),
       hash, ZerlinJWTErrorDomain, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto failure = unpackArchive(entriesOf(c.files), c.hash, key);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->domain, c.domain);
    if (!c.message.empty()) {
      // rfind with position 0 only matches at the start, so this is a prefix test.
      EXPECT_EQ(failure->localizedDescription().rfind(c.message, 0), 0u);
    }
    EXPECT_FALSE(folderExists(c.hash));
    expectNoLeftovers();
  }

  // With a key, a download that is not an archive is code that can't be checked.
  auto plain = unpack("var app = 1;", packageFor(hash), false, key);
  // With a key configured, a plain download is refused outright, because a bare bundle has no
  // place for a signature.
  expectFailedWithMessage(plain, "not a signed archive");
  EXPECT_FALSE(folderExists(hash));
}

TEST_F(ZerlinUnpackTest, SignatureWithoutKeyWarnsAndChecksTheFolder) {
  const std::string hash = hashOfFiles(release_);
  Files files = signedFiles(release_, hash, trustedKey());
  auto error = unpackArchive(entriesOf(files), hash);
  ASSERT_FALSE(error);
  // Without a key the signature cannot be checked. The unpack only warns and falls back to the
  // folder hash check.
  EXPECT_TRUE(logs->contains("Warning! JWT signature exists in Zerlin update but code integrity check couldn't be"));
  EXPECT_TRUE(logs->contains("The update contents succeeded the data integrity check."));

  // The same signed files under another package hash fail, so that hash is checked even when a
  // valid-looking token is present.
  auto failure = unpackArchive(entriesOf(files), zerlin_testing::hashOf('8'));
  expectFailedWithMessage(failure, "The update contents failed the data integrity check.");
}

TEST_F(ZerlinUnpackTest, DiffOverTheShippedBuild) {
  struct Case {
    const char* what;
    Files shipped;  // beside the shipped main.jsbundle
    Files diff;
    Value deletedFiles;
    Files expected;
  };
  // deletedFiles paths are relative to the package, under Zerlin/. A path that does not exist,
  // such as not-there.png, is ignored. Files beside the shipped bundle, .meta included, are
  // carried over under Zerlin/.
  const std::vector<Case> cases = {
      {"with assets and a .meta file",
       {{"assets/keep.png", "keep"}, {"assets/old.png", "old"}, {"assets/sub/x.png", "x"}, {"main.jsbundle.meta", "meta"}},
       {{"Zerlin/main.jsbundle", "new();"}, {"Zerlin/assets/new.png", "new"}},
       {"Zerlin/assets/old.png", "Zerlin/assets/not-there.png"},
       {{"Zerlin/assets/keep.png", "keep"},
        {"Zerlin/assets/new.png", "new"},
        {"Zerlin/assets/sub/x.png", "x"},
        {"Zerlin/main.jsbundle", "new();"},
        {"Zerlin/main.jsbundle.meta", "meta"}}},
      {"without an assets folder",
       {},
       {{"Zerlin/assets/new.png", "new"}},
       Value::array(),
       {{"Zerlin/assets/new.png", "new"}, {"Zerlin/main.jsbundle", "shipped();"}}},
      {"deleting a whole folder",
       {{"assets/sub/x.png", "x"}, {"assets/y.png", "y"}},
       {{"Zerlin/extra.txt", "e"}},
       {"Zerlin/assets/sub"},
       {{"Zerlin/assets/y.png", "y"}, {"Zerlin/extra.txt", "e"}, {"Zerlin/main.jsbundle", "shipped();"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The shipped extras of the previous case are removed so each case starts from its own base.
    fs::remove_all(app.file("assets"));
    fs::remove(app.file("main.jsbundle.meta"));
    writeTree(app.path(), c.shipped);
    // The hash is taken over the merged result, because a diff is verified against the folder it
    // produces.
    const std::string hash = hashOfFiles(c.expected);
    std::vector<ZipEntry> entries = entriesOf(c.diff);
    // The manifest lies at the archive root and is not part of the package: no expected list
    // contains it.
    entries.push_back({"hotzerlin.json", Value{{"deletedFiles", c.deletedFiles}}.dump()});

    Files shippedBefore = readTree(app.path());
    auto error = unpackArchive(entries, hash);
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(packageFiles(hash), c.expected);
    EXPECT_EQ(metadata(hash)["bundlePath"], "Zerlin/main.jsbundle");
    EXPECT_TRUE(logs->contains("Applying diff update."));
    EXPECT_TRUE(logs->contains("The update contents succeeded the data integrity check."));
    // The base is copied, never edited in place: the app folder must be byte-identical afterwards.
    EXPECT_EQ(readTree(app.path()), shippedBefore) << "the shipped build is left as it was";
    expectNoLeftovers();
  }
}

TEST_F(ZerlinUnpackTest, DiffOverTheCurrentPackage) {
  const std::string current = zerlin_testing::hashOf('c');
  // The current package becomes the base, so its files, including its old token, carry into the
  // new package unless deleted or overwritten.
  Files base = {{"Zerlin/main.jsbundle", "v1();"}, {"Zerlin/assets/a.png", "a"}, {"Zerlin/assets/b.png", "b"},
                {"Zerlin/.zerlinrelease", "old token"}};
  installCurrent(current, base);
  Files expected = {{"Zerlin/.zerlinrelease", "old token"}, {"Zerlin/assets/a.png", "a2"},
                    {"Zerlin/assets/c.png", "c"}, {"Zerlin/main.jsbundle", "v1();"}};
  const std::string hash = hashOfFiles(expected);
  auto error = unpackArchive({{"Zerlin/assets/a.png", "a2"},
                              {"Zerlin/assets/c.png", "c"},
                              {"hotzerlin.json", R"({"deletedFiles":["Zerlin/assets/b.png"]})"}},
                             hash);
  ASSERT_FALSE(error) << error->localizedDescription();
  EXPECT_EQ(packageFiles(hash), expected);
  Value meta = metadata(hash);
  // The base's app.json is copied with the rest, yet the new folder's metadata describes the new
  // package.
  EXPECT_EQ(meta["packageHash"], hash) << "the base's app.json is replaced";
  // The base package is untouched.
  Files currentFiles = packageFiles(current);
  std::sort(base.begin(), base.end());
  // Sorted because packageFiles returns readTree's sorted order.
  EXPECT_EQ(currentFiles, base);
}

TEST_F(ZerlinUnpackTest, BadDiffManifestsFailBeforeAnythingIsDeleted) {
  const std::string current = zerlin_testing::hashOf('c');
  Files base = {{"Zerlin/main.jsbundle", "v1();"}, {"Zerlin/assets/a.png", "a"}};
  installCurrent(current, base);
  // A file outside the store that any escaping deletion would remove.
  quorvi_testing::writeFile(work.file("victim"), "outside");

  struct Case {
    const char* what;
    std::string manifest;
    bool moduleError;
  };
  const std::vector<Case> cases = {
      {"parent component", R"({"deletedFiles":["../../../victim"]})", true},
      {"parent component inside", R"({"deletedFiles":["Zerlin/../../victim"]})", true},
      {"absolute", R"({"deletedFiles":[")" + work.file("victim") + R"("]})", true},
      {"empty path", R"({"deletedFiles":[""]})", true},
      {"a number", R"({"deletedFiles":["Zerlin/assets/a.png", 5]})", true},
      {"not an array", R"({"deletedFiles":"Zerlin/assets/a.png"})", true},
      {"not an object", R"(["Zerlin/assets/a.png"])", true},
      {"dot component", R"({"deletedFiles":["Zerlin/./assets/a.png"]})", true},
      {"not JSON", "{deletedFiles:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = unpackArchive({{"Zerlin/main.jsbundle", "v2();"}, {"hotzerlin.json", c.manifest}},
                               zerlin_testing::hashOf('d'));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(ZerlinErrorUtils::isZerlinError(error), c.moduleError) << error->localizedDescription();
    // Each refused manifest must leave the outside file, the current package and the store
    // unchanged, with no new folder.
    EXPECT_TRUE(fs::exists(work.file("victim")));
    EXPECT_FALSE(folderExists(zerlin_testing::hashOf('d')));
    EXPECT_EQ(packageFiles(current), sorted(base));
    expectNoLeftovers();
  }
}

TEST_F(ZerlinUnpackTest, DeletedFilesNeverReachThroughALinkInTheBase) {
  // A shipped assets folder that holds a link to a folder outside the package.
  quorvi_testing::writeFile(work.file("outside/victim.png"), "outside");
  writeTree(app.path(), {{"assets/a.png", "a"}});
  // The shipped assets hold a directory link that points outside the package.
  fs::create_directory_symlink(work.file("outside"), app.file("assets/linked"));
  // The link is replaced by a real folder in the package; what lies behind it is not touched.
  Files expected = {{"Zerlin/assets/a.png", "a"},
                    {"Zerlin/assets/linked/new.png", "through the link"},
                    {"Zerlin/b.png", "b"},
                    {"Zerlin/main.jsbundle", "shipped();"}};
  const std::string hash = hashOfFiles(expected);
  auto error = unpackArchive({{"Zerlin/b.png", "b"},
                              {"Zerlin/assets/linked/new.png", "through the link"},
                              {"hotzerlin.json", R"({"deletedFiles":["Zerlin/assets/linked/victim.png"]})"}},
                             hash);
  ASSERT_FALSE(error) << error->localizedDescription();
  EXPECT_EQ(packageFiles(hash), expected);
  // The copied base holds a real folder where the link was, so the deletion and the new file stay
  // inside the package.
  EXPECT_FALSE(fs::is_symlink(folderOf(hash) + "/Zerlin/assets/linked"));
  // The deletion named victim.png through the link, yet the file behind it is untouched.
  EXPECT_EQ(readTree(work.file("outside")), (Files{{"victim.png", "outside"}}));
}

TEST_F(ZerlinUnpackTest, RedownloadOfAnInstalledPackageKeepsItsFolder) {
  for (const char* key : {"currentPackage", "previousPackage"}) {
    SCOPED_TRACE(key);
    const std::string hash = hashOfFiles(release_);
    fs::remove_all(root());
    writeTree(folderOf(hash), release_);
    quorvi_testing::writeFile(folderOf(hash) + "/app.json", packageFor(hash).dump());
    quorvi_testing::writeFile(folderOf(hash) + "/marker", "running");
    Value status = {{key, hash}};
    // For the previousPackage case, another hash is current, so the folder is protected only as
    // the previous package.
    if (std::string(key) == "previousPackage") status["currentPackage"] = zerlin_testing::hashOf('f');
    ASSERT_TRUE(ZerlinPackage::updateCurrentPackageInfo(status, nullptr));

    // A broken re-download leaves it alone.
    auto error = unpack("PK\3\4 broken", packageFor(hash), true);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(quorvi_testing::readFile(folderOf(hash) + "/marker"), "running");

    // So does a good one: the same contents are there already.
    error = unpackArchive(entriesOf(release_), hash);
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(quorvi_testing::readFile(folderOf(hash) + "/marker"), "running");
    expectNoLeftovers();
  }

  // A folder that is not installed is a leftover and is replaced.
  const std::string leftover = zerlin_testing::hashOf('a');
  // This folder exists but is not named in the status file, so the unpack replaces it: the marker
  // is gone and the archive's bundle is in place.
  quorvi_testing::writeFile(folderOf(leftover) + "/marker", "leftover");
  ASSERT_FALSE(unpackArchive(entriesOf(release_), leftover));
  EXPECT_FALSE(fs::exists(folderOf(leftover) + "/marker"));
  EXPECT_TRUE(fs::exists(folderOf(leftover) + "/Zerlin/main.jsbundle"));
}

TEST_F(ZerlinUnpackTest, RefusedArchivesAndBadHashesFailCleanly) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string hash;
  };
  const std::vector<Case> cases = {
      {"an entry leaving the folder", buildZip({{"Zerlin/main.jsbundle", "x"}, {"../../escaped", "x"}}),
       zerlin_testing::hashOf('4')},
      {"a link entry", buildZip({{"Zerlin/main.jsbundle", "x"}, symlinkEntry("Zerlin/l", "/etc")}),
       zerlin_testing::hashOf('4')},
      {"a damaged archive", "PK\3\4 and then nothing", zerlin_testing::hashOf('4')},
      {"an upper-case hash", buildZip({{"Zerlin/main.jsbundle", "x"}}), std::string(64, 'A')},
      {"a hash that is a path", buildZip({{"Zerlin/main.jsbundle", "x"}}), "../" + std::string(61, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = unpack(c.bytes, packageFor(c.hash), true);
    ASSERT_TRUE(error.has_value());
    // A damaged archive is the transfer's fault (a corrupt file), the others the release's.
    if (std::string(c.what) == "a damaged archive")
      EXPECT_EQ(error->domain, foundation::NSCocoaErrorDomain);
    else
      EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error)) << error->localizedDescription();
    // No case may write outside the store; the link entry would otherwise point to a system
    // folder.
    EXPECT_FALSE(fs::exists(root() + "/escaped"));
    EXPECT_FALSE(folderExists(zerlin_testing::hashOf('4')));
    expectNoLeftovers();
  }
}

// An Info-ZIP "zip -9" archive of 4 MiB of zeros, 4 KB, unsigned (fixtures/make-fixtures.sh).
std::string unsignedZeros() { return quorvi_testing::readFile(std::string(ZERLIN_TEST_FIXTURES) + "/unsigned-zeros.zip"); }

TEST_F(ZerlinUnpackTest, AnUnsignedArchiveWithAKeyIsRefusedBeforeAnythingIsUnpacked) {
  std::string bomb = unsignedZeros();
  ASSERT_GT(bomb.size(), 1000u);
  const std::string hash = zerlin_testing::hashOf('5');
  // Any creation of the unpack folder would fail here and be counted.
  foundation::FileFaultPoint::failMatching(foundation::FileOperation::CreateDirectory, "/unzipped", EIO, 0);
  auto error = unpack(bomb, packageFor(hash), true, trustedKey().publicKeyPEM);
  EXPECT_EQ(foundation::FileFaultPoint::failedCount(), 0u);
  // Reset before the assertions, so an early return cannot leave the fault in place for the next
  // unpack.
  foundation::FileFaultPoint::reset();
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
  // The whole message is compared, including the appended list of possible causes.
  EXPECT_EQ(error->localizedDescription(),
            "Error! Public key was provided but there is no JWT signature within app bundle to verify Possible "
            "reasons, why that might happen: \n"
            "1. You've been released Zerlin bundle update using version of Zerlin CLI that is not support code "
            "signing.\n"
            "2. You've been released Zerlin bundle update without providing --privateKeyPath option.");
  EXPECT_FALSE(folderExists(hash));
  expectNoLeftovers();

  // Without a key the ratio bound refuses it, still before the first write.
  error = unpack(bomb, packageFor(hash), true);
  // Without a key, the expansion of this archive exceeds the 200-to-1 bound named in the message,
  // and it is refused before the first write.
  expectFailedWithMessage(error, "it unpacks to more than 200 times its stored size");
  EXPECT_FALSE(folderExists(hash));
  expectNoLeftovers();
}

TEST_F(ZerlinUnpackTest, EntriesAndADiffsBaseMustFitTheFreeSpace) {
  std::string shippedBundle(40000, 's');
  for (size_t i = 0; i < shippedBundle.size(); ++i) shippedBundle[i] = static_cast<char>('a' + (i * 31 + i / 7) % 26);
  writeShippedBundle(shippedBundle, 1700000000, 250000000);
  const Files full = {{"Zerlin/main.jsbundle", std::string(3000, 'n')}};
  // The only entry of the full archive is 3000 bytes, which is the space it needs.
  const std::uint64_t entries = 3000;
  // A diff copies its base first, so the shipped bundle's 40000 bytes also count against the free
  // space.
  const std::uint64_t base = shippedBundle.size();
  Files diff = full;
  diff.emplace_back("hotzerlin.json", R"({"deletedFiles":[]})");
  // The 19-byte manifest counts as well, so the diff needs 3000 + 19 + 40000 = 43019 bytes; the
  // failing case offers 43018.
  const std::uint64_t diffEntries = entries + std::string(R"({"deletedFiles":[]})").size();
  struct Case {
    const char* what;
    Files files;
    std::uint64_t free;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"a full archive that just fits", full, entries, true},
      {"a full archive a byte short", full, entries - 1, false},
      {"a diff with its base that just fits", diff, diffEntries + base, true},
      {"a diff whose base does not fit", diff, diffEntries + base - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    fs::create_directories(root());
    // A diff over the shipped build replaces its only file: both make the same package.
    const std::string hash = hashOfFiles(full);
    ZerlinUnzip::Limits limits;
    std::vector<std::string> asked;
    // The injected probe records each folder it is asked about and reports the case's free space.
    limits.freeSpace = [&](const std::string& folder) -> std::optional<std::uint64_t> {
      asked.push_back(folder);
      return c.free;
    };
    quorvi_testing::writeFile(ZerlinPackage::getDownloadFilePath(), buildZip(entriesOf(c.files)));
    auto error = ZerlinPackageDownload::unpackDownloadedPackage(packageFor(hash), true, "main.jsbundle",
                                                                std::nullopt, limits);
    // Free space is asked once, and only for the unzipped folder, whether or not the entries fit.
    EXPECT_EQ(asked, std::vector<std::string>{ZerlinPackage::getUnzippedFolderPath()});
    if (c.fits) {
      EXPECT_FALSE(error) << error->localizedDescription();
      continue;
    }
    ASSERT_TRUE(error.has_value());
    // The disk's fault: a file-system error, so the release is not marked failed.
    EXPECT_FALSE(ZerlinErrorUtils::isZerlinError(error));
    EXPECT_EQ(error->domain, foundation::NSPOSIXErrorDomain);
    // A shortage is reported as ENOSPC in the POSIX domain, not as a release error, and leaves no
    // folder and no leftovers.
    EXPECT_EQ(error->code, ENOSPC);
    EXPECT_FALSE(folderExists(hash));
    expectNoLeftovers();
  }
}

}  // namespace
