// The context the shell is built from.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>

#include "config/app_context.h"
#include "config/assets/embedded_web.h"
#include "config/deployment_hosts.h"

namespace mirelon::config {
namespace {

const AppContext& context() {
  // Built once from the embedded web assets; a failed build throws with its error text, so every
  // test that reads the context fails with that message.
  static const AppContext built = [] {
    core::Result<AppContext> c = build_app_context(embedded_web());
    if (!c) throw std::runtime_error(c.error().text);
    return std::move(*c);
  }();
  return built;
}

TEST(AppContext, IdentityAndPackage) {
  const AppContext& c = context();
  EXPECT_EQ(c.config.product_name, "Mirelon");
  EXPECT_EQ(c.config.version, "0.7.3");
  EXPECT_EQ(c.config.identifier, "app.mirelon.desktop");
  EXPECT_EQ(c.package.name, "Mirelon");
  EXPECT_EQ(c.package.version.text(), "0.7.3");
  // The version parses into 0, 7 and 3, with the two trailing fields empty.
  EXPECT_EQ(c.package.version, (SemanticVersion{0, 7, 3, {}, {}}));
  EXPECT_FALSE(c.package.authors.empty());
  EXPECT_EQ(c.package.description, "Mirelon desktop");
  EXPECT_EQ(c.package.package_name, "mirelon-desktop");
}

TEST(AppContext, OneWindowMainThatTheSetupCreates) {
  const AppContext& c = context();
  ASSERT_EQ(c.config.windows.size(), 1u);
  const shell::WindowSettings& w = c.config.windows.front();
  // Only what the configuration sets differs from the shell's defaults.
  shell::WindowSettings expected;
  expected.label = "main";
  expected.page = "index.html";
  expected.title = "Mirelon";
  expected.width = 1280;
  expected.height = 800;
  expected.min_width = 900;
  expected.min_height = 600;
  expected.create_at_start = false;
  expected.title_hidden = true;
  expected.title_bar_style = shell::TitleBarStyle::Overlay;
  EXPECT_EQ(w, expected);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
  EXPECT_FALSE(w.max_width || w.max_height || w.position || w.fullscreen || w.maximized);
}

TEST(AppContext, SecurityAndBuildSettings) {
  const AppContext& c = context();
  EXPECT_EQ(c.config.security.content_security_policy, configured_policy_text());
  EXPECT_EQ(c.config.security.policy.text(), configured_policy_text());
  EXPECT_FALSE(c.config.security.development_policy.has_value());
  EXPECT_EQ(c.config.security.capabilities, std::vector<std::string>{"default"});
  EXPECT_FALSE(c.config.security.local_file_access);
  EXPECT_TRUE(c.config.security.policy_rewrite_disabled.empty());
  EXPECT_EQ(c.config.build.development_url.text(), "http://localhost:3000/login");
  // The development URL's port is parsed out as the number 3000, not kept only as text.
  EXPECT_EQ(c.config.build.development_url.port, 3000);
  EXPECT_EQ(c.config.bundle_icons.size(), 5u);
}

TEST(AppContext, TheUpdaterIsTheOnlyPluginWithSettings) {
  const nlohmann::ordered_json& plugins = context().config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const nlohmann::ordered_json& updater = plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  // ordered_json keeps keys in the order they were read, so this fixes their order as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint, "https://" + std::string(kProductDomain) + "/releases/production/latest.json");
  EXPECT_EQ(updater["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));
}

std::string decode_base64(const std::string& text) {
  // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included, and returns that
  // count or a negative number on bad input; the trailing '=' count is subtracted, so a
  // 4-character text ending in one '=' gives 3 - 1 = 2 bytes.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

TEST(AppContext, TheUpdaterKeyIsAMinisignPublicKeyFile) {
  const std::string pubkey = context().config.plugins["updater"]["pubkey"];
  // 152 characters decode to 152 / 4 × 3 = 114 bytes, the size asserted below, so the text carries
  // no padding.
  ASSERT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find('\n'), std::string::npos);
  const std::string file = decode_base64(pubkey);
  ASSERT_EQ(file.size(), 114u);
  std::smatch m;
  // The decoded text must be a comment line ending in a 16-digit hex id, then a line holding a
  // second base64 text with the key.
  ASSERT_TRUE(std::regex_match(
      file, m, std::regex("untrusted comment: minisign public key: ([0-9A-F]{16})\n([A-Za-z0-9+/=]+)\n")));
  const std::string key = decode_base64(m[2]);
  // 42 bytes: 2 leading bytes, the 8-byte id at offsets 2 to 9, then 32 more.
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The key id is stored little-endian; the comment writes it as a number.
  std::string id;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Walks offsets 9 down to 2, writing each byte as two upper-case hex digits, so a byte 0x1A at
  // offset 9 starts the id with "1A".
  for (int i = 9; i >= 2; --i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  EXPECT_EQ(id, m[1]);
}

TEST(AppContext, IconsAndTheRestOfTheContext) {
  const AppContext& c = context();
  EXPECT_FALSE(c.app_icon.has_value());
  EXPECT_FALSE(c.tray_icon.has_value());
  EXPECT_EQ(c.default_window_icon.width, 16u);
  EXPECT_EQ(c.default_window_icon.height, 16u);
  // 16 × 16 pixels × 4 bytes each = 1024.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);
  ASSERT_NE(c.assets, nullptr);
  EXPECT_NE(c.assets->find("/index.html"), nullptr);
  // The context's own access authority resolves the same 117 commands as the access test's rows.
  EXPECT_EQ(c.access.allowed().size(), 117u);
}

TEST(ParsedUrl, HoldsHttpUrlsAndRefusesTheRest) {
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"http://localhost:3000/login", true}, {"https://example.invalid", true},
      {"https://example.invalid:65535/", true}, {"ftp://example.invalid/", false},
      {"http://", false}, {"http://host:99999/", false}, {"http://host:/", false},
      {"http://ho st/", false}, {"http://user@host/", false}, {"localhost:3000", false},
  };
  // Accepted URLs must print back exactly as given; the rejected cases show that only http and
  // https pass, and that a port above 65535 or empty, a user part or a space fails.
  for (const auto& c : cases) {
    const core::Result<ParsedUrl> url = ParsedUrl::parse(c.text);
    EXPECT_EQ(url.ok(), c.ok) << c.text;
    if (url.ok()) {
      EXPECT_EQ(url->text(), c.text);
    }
  }
}

}  // namespace
}  // namespace mirelon::config
