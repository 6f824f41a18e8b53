// The first start and those after it: identity, banner, token, the files that appear.
#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/activity_model.hpp"
#include "e2e/station.hpp"

namespace spotserver::e2e {
namespace {

using testing::MatchesRegex;

std::string fingerprintOf(const Station& station) {
  return TlsClient(station.port()).fingerprint();
}

TEST(FirstStart, MakesAPrivateIdentity) {
  const Station station;
  ServerProcess server = station.serve();
  EXPECT_EQ(permissionsOf(station.configDir()), 0700u);
  EXPECT_EQ(permissionsOf(station.home() + "/.config"), 0700u);
  EXPECT_EQ(permissionsOf(station.key()), 0600u);
  EXPECT_EQ(readFile(station.key()).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(readFile(station.certificate()).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_FALSE(exists(station.stateDir())) << "nothing needs it in the foreground";
}

TEST(FirstStart, ChosenCertificateAndKeyNeedNoConfigDirectory) {
  const Station station;
  ServerProcess server = station.serve({"--cert", "own.crt", "--key", "own.key"});
  EXPECT_FALSE(exists(station.configDir()));
  EXPECT_EQ(permissionsOf(station.workFile("own.key")), 0600u);
  EXPECT_EQ(bannerValue(server.output(), "certificate:"), station.workFile("own.crt"));
  EXPECT_EQ(bannerValue(server.output(), "TLS SHA-256:"), fingerprintOf(station));
}

TEST(FirstStart, FingerprintIsTheSameInBannerHealthAndHandshake) {
  const Station station;
  ServerProcess server = station.serve();
  const std::string fingerprint = fingerprintOf(station);
  EXPECT_THAT(fingerprint, MatchesRegex("([0-9A-F]{2}:){31}[0-9A-F]{2}"));
  EXPECT_EQ(bannerValue(server.output(), "TLS SHA-256:"), fingerprint);
  EXPECT_NE(station.get(kHealthPath).body.find("\"fingerprint_sha256\":\"" + fingerprint + "\"}"),
            std::string::npos);
}

TEST(SecondStart, KeepsTheIdentity) {
  const Station station;
  std::string first;
  {
    ServerProcess server = station.serve();
    first = fingerprintOf(station);
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
  }
  const std::string key = readFile(station.key());
  const std::string certificate = readFile(station.certificate());

  ServerProcess server = station.serve();
  EXPECT_EQ(fingerprintOf(station), first);
  EXPECT_EQ(bannerValue(server.output(), "TLS SHA-256:"), first);
  EXPECT_EQ(readFile(station.key()), key);
  EXPECT_EQ(readFile(station.certificate()), certificate);
  EXPECT_EQ(permissionsOf(station.key()), 0600u);
}

TEST(SecondStart, MissingKeyMakesANewPair) {
  const Station station;
  std::string first;
  {
    ServerProcess server = station.serve();
    first = fingerprintOf(station);
  }
  ASSERT_EQ(unlink(station.key().c_str()), 0);
  ServerProcess server = station.serve();
  EXPECT_NE(fingerprintOf(station), first);
  EXPECT_EQ(bannerValue(server.output(), "TLS SHA-256:"), fingerprintOf(station));
}

TEST(Banner, WithoutHistoryLetterByLetter) {
  const Station station;
  ServerProcess server = station.serve({"--history-db", "off"});
  EXPECT_EQ(server.output(), text(usualBanner(station, fingerprintOf(station))));
  EXPECT_EQ(server.errors(), "");
}

TEST(Banner, HistoryThatIsNotThereYet) {
  const Station station;
  ServerProcess server = station.serve();
  Banner expected = usualBanner(station, fingerprintOf(station));
  expected.history = station.stateDir() + "/history.sqlite3 (not readable yet)";
  EXPECT_EQ(server.output(), text(expected));
}

TEST(Banner, CountsTheSpotsHeld) {
  const Station station;
  const std::int64_t now = wallClock();
  station.writeLog(logText({{now - 90'000, "14.074", "FT8", "K1OLD"},
                            {now - 3600, "14.074", "FT8", "K1ABC"},
                            {now - 30, "7.074", "FT8", ""}}) +
                   "not a decode\n");
  ServerProcess server = station.serve({"--history-db", "off"});
  Banner expected = usualBanner(station, fingerprintOf(station));
  expected.spots_held = "2";
  EXPECT_EQ(server.output(), text(expected));
}

TEST(Banner, ShowsAddressPortAndTokenAsGiven) {
  const Station station;
  ServerProcess server = station.serve(
      {"--history-db", "off", "--bind", "127.0.0.2", "--token", " odd \"token\" \xC3\xA4 "});
  const std::string& banner = server.output();
  EXPECT_EQ(bannerValue(banner, "listening:"), "https://127.0.0.2:" + station.portText());
  EXPECT_EQ(bannerValue(banner, "Port:"), station.portText());
  EXPECT_NE(banner.find("\n  Token:        odd \"token\" \xC3\xA4 \n"), std::string::npos)
      << banner;
}

TEST(Banner, DoesNotEndAtANul) {
  const Station station;
  const std::string token("a\0b", 3);
  writeFile(station.workFile("spot.conf"), "token = " + token + "\n");
  ServerProcess server(station.launch(
      {"--config", "spot.conf", "--port", station.portText(), "--bind", "127.0.0.1"}));
  EXPECT_EQ(bannerValue(server.awaitOutput(kReady), "Token:"), token);
  EXPECT_EQ(station.get(kActivityPath, bearer(token)).status, 200);
}

TEST(Banner, ListensOnAllInterfacesByDefault) {
  const Station station;
  ServerProcess server(station.launch({"--port", station.portText()}));
  EXPECT_EQ(bannerValue(server.awaitOutput(kReady), "listening:"),
            "https://0.0.0.0:" + station.portText());
  EXPECT_EQ(station.get(kHealthPath).status, 200);
}

// A fresh token every time, never written to a file.
TEST(Token, GeneratedTokenIsEightDigitsAndOpensTheDoor) {
  const Station station;
  std::vector<std::string> tokens;
  for (int start = 0; start < 3; ++start) {
    ServerProcess server(station.launch({"--port", station.portText(), "--bind", "127.0.0.1"}));
    tokens.push_back(bannerValue(server.awaitOutput(kReady), "Token:"));
    EXPECT_THAT(tokens.back(), MatchesRegex("[0-9]{8}"));
    EXPECT_EQ(station.get(kActivityPath, bearer(tokens.back())).status, 200);
    server.signal(SIGINT);
    EXPECT_EQ(server.waitForExit(), 0);
  }
  EXPECT_FALSE(tokens[0] == tokens[1] && tokens[1] == tokens[2]) << tokens[0];
}

TEST(Token, EmptyTokenInTheConfigurationCountsAsNone) {
  const Station station;
  writeFile(station.workFile("spot.conf"), "token =  \n");
  ServerProcess server(station.launch(
      {"--config", "spot.conf", "--port", station.portText(), "--bind", "127.0.0.1"}));
  const std::string token = bannerValue(server.awaitOutput(kReady), "Token:");
  EXPECT_THAT(token, MatchesRegex("[0-9]{8}"));
}

TEST(Directories, FollowTheXdgVariables) {
  const Station station;
  Launch launch = station.usualLaunch();
  launch.environment["XDG_CONFIG_HOME"] = station.home() + "/settings";
  launch.environment["XDG_STATE_HOME"] = station.home() + "/states";
  ServerProcess server(launch);
  const std::string& banner = server.awaitOutput(kReady);
  EXPECT_EQ(bannerValue(banner, "certificate:"),
            station.home() + "/settings/corvane/spot-server.crt");
  EXPECT_EQ(bannerValue(banner, "source:"), station.home() + "/states/corvane/ALL.TXT");
  EXPECT_EQ(permissionsOf(station.home() + "/settings/corvane"), 0700u);
  EXPECT_FALSE(exists(station.configDir()));
}

TEST(Directories, EmptyXdgVariableCountsAsAbsent) {
  const Station station;
  Launch launch = station.usualLaunch();
  launch.environment["XDG_CONFIG_HOME"] = "";
  launch.environment["XDG_STATE_HOME"] = "";
  ServerProcess server(launch);
  EXPECT_EQ(bannerValue(server.awaitOutput(kReady), "certificate:"), station.certificate());
  EXPECT_EQ(bannerValue(server.output(), "source:"), station.log());
}

}  // namespace
}  // namespace spotserver::e2e
