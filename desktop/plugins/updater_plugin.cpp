/*
 * Carries out the updater's "check" and "download" commands on a blocking task, with the install
 * commands refused. `check` fetches the manifest, compares its version with the program's and
 * records the release for this platform in the shared `State`. `download` fetches that recorded
 * release and keeps its bytes only when `verify_minisign` accepts them under the configured key.
 * So `download` needs an earlier `check` that found a release, and a later check that finds none
 * clears it. Settings are read from the app's configuration on every call.
 */
#include "desktop/plugins/updater_plugin.h"

#include <utility>

#include "core/base/cancel_token.h"
#include "config/semantic_version.h"
#include "core/fetch/http_client.h"
#include "desktop/plugins/minisign.h"
#include "shell/api/body.h"

namespace mirelon::desktop {
namespace {

// 1 MiB for the manifest; 635 sets 1 GiB for a release.
constexpr std::size_t kManifestLimitBytes = 1 << 20;
constexpr std::size_t kReleaseLimitBytes = std::size_t{1} << 30;

// Records the answer's status and appends body pieces. Once the total would pass `limit_`, it
// marks `too_large` and returns false instead of appending.
class Collector final : public core::AnswerHandler {
 public:
  explicit Collector(std::size_t limit) : limit_(limit) {}
  bool on_answer(const core::AnswerHead& head) override {
    status = head.status;
    return true;
  }
  bool on_body(std::span<const std::uint8_t> piece) override {
    if (body.size() + piece.size() > limit_) {
      too_large = true;
      return false;
    }
    body.insert(body.end(), piece.begin(), piece.end());
    return true;
  }
  int status = 0;
  bool too_large = false;
  std::vector<std::uint8_t> body;

 private:
  std::size_t limit_;
};

core::Result<std::vector<std::uint8_t>> fetch(const std::string& url, std::size_t limit) {
  auto client = core::build_http_client();
  if (!client.ok()) return core::fail(std::move(client).error());
  Collector collector(limit);
  // A token that is never cancelled, so only the transfer itself ends the fetch.
  core::CancelToken never;
  const core::TransferOutcome outcome = client->get(url, {}, collector, never);
  // Checked before the outcome, so a body stopped for its size is reported as too large rather
  // than as a failed transfer.
  if (collector.too_large) return core::fail("the answer from " + url + " is larger than expected");
  if (outcome.kind != core::TransferOutcome::Kind::Complete) {
    return core::fail("could not fetch " + url + ": " + (outcome.error.empty() ? "the transfer stopped" : outcome.error));
  }
  // Only 2xx statuses count as success.
  if (collector.status < 200 || collector.status > 299) {
    return core::fail(url + " answered with status " + std::to_string(collector.status));
  }
  return std::move(collector.body);
}

using Answer = core::Result<nlohmann::json>;

Answer check(const UpdaterSettings& settings, UpdaterPlugin::State& state) {
  auto manifest_bytes = fetch(settings.endpoint, kManifestLimitBytes);
  if (!manifest_bytes.ok()) return core::fail(std::move(manifest_bytes).error());
  auto manifest = shell::parse_json_text(
      std::string_view(reinterpret_cast<const char*>(manifest_bytes->data()), manifest_bytes->size()));
  if (!manifest.ok() || !manifest->is_object()) return core::fail("the release manifest is not a JSON object");
  const nlohmann::json& m = manifest.value();
  const auto version = m.find("version");
  if (version == m.end() || !version->is_string()) return core::fail("the release manifest names no version");
  // Fails when either version does not parse, the program's own included.
  const std::optional<int> order = compare_versions(version->get<std::string>(), settings.current_version);
  if (!order) return core::fail("the release manifest's version is not a semantic version");
  const auto platforms = m.find("platforms");
  const nlohmann::json* platform = nullptr;
  // `settings.target` is this build's key, e.g. "linux-x86_64". A missing or malformed `platforms`
  // leaves `platform` null.
  if (platforms != m.end() && platforms->is_object() && platforms->contains(settings.target)) {
    platform = &platforms->at(settings.target);
  }
  // The lock is held while `found` is set or cleared, so `download` sees either the last check's
  // release or none.
  std::lock_guard lock(state.mutex);
  // An equal or older version, or no usable url and signature for this platform, answers null and
  // forgets any earlier release.
  if (*order <= 0 || platform == nullptr || !platform->is_object() || !platform->contains("url") ||
      !platform->contains("signature") || !platform->at("url").is_string() || !platform->at("signature").is_string()) {
    state.found.reset();
    return nlohmann::json(nullptr);
  }
  state.found = UpdaterPlugin::Release{version->get<std::string>(), platform->at("url").get<std::string>(),
                                       platform->at("signature").get<std::string>()};
  nlohmann::json answer = {{"version", version->get<std::string>()}, {"currentVersion", settings.current_version}};
  // `pub_date` and `notes` are copied with whatever JSON type they have, else null.
  answer["date"] = m.contains("pub_date") ? m.at("pub_date") : nlohmann::json(nullptr);
  answer["body"] = m.contains("notes") ? m.at("notes") : nlohmann::json(nullptr);
  return answer;
}

Answer download(const UpdaterSettings& settings, UpdaterPlugin::State& state) {
  std::optional<UpdaterPlugin::Release> release;
  {
    // The release is copied out so the lock is not held during the long fetch.
    std::lock_guard lock(state.mutex);
    release = state.found;
  }
  if (!release) return core::fail("no update to download: check finds one first");
  auto bytes = fetch(release->url, kReleaseLimitBytes);
  if (!bytes.ok()) return core::fail(std::move(bytes).error());
  // The signature comes from the manifest and the key from the settings. On failure `downloaded`
  // keeps its earlier bytes.
  core::Status trusted = verify_minisign(settings.public_key, release->signature, bytes.value());
  if (!trusted.ok()) return core::fail("the downloaded update was not kept: " + trusted.error().text);
  std::lock_guard lock(state.mutex);
  state.downloaded = std::move(bytes).value();
  return nlohmann::json(nullptr);
}

}  // namespace

// Chosen at compile time from the target architecture.
std::string updater_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

core::Result<UpdaterSettings> updater_settings(const nlohmann::ordered_json& plugins, std::string current_version) {
  const auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return core::fail("no updater settings");
  const auto endpoints = updater->find("endpoints");
  const auto key = updater->find("pubkey");
  // Only the first endpoint is used, and it must be a string.
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty() || !endpoints->at(0).is_string() ||
      key == updater->end() || !key->is_string()) {
    return core::fail("the updater settings need an endpoint and a public key");
  }
  return UpdaterSettings{endpoints->at(0).get<std::string>(), key->get<std::string>(), std::move(current_version),
                         updater_target()};
}

// One leading 'v' is dropped from each side, e.g. "v0.7.3" against "0.7.10" gives -1.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  // Release manifests often name a version "v1.2.3".
  auto parse = [](std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    return config::SemanticVersion::parse(text);
  };
  const auto x = parse(a);
  const auto y = parse(b);
  if (!x.ok() || !y.ok()) return std::nullopt;
  const std::strong_ordering order = config::compare_precedence(x.value(), y.value());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool UpdaterPlugin::invoke(std::string_view command, shell::InvokeRequest& request, shell::DesktopApp& app) {
  // Refused before the settings are read, so these fail the same way with or without updater
  // settings.
  if (command == "install" || command == "download_and_install") {
    request.reply.answer_error(
        "installing updates is not supported on Linux: the new version installs through the system's packages");
    return true;
  }
  // Picks the work for "check" or "download"; any other command is left to other plugins.
  Answer (*work)(const UpdaterSettings&, State&) = nullptr;
  if (command == "check") work = &check;
  if (command == "download") work = &download;
  if (work == nullptr) return false;
  core::Result<UpdaterSettings> settings = updater_settings(app.config().plugins, app.config().identity.version);
  if (!settings.ok()) {
    request.reply.answer_error(std::move(settings).error().text);
    return true;
  }
  // The work runs as a blocking task holding its own settings copy and the shared state. The reply
  // is moved into the completion, which answers once the task ends.
  request.runtime->spawn_blocking(
      [work, settings = std::move(settings).value(), state = state_] { return work(settings, *state); },
      [reply = std::move(request.reply)](shell::JoinOutcome<Answer> outcome) mutable {
        // A failure of the task itself is told apart from a failed check or download.
        if (!outcome.ok()) return reply.answer_error("updater task failed: " + outcome.error().text);
        Answer& answer = outcome.value();
        if (!answer.ok()) return reply.answer_error(std::move(answer).error().text);
        reply.answer_json(answer.value());
      });
  return true;
}

}  // namespace mirelon::desktop
