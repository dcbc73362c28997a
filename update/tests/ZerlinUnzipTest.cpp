// Unpacking archives whose entries are outside input.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "update/ZerlinErrorUtils.h"
#include "update/ZerlinUnzip.h"
#include "update/tests/ZerlinTestSupport.h"
#include "update/tests/ZerlinUpdateFixtures.h"

namespace {

namespace fs = std::filesystem;
using foundation::NSError;
using namespace zerlin_fixtures;

// Fixture giving each test a fresh temporary work folder, with the archive at <work>/update.zip.
class ZerlinUnzipTest : public ::testing::Test {
 protected:
  // The archive is written to its own file; extraction goes to <work>/area/out, so
  // anything that escapes would land in <work>/area or above.
  bool unzip(const std::string& archiveBytes, std::optional<NSError>* error,
             const ZerlinUnzip::Limits& limits = {}) {
    // The bytes are written to disk first because unzipFileAtPath reads from a path.
    quorvi_testing::writeFile(archivePath(), archiveBytes);
    return ZerlinUnzip::unzipFileAtPath(archivePath(), out(), error, limits);
  }
  std::string archivePath() const { return work.file("update.zip"); }
  std::string out() const { return work.file("area/out"); }
  // Every path below the work folder but the archive and the extraction folder.
  std::vector<std::string> outside() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(work.path())) {
      std::string path = item.path().string();
      // rfind(out(), 0) == 0 is a prefix test: anything under the extraction folder, including
      // out() itself, is allowed. The archive and the "area" folder are allowed too.
      if (path == archivePath() || path == work.file("area") || path.rfind(out(), 0) == 0) continue;
      found.push_back(path);
    }
    return found;
  }

  quorvi_testing::TempDir work;
};

TEST_F(ZerlinUnzipTest, ExtractsFoldersAndFiles) {
  // 3 << 20 is 3 MiB. The multiply-and-shift fills it with a varying byte pattern rather than
  // zeros, which the default ratio bound refuses in
  // ARatioBoundAndTheFreeSpaceStopABombBeforeTheFirstWrite.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  // Covers a nested folder, an empty file, a name with bytes above ASCII, and an empty folder
  // given only as a directory entry.
  std::vector<ZipEntry> entries = {directoryEntry("Zerlin/"), {"Zerlin/main.jsbundle", "run();"},
                                   {"Zerlin/assets/big.bin", big},  {"Zerlin/assets/empty", ""},
                                   {"Zerlin/assets/m\xc3\xbcsik.mp3", "u", false}, directoryEntry("Zerlin/emptydir/")};
  std::optional<NSError> error;
  ASSERT_TRUE(unzip(buildZip(entries), &error)) << error->localizedDescription();
  // readTree lists regular files only, so the empty folder is checked separately below.
  EXPECT_EQ(readTree(out()), (std::vector<std::pair<std::string, std::string>>{
                                 {"Zerlin/assets/big.bin", big},
                                 {"Zerlin/assets/empty", ""},
                                 {"Zerlin/assets/m\xc3\xbcsik.mp3", "u"},
                                 {"Zerlin/main.jsbundle", "run();"}}));
  EXPECT_TRUE(fs::is_directory(out() + "/Zerlin/emptydir"));
}

TEST_F(ZerlinUnzipTest, ArchivesOfTheZipToolExtract) {
  // Skipped rather than failed where the zip tool is not on the path.
  if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
  writeTree(work.file("src"), {{"Zerlin/main.jsbundle", "run();"}, {"Zerlin/assets/a/b.txt", "b"}});
  // Running zip from inside src makes the stored names begin at Zerlin/, matching readTree's
  // relative paths.
  std::string command = "cd " + work.file("src") + " && zip -q -r " + archivePath() + " Zerlin";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::optional<NSError> error;
  ASSERT_TRUE(ZerlinUnzip::unzipFileAtPath(archivePath(), out(), &error));
  EXPECT_EQ(readTree(out()), readTree(work.file("src")));

  // A link stored by the tool (-y) is refused.
  fs::create_symlink("/etc/passwd", work.file("src/Zerlin/link"));
  // The old archive is removed so zip writes a new one instead of adding to it.
  fs::remove(archivePath());
  // -y stores the link itself rather than the file it points to.
  command = "cd " + work.file("src") + " && zip -q -r -y " + archivePath() + " Zerlin";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The earlier extraction is cleared so the link check below reflects this run alone.
  fs::remove_all(out());
  EXPECT_FALSE(ZerlinUnzip::unzipFileAtPath(archivePath(), out(), &error));
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
  EXPECT_FALSE(fs::exists(out() + "/Zerlin/link"));
}

TEST_F(ZerlinUnzipTest, RefusedEntriesFailBeforeAnythingIsWritten) {
  auto withName = [](const std::string& name) { return ZipEntry{name, "x"}; };
  ZipEntry fifo{"Zerlin/pipe", ""};
  // 010644 in the high 16 bits is a FIFO mode, a file type the unpacker must refuse.
  fifo.externalAttributes = 010644u << 16;
  ZipEntry encrypted{"Zerlin/secret", "x"};
  // Bit 0 of the general-purpose flags marks the entry as encrypted.
  encrypted.flags |= 1;

  struct Case {
    const char* what;
    ZipEntry entry;
  };
  // Each case is a name or entry type that must be refused. "absolute into the work folder" names
  // a spot that outside() would catch. The NUL name passes an explicit length, because
  // constructing from a char pointer would stop at the NUL. "too deep" has 200 "d/" components
  // before x.
  const std::vector<Case> cases = {
      {"absolute", withName("/tmp/zerlin-escape")},
      {"absolute into the work folder", withName(work.file("escaped"))},
      {"parent component", withName("../escaped")},
      {"parent component inside", withName("Zerlin/../../escaped")},
      {"parent component at the end", withName("Zerlin/..")},
      {"dot component", withName("Zerlin/./x")},
      {"empty component", withName("Zerlin//x")},
      {"NUL", withName(std::string("Zerlin/a\0/../../escaped", sizeof("Zerlin/a\0/../../escaped") - 1))},
      {"backslash", withName("..\\escaped")},
      {"invalid UTF-8", withName("Zerlin/\xff")},
      {"overlong UTF-8 slash", withName("Zerlin/\xc0\xaf")},
      {"UTF-8 surrogate", withName("Zerlin/\xed\xa0\x80")},
      {"empty name", withName("")},
      {"symbolic link", symlinkEntry("Zerlin/link", "../../..")},
      {"fifo", fifo},
      {"encrypted", encrypted},
      {"too deep", withName([] { std::string s; for (int i = 0; i < 200; ++i) s += "d/"; return s + "x"; }())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no area folder, so leftovers from the previous case cannot hide or
    // cause a failure.
    fs::remove_all(work.file("area"));
    // A good entry comes first: nothing at all is written when a later one is refused.
    std::optional<NSError> error;
    // The refused entry comes second, so a passing case shows that checks run over every entry
    // before the first write.
    EXPECT_FALSE(unzip(buildZip({{"Zerlin/main.jsbundle", "run();"}, c.entry}), &error));
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error)) << error->domain;
    EXPECT_FALSE(fs::exists(out() + "/Zerlin/main.jsbundle"));
    EXPECT_EQ(outside(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists("/tmp/zerlin-escape"));
  }
}

TEST_F(ZerlinUnzipTest, EntriesNeverLandOutsideThroughLinksOrCollisions) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<ZipEntry> entries;
  };
  const std::vector<Case> cases = {
      {"a link already in the unpack folder",
       [&] {
         fs::create_directories(out());
         fs::create_directories(work.file("area/target"));
         // out/Zerlin becomes a folder link into area/target. Following it would put main.jsbundle
         // in target, which the check below forbids.
         fs::create_directory_symlink(work.file("area/target"), out() + "/Zerlin");
       },
       {{"Zerlin/main.jsbundle", "run();"}}},
      {"the same file twice", [] {}, {{"Zerlin/a", "1"}, {"Zerlin/a", "2"}}},
      {"a file where a folder is needed", [] {}, {{"Zerlin", "file"}, {"Zerlin/a", "1"}}},
      {"a folder where a file is written", [] {}, {directoryEntry("Zerlin/a/"), {"Zerlin/a", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work.file("area"));
    c.prepare();
    std::optional<NSError> error;
    EXPECT_FALSE(unzip(buildZip(c.entries), &error));
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error)) << error->localizedDescription();
    // target exists only in the first case, so for the others this holds if nothing was created
    // there.
    EXPECT_TRUE(!fs::exists(work.file("area/target")) || fs::is_empty(work.file("area/target")));
  }

  // The unpack folder itself may not be a link.
  fs::remove_all(work.file("area"));
  fs::create_directories(work.file("area/target"));
  // This time the extraction folder itself is a link to target.
  fs::create_directory_symlink(work.file("area/target"), out());
  std::optional<NSError> error;
  EXPECT_FALSE(unzip(buildZip({{"Zerlin/main.jsbundle", "run();"}}), &error));
  EXPECT_TRUE(fs::is_empty(work.file("area/target")));
}

TEST_F(ZerlinUnzipTest, ArchiveBombsAreRefused) {
  // 8 MiB of zeros.
  std::string zeros(8 << 20, '\0');
  ZipEntry liar{"Zerlin/liar", "small"};
  // The declared uncompressed size is near 4 GiB while the data is 5 bytes, so this case is
  // refused from the header alone.
  liar.declaredSize = 0xFFFFFFF0u;
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    ZerlinUnzip::Limits limits;
  };
  // The size and count caps alone: zeros would meet the ratio bound first.
  auto caps = [](std::uint64_t total, std::uint64_t count) {
    ZerlinUnzip::Limits limits;
    limits.maxTotalSize = total;
    limits.maxEntryCount = count;
    // UINT64_MAX leaves no compression ratio too high, so only the size and count caps decide.
    limits.maxCompressionRatio = UINT64_MAX;
    return limits;
  };
  // 8 MiB is over 1 MiB. Two 8 MiB entries, each under 12 MiB, total 16 MiB and exceed it
  // together. Three entries exceed a count of 2.
  const std::vector<Case> cases = {
      {"unpacked size over the cap", {{"Zerlin/a", zeros}}, caps(1 << 20, 100)},
      {"total of several entries over the cap", {{"Zerlin/a", zeros}, {"Zerlin/b", zeros}}, caps(12 << 20, 100)},
      {"too many entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, caps(1 << 20, 2)},
      {"a declared size over the default cap", {liar}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work.file("area"));
    std::optional<NSError> error;
    EXPECT_FALSE(unzip(buildZip(c.entries), &error, c.limits));
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
    // The extraction folder is not even created when the refusal comes from the headers.
    EXPECT_FALSE(fs::exists(out()));
  }
}

TEST_F(ZerlinUnzipTest, ARatioBoundAndTheFreeSpaceStopABombBeforeTheFirstWrite) {
  // Info-ZIP "zip -9" of 4 MiB of zeros: 4 KB (fixtures/make-fixtures.sh).
  std::string bomb = quorvi_testing::readFile(std::string(ZERLIN_TEST_FIXTURES) + "/unsigned-zeros.zip");
  std::optional<NSError> error;
  EXPECT_FALSE(unzip(bomb, &error));
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(ZerlinErrorUtils::isZerlinError(error));
  // The error names the entry that broke the ratio bound.
  EXPECT_NE(error->localizedDescription().find("Zerlin/main.jsbundle"), std::string::npos);
  EXPECT_FALSE(fs::exists(out()));

  // A higher cap lets it through; the free space then bounds the total.
  ZerlinUnzip::Limits generous;
  // About 4 MiB out of about 4 KB is a ratio near 1000, which 2000 allows.
  generous.maxCompressionRatio = 2000;
  // One byte short of the 4 MiB the entry unpacks to, so it must fail with ENOSPC before writing.
  std::optional<std::uint64_t> free = (4u << 20) - 1;
  generous.freeSpace = [&free](const std::string&) { return free; };
  error.reset();
  EXPECT_FALSE(unzip(bomb, &error, generous));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, foundation::NSPOSIXErrorDomain);
  EXPECT_EQ(error->code, ENOSPC);
  EXPECT_FALSE(fs::exists(out()));
  // With 4 MiB free and 1 byte reserved, 4 MiB + 1 is needed, which does not fit.
  generous.reservedBytes = 1;
  free = 4u << 20;
  EXPECT_FALSE(unzip(bomb, &error, generous)) << "the reserved byte does not fit";
  // With nothing reserved, exactly 4 MiB free is enough: the check allows a need equal to the free
  // space.
  generous.reservedBytes = 0;
  error.reset();
  EXPECT_TRUE(unzip(bomb, &error, generous)) << error->localizedDescription();
  EXPECT_EQ(fs::file_size(out() + "/Zerlin/main.jsbundle"), 4u << 20);
  // Unknown free space does not refuse.
  fs::remove_all(out());
  // nullopt free space means unknown, and unknown does not block extraction.
  free.reset();
  EXPECT_TRUE(unzip(bomb, &error, generous));

  // The real file system's free space.
  auto real = ZerlinUnzip::freeSpaceAt(out() + "/not/yet/made");
  ASSERT_TRUE(real.has_value());
  EXPECT_GT(*real, 0u);
}

TEST_F(ZerlinUnzipTest, DamagedArchivesFail) {
  ZipEntry badCRC{"Zerlin/main.jsbundle", "run();"};
  badCRC.crc = 0x12345678;
  ZipEntry shortEntry{"Zerlin/main.jsbundle", "run();"};
  // The declared size overstates the data, so the reader runs out of deflated input.
  shortEntry.declaredSize = 100;  // the deflated data ends after 6 bytes
  // 4096 bytes make the archive long enough that halving it cuts into entry data, and cutting 10
  // bytes from the end lands in the end record.
  std::string good = buildZip({{"Zerlin/main.jsbundle", std::string(4096, 'r')}, {"Zerlin/b", "b"}});

  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"bad CRC", buildZip({badCRC})},
      {"entry shorter than declared", buildZip({shortEntry})},
      {"truncated archive", good.substr(0, good.size() / 2)},
      {"no archive at all", "PK\3\4 but nothing else"},
      {"central directory cut", good.substr(0, good.size() - 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work.file("area"));
    std::optional<NSError> error;
    EXPECT_FALSE(unzip(c.bytes, &error));
    ASSERT_TRUE(error.has_value());
    // Damage on the way is not a fault of the release: a corrupt-file error.
    EXPECT_EQ(error->domain, foundation::NSCocoaErrorDomain);
    EXPECT_EQ(error->code, 259);
  }
}

// Extraction must stop with an error when writes fail, not retry them without end.
TEST_F(ZerlinUnzipTest, AFailingWriteFailsInsteadOfLooping) {
  quorvi_testing::writeFile(archivePath(), buildZip({{"Zerlin/a", std::string(5000, 'a')}}));
  std::optional<NSError> error;
  {
    // FailingFileWrites is given 1000, fewer bytes than the 5000 the entry unpacks to; the test
    // expects EFBIG from that.
    zerlin_testing::FailingFileWrites failing(1000);
    EXPECT_FALSE(ZerlinUnzip::unzipFileAtPath(archivePath(), out(), &error));
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, foundation::NSPOSIXErrorDomain);
  EXPECT_EQ(error->code, EFBIG);
}

}  // namespace
