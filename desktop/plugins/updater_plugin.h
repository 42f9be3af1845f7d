#pragma once
// The updater plugin. "check" reads the release manifest at the configured
// endpoint and answers the update for this platform ("linux-" and the
// machine's architecture) when the manifest names a version newer than the
// program's, else null; "download" fetches that release and keeps it only
// when its minisign signature holds under the configured key; "install"
// and "download_and_install" are refused: on Linux the system's packages
// install programs. The manifest's form: docs/updater.md.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "shell/api/desktop_app.h"

namespace mirelon::desktop {

struct UpdaterSettings {
  // The release manifest's URL.
  std::string endpoint;
  // The Base64 text of the minisign public key file.
  std::string public_key;
  // The program's version.
  std::string current_version;
  // This platform's key in the manifest, "linux-x86_64" on a PC.
  std::string target;
};

// "linux-" and this build's architecture.
std::string updater_target();

// The settings of the plugin map's "updater" entry ({"endpoints": [url],
// "pubkey": text}), with the program's version.
core::Result<UpdaterSettings> updater_settings(const nlohmann::ordered_json& plugins, std::string current_version);

// -1, 0 or 1 as `a` is older than, as new as or newer than `b`, semantic
// versions compared as such ("0.7.3" older than "0.7.10"; a pre-release
// older than its release); none when either does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Reads its settings from the shell's configuration (the plugin map's
// "updater" and the program's version) on each call.
class UpdaterPlugin final : public shell::ShellPlugin {
 public:
  std::string_view name() const override { return "updater"; }
  bool invoke(std::string_view command, shell::InvokeRequest& request, shell::DesktopApp& app) override;

  struct Release {
    std::string version;
    std::string url;
    std::string signature;
  };
  // Shared with the blocking work of the calls.
  struct State {
    std::mutex mutex;
    std::optional<Release> found;
    // The last download whose signature held.
    std::vector<std::uint8_t> downloaded;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace mirelon::desktop
