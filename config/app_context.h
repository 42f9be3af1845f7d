#pragma once
// Everything the desktop shell needs from the program that is fixed when the
// program is built: the configuration record, the package information, the
// window icon, the command access of the window `main` and the embedded
// front end. Built once by build_app_context, from constants only (nothing
// is read from disk), then handed to the shell, which reads it from any
// thread without a lock: nothing changes it afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/access/access_authority.h"
#include "config/assets/asset_provider.h"
#include "config/assets/asset_table.h"
#include "config/policy/content_security_policy.h"
#include "config/semantic_version.h"
#include "shell/api/window_settings.h"

namespace mirelon::config {

// A URL held parsed: "scheme://host[:port]path".
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;

  // Any thread. Fails with "invalid URL {}" unless the text is an http or
  // https URL of that form: a host of ASCII letters, digits, "-" and ".",
  // a decimal port up to 65535, a path that is empty or starts with "/".
  static core::Result<ParsedUrl> parse(std::string_view text);
  std::string text() const;

  friend bool operator==(const ParsedUrl&, const ParsedUrl&) = default;
};

enum class PagePattern { Plain };

struct SecuritySettings {
  // The configured policy; each page's response adds to it.
  std::string content_security_policy;
  ContentSecurityPolicy policy;  // the same, as directives
  std::optional<std::string> development_policy;
  // Capabilities granted to the windows, by name; the access rules carry
  // them resolved.
  std::vector<std::string> capabilities;
  // Further response headers of the asset protocol: none.
  std::vector<std::pair<std::string, std::string>> response_headers;
  // Directives whose per-page additions are turned off: none.
  std::vector<std::string> policy_rewrite_disabled;
  // Pages get no access to local files through the shell.
  bool local_file_access = false;
  std::vector<std::string> local_file_paths;
  bool freeze_prototype = false;
  PagePattern page_pattern = PagePattern::Plain;
};

struct BuildSettings {
  // Held, never loaded: the window always shows the embedded front end.
  ParsedUrl development_url;
  // The folder the front end was embedded from, relative to the program's
  // own source folder as the build names it.
  std::string front_end_folder;
};

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; also names the data folder
  std::vector<shell::WindowSettings> windows;
  SecuritySettings security;
  BuildSettings build;
  // The installers' icon files, data only.
  std::vector<std::string> bundle_icons;
  // Per plugin, its settings as JSON, members in the order they were made.
  nlohmann::ordered_json plugins;
};

struct PackageInformation {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Straight RGBA pixels, row after row from the top, in constant data.
struct RgbaImageView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  AppConfiguration config;
  PackageInformation package;
  std::optional<std::vector<std::uint8_t>> app_icon;  // encoded image: none
  RgbaImageView default_window_icon;
  std::optional<RgbaImageView> tray_icon;  // none
  AccessAuthority access;
  std::unique_ptr<const AssetProvider> assets;
};

// The context thread. Builds the whole context around the embedded front
// end `assets` (normally embedded_web()). Fails only if a constant of the
// build does not parse (the development address, the version, the updater
// key), which a test rules out; start-up then ends the program.
core::Result<AppContext> build_app_context(const AssetTable& assets);

}  // namespace mirelon::config
