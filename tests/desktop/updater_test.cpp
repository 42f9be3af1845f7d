// The updater: minisign signatures as libsodium checks them, made here with
// keys of the test's own, and check/download against a local HTTP server.
#include <sodium.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "desktop/plugins/minisign.h"
#include "desktop/plugins/updater_plugin.h"
#include "shell/headless/fake_desktop.h"
#include "tests/support/http/http_server.h"

namespace mirelon::desktop {
namespace {

// Encodes with the standard alphabet and padding. sodium_base64_ENCODED_LEN also counts the
// terminating NUL that sodium_bin2base64 writes, so for 3 bytes the string is made 5 long and
// returned as 4 characters.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // Drops the NUL that sodium_bin2base64 left in the last slot, so the result holds only the
  // encoded characters.
  out.resize(out.size() - 1);
  return out;
}

// Used for the outer layer of the public key and signature files, which are themselves Base64 of
// text.
std::string base64(std::string_view text) { return base64(std::vector<std::uint8_t>(text.begin(), text.end())); }

// A signing key pair with the eight-byte key id that minisign writes beside the key and each
// signature; the "other key id" row relies on two keys having different ids.
struct Key {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  // Every id byte is the same, so key 0x11 shows as the id 1111111111111111 in the expected error
  // texts. sodium_init answers 0 on its first call and 1 on later ones, so both pass; it has to
  // run before crypto_sign_keypair.
  static Key make(std::uint8_t id_byte) {
    EXPECT_GE(sodium_init(), 0);
    Key key;
    key.id.fill(id_byte);
    crypto_sign_keypair(key.pk.data(), key.sk.data());
    return key;
  }

  // The Base64 of the public key file, as the configuration holds it.
  std::string public_file() const {
    // The key line is the algorithm tag "Ed", the id and the 32-byte Ed25519 public key, 42 bytes
    // in all. It is encoded once inside the file and the whole file again, since the configuration
    // holds the file's Base64.
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), pk.begin(), pk.end());
    return base64("untrusted comment: minisign public key\n" + base64(line) + "\n");
  }

  // The Base64 of a signature file for `bytes`.
  std::string sign(const std::vector<std::uint8_t>& bytes, bool prehashed, std::string trusted,
                   std::string shown_trusted = "") const {
    // With prehashed set, the 64-byte BLAKE2b digest of the bytes is signed and the tag is "ED";
    // otherwise the bytes themselves are signed and the tag is "Ed". Either way the line is tag,
    // id and 64-byte signature, 74 bytes.
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    if (prehashed) {
      std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, bytes.data(), bytes.size(), sk.data());
    }
    std::vector<std::uint8_t> line = {'E', prehashed ? std::uint8_t{'D'} : std::uint8_t{'d'}};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The global signature covers the file signature followed by the trusted comment, so neither
    // can change without that check failing.
    std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    std::vector<std::uint8_t> global(crypto_sign_BYTES);
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), sk.data());
    // A non-empty shown_trusted puts a different comment in the file than the one signed; that is
    // how the "changed trusted comment" row is made.
    return base64("untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
                  (shown_trusted.empty() ? trusted : shown_trusted) + "\n" + base64(global) + "\n");
  }
};

// Holds a zero and bytes below the printable range, so the release is not plain text.
const std::vector<std::uint8_t> kRelease = {'r', 'e', 'l', 'e', 'a', 's', 'e', 0, 1, 2, 3};

struct SignatureRow {
  std::string name;
  std::string signature;
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty: trusted
};

TEST(Minisign, TrustsOnlyTheConfiguredKeysUnchangedSignatures) {
  const Key key = Key::make(0x11);
  const Key other = Key::make(0x22);
  std::vector<std::uint8_t> changed = kRelease;
  // Flips the low bit of the last byte (3 becomes 2), so the changed copy differs in one bit only.
  changed.back() ^= 1;
  const std::vector<SignatureRow> rows = {
      {"good", key.sign(kRelease, false, "timestamp:1 file:mirelon"), kRelease, ""},
      {"prehashed", key.sign(kRelease, true, "timestamp:1 file:mirelon"), kRelease, ""},
      {"other key id", other.sign(kRelease, false, "t"), kRelease,
       "the signature was made with another key (key id 2222222222222222, expected 1111111111111111)"},
      {"changed bytes", key.sign(kRelease, false, "t"), changed, "the signature does not match the downloaded bytes"},
      {"changed prehashed bytes", key.sign(kRelease, true, "t"), changed,
       "the signature does not match the downloaded bytes"},
      {"changed trusted comment", key.sign(kRelease, false, "timestamp:1", "timestamp:2"), kRelease,
       "the signature's trusted comment was changed"},
      {"not base64", "%%%", kRelease, "the signature is not Base64"},
      {"not a signature", base64("hello\n"), kRelease, "the signature is not a minisign signature"},
  };
  for (const SignatureRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row is checked against the public file of `key`. An empty error means the status must
    // be ok; otherwise its text must equal the row's exactly.
    core::Status verified = verify_minisign(key.public_file(), row.signature, row.bytes);
    if (row.error.empty()) {
      EXPECT_TRUE(verified.ok()) << verified.error().text;
    } else {
      // ASSERT stops the row before error() is read from a status that passed.
      ASSERT_FALSE(verified.ok());
      EXPECT_EQ(verified.error().text, row.error);
    }
  }
}

// As these expectations show, numeric parts compare as numbers (3 < 10) and build metadata after
// "+" is ignored. A pre-release sorts below its release, with its numeric parts also compared as
// numbers. A version without three parts, or with a leading zero, gives no answer at all.
TEST(UpdaterVersions, CompareAsSemanticVersions) {
  EXPECT_EQ(compare_versions("0.7.3", "0.7.10"), -1);
  EXPECT_EQ(compare_versions("0.8.0", "0.7.3"), 1);
  EXPECT_EQ(compare_versions("0.7.3", "0.7.3+build.5"), 0);
  EXPECT_EQ(compare_versions("0.7.4-beta.2", "0.7.4"), -1);
  EXPECT_EQ(compare_versions("0.7.4-beta.10", "0.7.4-beta.2"), 1);
  EXPECT_EQ(compare_versions("0.7", "0.7.3"), std::nullopt);
  EXPECT_EQ(compare_versions("01.7.3", "0.7.3"), std::nullopt);
}

// The plugin's calls on the recording fake, waiting for each answer.
class UpdaterCalls : public ::testing::Test {
 protected:
  // The desktop is made on the first call only and then kept, so an update found by check is still
  // there for download. Later calls build a builder and config too but leave them unused.
  shell::Answer call(std::string command) {
    shell::AppBuilder builder;
    builder.plugins.push_back(std::make_unique<UpdaterPlugin>());
    shell::ShellConfig config;
    config.identity.version = "0.7.3";
    config.plugins["updater"] = {{"endpoints", {server.url("/latest.json")}}, {"pubkey", key.public_file()}};
    if (desktop == nullptr) desktop = std::make_unique<shell::headless::FakeDesktop>(std::move(builder), std::move(config));
    // When no answer came, this becomes an error answer, so the comparison fails with a readable
    // value.
    const auto answer = desktop->recording().wait_answer(desktop->invoke("plugin:updater|" + command));
    return answer ? answer->answer : shell::Answer::error("no answer");
  }

  void serve_manifest(const std::string& version, const std::string& signature) {
    nlohmann::json manifest = {{"version", version}, {"notes", "Faster loading"}, {"pub_date", "2026-12-01T00:00:00Z"}};
    // Besides this platform's entry, the manifest lists another platform, so the plugin has to
    // pick the entry named by updater_target().
    manifest["platforms"][updater_target()] = {{"url", server.url("/mirelon-update.bin")}, {"signature", signature}};
    manifest["platforms"]["windows-x86_64"] = {{"url", "https://example.invalid/x.exe"}, {"signature", "x"}};
    server.serve("/latest.json", {.body = manifest.dump()});
  }

  test::HttpServer server;
  Key key = Key::make(0x33);
  std::unique_ptr<shell::headless::FakeDesktop> desktop;
};

// The order matters. Download before any check fails, and the same version is no update (null).
// 0.7.10 counts as newer than 0.7.3 only because parts compare as numbers. The download then
// passes against the signature made for kRelease.
TEST_F(UpdaterCalls, CheckAnswersANewerReleaseForThisPlatformAndDownloadKeepsOnlyASignedOne) {
  server.serve("/mirelon-update.bin", {.body = std::string(kRelease.begin(), kRelease.end())});
  EXPECT_EQ(call("download"), shell::Answer::error("no update to download: check finds one first"));
  serve_manifest("0.7.3", key.sign(kRelease, false, "t"));
  EXPECT_EQ(call("check"), shell::Answer::json_text("null"));
  serve_manifest("0.7.10", key.sign(kRelease, false, "t"));
  EXPECT_EQ(call("check"), shell::Answer::json_text(R"({"body":"Faster loading","currentVersion":"0.7.3",)"
                                                    R"("date":"2026-12-01T00:00:00Z","version":"0.7.10"})"));
  EXPECT_EQ(call("download"), shell::Answer::json_text("null"));
  // Same manifest and signature, but the served bytes now start with 'R', so the signature over
  // kRelease no longer matches and the download is refused.
  std::vector<std::uint8_t> tampered = kRelease;
  tampered[0] = 'R';
  server.serve("/mirelon-update.bin", {.body = std::string(tampered.begin(), tampered.end())});
  EXPECT_EQ(call("download"), shell::Answer::error("the downloaded update was not kept: the signature does not match "
                                                   "the downloaded bytes"));
  EXPECT_EQ(call("install"), shell::Answer::error("installing updates is not supported on Linux: the new version "
                                                  "installs through the system's packages"));
  EXPECT_EQ(call("download_and_install").kind, shell::AnswerKind::Error);
  EXPECT_EQ(call("nothing"), shell::Answer::error("Command plugin:updater|nothing not found"));
}

// The extra "windows" block is accepted, the key is kept exactly as given, and an empty plugin map
// is an error.
TEST(UpdaterSettingsTest, ComeFromThePluginMap) {
  nlohmann::ordered_json plugins;
  plugins["updater"] = {{"endpoints", {"https://example.org/releases/production/latest.json"}}, {"pubkey", "a2V5"},
                        {"windows", {{"installMode", "passive"}}}};
  auto settings = updater_settings(plugins, "0.7.3");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->endpoint, "https://example.org/releases/production/latest.json");
  EXPECT_EQ(settings->public_key, "a2V5");
  EXPECT_EQ(settings->target, updater_target());
  EXPECT_FALSE(updater_settings(nlohmann::ordered_json::object(), "0.7.3").ok());
}

// Each serve replaces /latest.json and the fixture's desktop is reused, so the checks run in
// order. A newer version listed only for another platform is still no update; a manifest with no
// version, or text that is not JSON, is an error.
TEST_F(UpdaterCalls, AManifestWithoutThisPlatformOrAVersionIsNoUpdate) {
  nlohmann::json other = {{"version", "9.0.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}};
  server.serve("/latest.json", {.body = other.dump()});
  EXPECT_EQ(call("check"), shell::Answer::json_text("null"));
  server.serve("/latest.json", {.body = R"({"platforms":{}})"});
  EXPECT_EQ(call("check"), shell::Answer::error("the release manifest names no version"));
  server.serve("/latest.json", {.body = "not json"});
  EXPECT_EQ(call("check"), shell::Answer::error("the release manifest is not a JSON object"));
}

}  // namespace
}  // namespace mirelon::desktop
