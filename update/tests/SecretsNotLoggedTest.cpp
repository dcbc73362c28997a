// The Quorvi program runs a bundle through the flows that carry secrets (an update
// download with the deployment key and a server address with its token, a player
// whose stream needs an authorization header, artwork behind a signed address),
// and nothing the program prints, on standard output or standard error, holds one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/testing/CommandRun.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "update/ZerlinUpdateUtils.h"

using foundation::Value;

namespace {

// An empty result, when QUORVI_BINARY_DIR is unset, makes the test skip rather than look for the
// program under "/host/Quorvi".
std::string binaryDir() {
  const char* fromEnvironment = std::getenv("QUORVI_BINARY_DIR");
  return fromEnvironment ? fromEnvironment : "";
}

// A short silent WAV file: 8 kHz, 16-bit mono.
std::string silentWav(size_t samples) {
  // Writes the lowest `bytes` bytes of value, least significant first, as WAV fields require; for
  // example le(16000, 4) gives 0x80, 0x3e, 0x00, 0x00.
  auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
  };
  // Each 16-bit mono sample takes two bytes, so silentWav(8000) has 16000 data bytes, one second
  // at 8000 Hz. The RIFF size 36 + dataBytes counts everything after its own 8-byte header: "WAVE"
  // (4), the fmt chunk (24) and the data chunk header (8).
  std::uint32_t dataBytes = static_cast<std::uint32_t>(samples * 2);
  // The fmt fields are in order: PCM format 1, one channel, 8000 samples per second, 16000 bytes
  // per second (8000 × 2), block align 2 and 16 bits per sample.
  return "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) +
         le(2, 2) + le(16, 2) + "data" + le(dataBytes, 4) + std::string(dataBytes, '\0');
}

// Index 0 is the deployment key, 1 the server token, 2 the stream's token and Authorization value,
// 3 the artwork signature and 4 the download signature. The final loop searches both output
// streams for all five.
const char* kSecrets[] = {"dk-SECRET-7f3a91c2", "srv-SECRET-55c2e8", "hdr-SECRET-0d4e6b", "art-SECRET-a19f03",
                          "dl-SECRET-3b7d20"};

TEST(SecretsNotLoggedTest, NoSecretOfTheUpdatePlayerOrArtworkFlowsReachesTheLogs) {
  std::string program = binaryDir() + "/host/Quorvi";
  if (binaryDir().empty() || !std::filesystem::exists(program))
    GTEST_SKIP() << "the Quorvi program is not built (QUORVI_BINARY_DIR/host/Quorvi)";
  quorvi_testing::TempDir dir;
  std::string app = dir.file("Quorvi.app");
  // The edits to Info.plist and main.jsbundle below go into this copy, so the built app is left as
  // it was.
  std::filesystem::copy(binaryDir() + "/Quorvi.app", app, std::filesystem::copy_options::recursive);

  quorvi_testing::LoopbackServer server;
  std::string update = "console.log('update runs');";
  server.serve("/v2.jsbundle", update);
  server.serve("/stream.wav", silentWav(8000));
  server.serve("/cover.png", "not really a picture");
  // The hash is computed over the same bytes the server returns for /v2.jsbundle, so the
  // download's check can pass and "downloaded v2" can be printed. The download URL carries secret
  // 4.
  Value package{{"packageHash", ZerlinUpdateUtils::computeHashForBytes(update)},
                {"downloadUrl", server.url("/v2.jsbundle") + "?signature=" + kSecrets[4]},
                {"appVersion", "1.0.0"},
                {"label", "v2"}};

  std::string plist = quorvi_testing::readFile(app + "/Info.plist");
  // Inserting before the last "</dict>" puts both keys into the top-level dictionary of the plist.
  // The server address carries secret 1 as its token.
  plist.insert(plist.rfind("</dict>"), std::string("\t<key>ZerlinDeploymentKey</key><string>") + kSecrets[0] +
                                           "</string>\n\t<key>ZerlinServerURL</key><string>" + server.url("/updates") +
                                           "?token=" + kSecrets[1] + "</string>\n");
  quorvi_testing::writeFile(app + "/Info.plist", plist);

  // The bundle passes the secrets on to native code but never prints them itself.
  quorvi_testing::writeFile(app + "/main.jsbundle", R"(
const Z = native.modules.Zerlin, P = native.modules.Playback, T = native.modules.TrackPlayerModule;
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
(async () => {
  const config = await Z.getConfiguration();
  console.log('configured', typeof config.deploymentKey, typeof config.serverUrl);
  const stored = await Z.downloadUpdate(Object.assign()" + package.dump() + R"(, { deploymentKey: config.deploymentKey }), true);
  console.log('downloaded', stored.label);
  try { await Z.downloadUpdate({ packageHash: 'not a hash', downloadUrl: 'ftp://x/?k=' + config.deploymentKey }, false); }
  catch (e) { console.log('refused', e.code); }
  await P.createPlayer('p1');
  await P.setSource('p1', { url: ')" + server.url("/stream.wav") + "?token=" + kSecrets[2] +
                                                 R"(', headers: { Authorization: 'Bearer )" + kSecrets[2] + R"(' } });
  await P.play('p1');
  await wait(800);
  await P.setSource('p1', { url: 'http://127.0.0.1:1/gone?token=)" + kSecrets[2] + R"(', headers: { Authorization: 'Bearer )" +
                                                 kSecrets[2] + R"(' } });
  await T.setNowPlaying({ title: 'Song', artist: 'Artist', artwork: ')" + server.url("/cover.png") + "?sig=" +
                                                 kSecrets[3] + R"(' });
  await T.setNowPlaying({ title: 'Song', artwork: 'http://127.0.0.1:1/gone.png?sig=)" + kSecrets[3] + R"(' });
  await wait(1500);
  console.log('done');
  host.exit(0);
})().catch((e) => { console.log('failed', e.code, e.message); host.exit(3); });
)");

  // The bundle also runs the failing paths with secrets in their arguments: a download refused for
  // a bad hash and an ftp URL, a stream source on port 1 of the loopback and artwork at the same
  // address. Their error handling is logged too and must stay free of the secrets.
  std::string errFile = dir.file("stderr");
  // Standard error goes to its own file, so it can be searched apart from ran.out. Every path is
  // single-quoted for the shell.
  auto ran = quorvi_testing::runCommand("'" + program + "' --simulator --home '" + dir.file("home") + "' --app '" +
                                        app + "' --exit-after 20 2>'" + errFile + "'");
  std::string err = quorvi_testing::readFile(errFile);
  EXPECT_EQ(ran.exitStatus, 0) << ran.out << err;
  EXPECT_NE(ran.out.find("downloaded v2"), std::string::npos) << ran.out << err;
  EXPECT_NE(ran.out.find("done"), std::string::npos) << ran.out << err;
  // This stops the test before the secret checks when the run failed or stopped early. Clean logs
  // from a run that never reached the flows prove nothing.
  ASSERT_FALSE(::testing::Test::HasFailure()) << ran.out << err;
  // The secrets did reach the server, so the flows really carried them.
  ASSERT_FALSE(server.requestsFor("/stream.wav").empty());
  // The stream request's query must be exactly the token. This shows the secret did leave the
  // program, which rules out a pass caused by the secret simply being dropped.
  EXPECT_EQ(server.requestsFor("/stream.wav").front().query, std::string("token=") + kSecrets[2]);
  ASSERT_FALSE(server.requestsFor("/v2.jsbundle").empty());
  // Each secret is searched for in both standard output and standard error, so one that was
  // printed shows in whichever stream got it.
  for (const char* secret : kSecrets) {
    EXPECT_EQ(ran.out.find(secret), std::string::npos) << secret << " on standard output:\n" << ran.out;
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " on standard error:\n" << err;
  }
}

}  // namespace
