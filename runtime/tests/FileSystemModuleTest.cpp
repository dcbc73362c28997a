/*
 * Checks that the FileSystem module, reached through a runtime harness built on the test home,
 * exports three folder paths under that home, and that each of those folders exists on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/TestEnvironment.h"
#include "runtime/FileSystemModule.h"
#include "runtime/testing/RuntimeHarness.h"

namespace {

class FileSystemModuleTest : public quorvi_testing::TestEnvironment {};

TEST_F(FileSystemModuleTest, TheConstantsNameTheHomesFoldersAndTheyExist) {
  runtime_testing::RuntimeHarness harness(home.path());
  // Runs any pending queued work before the module is looked up, so the constants and folders are
  // checked after it has run.
  runUntilIdle();
  auto module = harness.bridge->moduleForName("FileSystem");
  ASSERT_TRUE(module);
  auto constants = module->constantsToExport();
  const std::pair<const char*, std::string> expected[] = {
      {"DocumentDirectoryPath", home.file("Documents")},
      {"CachesDirectoryPath", home.file("Library/Caches")},
      {"TemporaryDirectoryPath", home.file("tmp")},
  };
  for (auto& [name, path] : expected) {
    // A missing constant reads as the given default and fails the comparison; each failure message
    // carries the constant's name.
    EXPECT_EQ(constants.value(name, std::string()), path) << name;
    EXPECT_TRUE(std::filesystem::is_directory(path)) << name;
  }
}

}  // namespace
