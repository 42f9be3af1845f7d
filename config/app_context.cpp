/*
 * Builds the program's fixed AppContext from constants only: its name and version, the one window
 * `main`, the configured security policy, the development address, the installers' icons, the
 * updater's settings, the package record, the window icon, the command access and the embedded
 * front end. The three constants that must parse (the development URL, the updater key file, the
 * version) are checked in that order, and the first failure ends the build with its error.
 * ParsedUrl's parse and text read and print the development address.
 */
#include "config/app_context.h"

#include <openssl/evp.h>

#include <charconv>

#include "config/deployment_hosts.h"
#include "config/window_icon.h"

namespace mirelon::config {
namespace {

constexpr std::string_view kProductName = "Mirelon";
constexpr std::string_view kVersion = "0.7.3";
constexpr std::string_view kIdentifier = "app.mirelon.desktop";
constexpr std::string_view kDevelopmentUrl = "http://localhost:3000/login";
constexpr std::string_view kFrontEndFolder = "../../web/dist";
constexpr std::string_view kReleaseManifestPath = "/releases/production/latest.json";
// A minisign public key line decodes to the algorithm's tag "Ed", an 8-byte
// key id and a 32-byte Ed25519 key.
constexpr std::size_t kMinisignKeyBytes = 42;

// ASCII letters, digits, "-" and "." only, so parse refuses a user part ("@"), a bracketed IPv6
// literal or any non-ASCII host.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes after them: 5 bytes get room for 9, and the string is then cut to the 8
  // characters returned.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The updater's key as the updater reads it: the Base64 of the whole
// minisign public key file, once the file is seen to be one.
core::Result<std::string> updater_public_key(std::string_view file) {
  auto invalid = [] { return core::fail("the updater's public key is not a minisign key file"); };
  const std::size_t first_end = file.find('\n');
  if (first_end == std::string_view::npos || !file.ends_with('\n')) return invalid();
  // The second line without its final newline: for "c\nKEY\n" (size 6, first_end 1) this is
  // substr(2, 3), which is "KEY".
  const std::string_view key_line = file.substr(first_end + 1, file.size() - first_end - 2);
  // Exactly two lines are allowed, and the second must be 56 characters, the unpadded Base64 of 42
  // bytes.
  if (key_line.find('\n') != std::string_view::npos || key_line.size() != 56) return invalid();
  unsigned char key[kMinisignKeyBytes + 3];
  const int length = EVP_DecodeBlock(key, reinterpret_cast<const unsigned char*>(key_line.data()),
                                     static_cast<int>(key_line.size()));
  // The decoded key must be exactly 42 bytes and begin with the tag "Ed"; anything else is
  // refused.
  if (length != static_cast<int>(kMinisignKeyBytes) || key[0] != 'E' || key[1] != 'd')
    return invalid();
  // The Base64 covers the whole file, the first line included, not just the key line.
  return base64(file);
}

shell::WindowSettings main_window() {
  shell::WindowSettings w;
  // Must equal kMainWindowLabel: the capability grants shell commands only to the window of this
  // label, and application commands run only in it.
  w.label = "main";
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.width = 1280;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  w.create_at_start = false;
  w.title_hidden = true;
  w.title_bar_style = shell::TitleBarStyle::Overlay;
  return w;
}

// Ordered JSON keeps the members in the order they are set here: endpoints, pubkey, windows.
nlohmann::ordered_json updater_settings(std::string public_key) {
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = nlohmann::ordered_json::array(
      {"https://" + std::string(kProductDomain) + std::string(kReleaseManifestPath)});
  updater["pubkey"] = std::move(public_key);
  updater["windows"] = {{"installMode", "passive"}};
  return updater;
}

}  // namespace

core::Result<ParsedUrl> ParsedUrl::parse(std::string_view text) {
  auto invalid = [&] { return core::fail("invalid URL " + std::string(text)); };
  ParsedUrl url;
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return invalid();
  url.scheme = std::string(text.substr(0, scheme_end));
  if (url.scheme != "http" && url.scheme != "https") return invalid();
  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t path_start = rest.find('/');
  // With no "/" after the scheme, the whole rest is the authority and the path stays empty.
  std::string_view authority = rest.substr(0, path_start);
  url.path = path_start == std::string_view::npos ? "" : std::string(rest.substr(path_start));
  // The port follows the first ":"; from_chars into a 16-bit value fails above 65535 or on a sign,
  // and a leftover character fails the end check, so "h:", "h:70000" and "h:1:2" are all refused.
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size()) return invalid();
    url.port = value;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return invalid();
  for (char c : authority)
    if (!is_host_char(c)) return invalid();
  url.host = std::string(authority);
  return url;
}

std::string ParsedUrl::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out + path;
}

core::Result<AppContext> build_app_context(const AssetTable& assets) {
  AppConfiguration config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());

  config.security.content_security_policy = configured_policy_text();
  // The text and its parsed directives come from the same configured policy and are kept side by
  // side.
  config.security.policy = ContentSecurityPolicy::parse(config.security.content_security_policy);
  // Only a capability name here; its grants are resolved by build_access_authority below.
  config.security.capabilities = {"default"};

  core::Result<ParsedUrl> development_url = ParsedUrl::parse(kDevelopmentUrl);
  if (!development_url) return core::fail(std::move(development_url).error());
  config.build.development_url = std::move(*development_url);
  config.build.front_end_folder = std::string(kFrontEndFolder);
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};

  // A key file that is not a minisign key stops the build here, before any plugin settings are
  // made.
  core::Result<std::string> public_key = updater_public_key(kUpdaterPublicKeyFile);
  if (!public_key) return core::fail(std::move(public_key).error());
  config.plugins = nlohmann::ordered_json::object();
  config.plugins["updater"] = updater_settings(std::move(*public_key));

  core::Result<SemanticVersion> version = SemanticVersion::parse(kVersion);
  if (!version) return core::fail(std::move(version).error());
  PackageInformation package{std::string(kProductName), std::move(*version), "The Mirelon developers",
                             "Mirelon desktop", "mirelon-desktop"};

  // Fields in declaration order: no encoded app icon, the window icon from constant pixels, no
  // tray icon, and a provider that keeps the table by value.
  return AppContext{std::move(config),
                    std::move(package),
                    std::nullopt,
                    RgbaImageView{kWindowIconSide, kWindowIconSide, window_icon_pixels()},
                    std::nullopt,
                    build_access_authority(),
                    std::make_unique<const AssetProvider>(assets)};
}

}  // namespace mirelon::config
