/*
 * Tests ZerlinConfig, the update module's settings: a configuration dictionary built from
 * Info.plist values and a client id kept in user defaults under "clientUniqueId".
 * ZerlinConfig::current() returns the settings of the present simulated process. Plist changes
 * therefore take effect only after simulateNewProcess, and overrides set in one process are gone
 * in the next. Empty plist strings are treated as absent. The deployment key must never appear in
 * the log.
 */
#include <gtest/gtest.h>

#include "update/ZerlinConfig.h"
#include "update/tests/ZerlinTestSupport.h"

using foundation::Value;
using zerlin_testing::ZerlinTest;

class ZerlinConfigTest : public ZerlinTest {};

// The key is set before the new process, so the fresh config reads it.
TEST_F(ZerlinConfigTest, DictionaryComesFromTheInfoPlistAndTheClientId) {
  setInfo("ZerlinPublicKey", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----");
  simulateNewProcess();
  auto config = ZerlinConfig::current();
  Value dictionary = config->configuration();
  EXPECT_EQ(dictionary["appVersion"], "1.0");
  EXPECT_EQ(dictionary["buildVersion"], "7");
  EXPECT_EQ(dictionary["serverUrl"], "https://updates.example.test/");
  EXPECT_EQ(dictionary["deploymentKey"], "deployment-key-1");
  EXPECT_EQ(dictionary["publicKey"], "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----");
  ASSERT_TRUE(dictionary["clientUniqueId"].is_string());
  // The dictionary holds exactly the six keys checked here and nothing else.
  EXPECT_EQ(dictionary.size(), 6u);
  EXPECT_EQ(config->apiKey(), "deployment-key-1");
  EXPECT_EQ(config->serverURL(), "https://updates.example.test/");
  EXPECT_EQ(config->publicKey(), dictionary["publicKey"].get<std::string>());
  EXPECT_FALSE(logs->contains("No deployment key"));
  EXPECT_FALSE(logs->contains("No update server URL"));
  // The key itself is a secret: it never reaches the log.
  EXPECT_FALSE(logs->contains("deployment-key-1"));
}

// With empty settings, serverUrl and deploymentKey stay in the dictionary as "", while appVersion,
// buildVersion and publicKey are left out.
TEST_F(ZerlinConfigTest, AbsentSettingsAreEmptyAndLoggedOnce) {
  for (const char* key : {"ZerlinServerURL", "ZerlinDeploymentKey", "CFBundleShortVersionString", "CFBundleVersion"})
    setInfo(key, "");
  simulateNewProcess();
  Value dictionary = ZerlinConfig::current()->configuration();
  EXPECT_EQ(dictionary["serverUrl"], "");
  EXPECT_EQ(dictionary["deploymentKey"], "");
  EXPECT_FALSE(dictionary.contains("appVersion"));
  EXPECT_FALSE(dictionary.contains("buildVersion"));
  EXPECT_FALSE(dictionary.contains("publicKey"));
  EXPECT_FALSE(ZerlinConfig::current()->appVersion());
  // A second configuration() call doesn't repeat the warnings, so each is counted once.
  ZerlinConfig::current()->configuration();
  EXPECT_EQ(logs->count("No deployment key is configured"), 1u);
  EXPECT_EQ(logs->count("No update server URL is configured"), 1u);
}

TEST_F(ZerlinConfigTest, ClientIdIsGeneratedOnceStoredAndKeptAcrossProcesses) {
  auto first = ZerlinConfig::current()->clientUniqueId();
  ASSERT_TRUE(first);
  // The generated id is 36 characters long and is stored as a string record, so the next process
  // reads the same id.
  EXPECT_EQ(first->size(), 36u);
  EXPECT_EQ(record("clientUniqueId"), Value(*first));
  simulateNewProcess();
  EXPECT_EQ(ZerlinConfig::current()->clientUniqueId(), first);

  // Another installation gets another id.
  foundation::NSUserDefaults::standardUserDefaults()->removeObjectForKey("clientUniqueId");
  simulateNewProcess();
  auto second = ZerlinConfig::current()->clientUniqueId();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

TEST_F(ZerlinConfigTest, StoredClientIdIsUsedAndAMalformedOneIsReplaced) {
  setRecord("clientUniqueId", "stored-id");
  simulateNewProcess();
  EXPECT_EQ(ZerlinConfig::current()->clientUniqueId(), "stored-id");

  // A stored value that is not a string is replaced by a new id, and the new id is written back.
  setRecord("clientUniqueId", Value{{"not", "a string"}});
  simulateNewProcess();
  auto replaced = ZerlinConfig::current()->clientUniqueId();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(record("clientUniqueId"), Value(*replaced));
}

TEST_F(ZerlinConfigTest, SettersAndForwardersReplaceValues) {
  // overrideAppVersion and setApiKey on Zerlin pass through to the current config, just like the
  // direct setServerURL call.
  Zerlin::overrideAppVersion("2.5");
  Zerlin::setApiKey("other-key");
  ZerlinConfig::current()->setServerURL("https://other.example.test/");
  Value dictionary = ZerlinConfig::current()->configuration();
  EXPECT_EQ(dictionary["appVersion"], "2.5");
  EXPECT_EQ(dictionary["deploymentKey"], "other-key");
  EXPECT_EQ(dictionary["serverUrl"], "https://other.example.test/");
  // Overrides live for the process only.
  simulateNewProcess();
  EXPECT_EQ(ZerlinConfig::current()->appVersion(), "1.0");
}
