// Command access: the catalogues, the window `main`'s resolved grants, and
// the check every invocation passes.

#include <gtest/gtest.h>

#include <algorithm>

#include "config/access/access_authority.h"

namespace mirelon::config {
namespace {

// The page the grant tests call from; the cases below show the bare origin, or the origin with a
// query and fragment, also pass, while an added port, user or host suffix is refused.
constexpr std::string_view kLocalPage = "mirelon://localhost/index.html";

// Built on first call and kept for the whole test binary, so every test reads one shared
// authority; C++ runs the static's initialisation once, even across threads.
const AccessAuthority& authority() {
  static const AccessAuthority built = build_access_authority();
  return built;
}

// One module's commands that share a grant count; the module and each command combine through
// key() into the name the authority stores.
struct Row {
  std::string_view module;
  std::vector<std::string_view> commands;
  // How many grants each command of the row must resolve to: 2 where two grants name the same
  // command, 0 in the refused rows.
  std::size_t grants;  // each command's
};

// The window `main`'s grants, written out module by module.
const std::vector<Row> kGrantedRows = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "shell_version", "version"}, 1},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, 2},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, 1},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
              "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
              "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
              "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}, 1},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                      "get_active", "get_pending", "is_permission_granted", "list_channels",
                      "notify", "permission_state", "register_action_types", "register_listener",
                      "remove_active", "request_permission", "show"}, 1},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}, 1},
    {"process", {"exit", "restart"}, 1},
    {"resources", {"close"}, 1},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}, 1},
    {"updater", {"check", "download", "download_and_install", "install"}, 1},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                 "webview_size"}, 1},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                "is_resizable", "is_visible", "monitor_from_point", "outer_position",
                "outer_size", "primary_monitor", "scale_factor", "theme", "title"}, 2},
    {"window", {"close", "maximize", "minimize", "set_focus", "set_fullscreen", "show",
                "start_dragging"}, 1},
};

// Commands the catalogues hold that the window `main` may not call.
const std::vector<Row> kRefusedRows = {
    {"app", {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
             "remove_data_store", "set_app_theme", "set_dock_visibility"}, 0},
    {"global-shortcut", {"is_registered", "register", "register_all", "unregister",
                         "unregister_all"}, 0},
    {"window", {"center", "create", "destroy", "hide", "request_user_attention",
                "set_always_on_bottom", "set_always_on_top", "set_background_color",
                "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
                "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
                "set_decorations", "set_effects", "set_enabled", "set_focusable", "set_icon",
                "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
                "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
                "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
                "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
                "set_title_bar_style", "set_visible_on_all_workspaces", "start_resize_dragging",
                "toggle_maximize", "unmaximize", "unminimize"}, 0},
    {"webview", {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                 "reparent", "set_webview_auto_resize", "set_webview_background_color",
                 "set_webview_focus", "set_webview_position", "set_webview_size",
                 "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}, 0},
};

// Forms the stored command name, e.g. ("path", "join") gives "plugin:path|join".
std::string key(std::string_view module, std::string_view command) {
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

TEST(AccessTable, TheResolvedGrantsAreTheWrittenOutRows) {
  std::map<std::string, std::size_t> expected;
  for (const Row& row : kGrantedRows)
    for (std::string_view command : row.commands) expected[key(row.module, command)] = row.grants;
  // The rows add up to 7+4+5+22+16+8+2+1+11+4+4+26+7 = 117 distinct commands; a name repeated
  // across rows would shrink this count.
  ASSERT_EQ(expected.size(), 117u);

  std::map<std::string, std::size_t> built;
  std::size_t grants = 0;
  // Each entry maps a command name to its grants; every grant must come from the local origin,
  // name only the window pattern "main" and no webview pattern.
  for (const auto& [command, list] : authority().allowed()) {
    built[command] = list.size();
    grants += list.size();
    for (const CommandGrant& grant : list) {
      EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grant.origin));
      ASSERT_EQ(grant.window_patterns.size(), 1u);
      EXPECT_EQ(grant.window_patterns[0].text(), "main");
      EXPECT_TRUE(grant.webview_patterns.empty());
    }
  }
  // Comparing whole maps catches a missing command, an extra one, and a wrong grant count for any
  // command.
  EXPECT_EQ(built, expected);
  // 117 commands, plus one extra grant each for the 4 event commands and the 26 window commands
  // counted twice: 117 + 4 + 26 = 147.
  EXPECT_EQ(grants, 147u);
  EXPECT_TRUE(authority().denied().empty());
  // The map is ordered by bytes, so its last key is the greatest name: within the window module
  // "title" sorts after "theme" because 'i' follows 'h'.
  EXPECT_EQ(authority().allowed().rbegin()->first, "plugin:window|title");
}

// The manifest map iterates in byte order, so "core" precedes "core:app" as its prefix, and
// "global-shortcut" follows every "core:" entry.
TEST(Catalogues, FourteenManifestsInByteOrder) {
  const ManifestMap& m = authority().manifest_map();
  std::vector<std::string> prefixes;
  for (const auto& [prefix, manifest] : m) prefixes.push_back(prefix);
  EXPECT_EQ(prefixes, (std::vector<std::string>{
                          "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                          "core:resources", "core:tray", "core:webview", "core:window",
                          "global-shortcut", "notification", "process", "updater"}));
  // The core manifest grants nothing itself; its default set only lists the other core manifests'
  // default sets, in the order stored, not sorted.
  EXPECT_TRUE(m.at("core").permissions.empty());
  EXPECT_EQ(m.at("core").default_set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default",
                                      "core:window:default", "core:webview:default",
                                      "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default",
                                      "core:tray:default"}));
}

TEST(Catalogues, EveryCommandHasOneAllowAndOneDenyPermission) {
  // Command counts per manifest; each command yields one allow and one deny permission, so all
  // manifests together hold 2 × 186 = 372.
  const std::map<std::string, std::size_t> commands = {
      {"core:app", 14},  {"core:event", 4}, {"core:image", 5},       {"core:menu", 22},
      {"core:path", 8},  {"core:resources", 1}, {"core:tray", 11},   {"core:webview", 18},
      {"core:window", 76}, {"global-shortcut", 5}, {"notification", 16}, {"process", 2},
      {"updater", 4}};
  std::size_t total = 0;
  for (const auto& [prefix, manifest] : authority().manifest_map()) {
    SCOPED_TRACE(prefix);
    total += manifest.permissions.size();
    // The core manifest has no permissions of its own, so it adds 0 to the total and skips the
    // per-command checks.
    if (prefix == "core") continue;
    EXPECT_EQ(manifest.permissions.size(), 2 * commands.at(prefix));
    bool seen_deny = false;
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.permission_id);
      // Ids are split by their prefix; seen_deny turns true at the first deny id and stays true,
      // so an allow id after it makes allow equal seen_deny and fails.
      const bool allow = id.starts_with("allow-");
      seen_deny = seen_deny || !allow;
      EXPECT_TRUE(allow != seen_deny) << id << ": every allow comes before every deny";
      // An allow permission must name exactly one allowed command and no denied one; a deny
      // permission the reverse.
      const std::vector<std::string>& named = allow ? permission.commands_allowed : permission.commands_denied;
      const std::vector<std::string>& other = allow ? permission.commands_denied : permission.commands_allowed;
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      EXPECT_EQ(id, allow ? allow_permission_id(named[0]) : deny_permission_id(named[0]));
      // The stored command name holds no hyphen, even where its permission id does, as
      // "allow-emit-to" shows.
      EXPECT_EQ(named[0].find('-'), std::string::npos);
    }
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->set_id, "default");
    EXPECT_EQ(manifest.default_set->set_description, "");
    // Every default member must be an allow id present in the same manifest, so a default set
    // cannot enable a deny or an unknown id.
    for (const std::string& member : manifest.default_set->members) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << member;
    }
  }
  EXPECT_EQ(total, 372u);
}

TEST(Catalogues, ByteOrderAndStoredOrder) {
  const ManifestMap& m = authority().manifest_map();
  // Compares the iteration positions of two ids within one manifest's permissions; each pair below
  // is ordered by bytes, e.g. "allow-set-max-size" precedes "allow-set-maximizable" since '-'
  // sorts below 'i', and a shorter prefix such as "allow-emit" precedes "allow-emit-to".
  auto before = [&](std::string_view prefix, std::string_view a, std::string_view b) {
    const auto& p = m.at(std::string(prefix)).permissions;
    return std::distance(p.begin(), p.find(std::string(a))) <
           std::distance(p.begin(), p.find(std::string(b)));
  };
  EXPECT_TRUE(before("core:event", "allow-emit", "allow-emit-to"));
  EXPECT_TRUE(before("core:menu", "allow-remove", "allow-remove-at"));
  EXPECT_TRUE(before("core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"));
  EXPECT_TRUE(before("core:window", "allow-inner-size", "allow-internal-toggle-maximize"));
  EXPECT_TRUE(before("core:window", "allow-set-focus", "allow-set-focusable"));
  EXPECT_TRUE(before("core:window", "allow-set-max-size", "allow-set-maximizable"));
  EXPECT_TRUE(before("core:window", "allow-set-size", "allow-set-size-constraints"));
  EXPECT_TRUE(before("core:window", "allow-set-title", "allow-set-title-bar-style"));
  EXPECT_TRUE(before("core:window", "allow-theme", "allow-title"));
  EXPECT_TRUE(before("core:app", "allow-set-dock-visibility", "allow-shell-version"));
  EXPECT_TRUE(before("core:app", "allow-shell-version", "allow-version"));

  // Default-set members keep the order they were stored in, not byte order:
  // "allow-get-all-windows" precedes "allow-scale-factor", and the updater lists
  // "allow-download-and-install" last.
  const auto& window = m.at("core:window").default_set->members;
  ASSERT_EQ(window.size(), 26u);
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window[1], "allow-scale-factor");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(m.at("core:app").default_set->members[2], "allow-shell-version");
  EXPECT_EQ(m.at("updater").default_set->members,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
  // The global-shortcut manifest has a default set, as the previous test asserts, but it lists
  // nothing, so none of its commands is granted by default.
  EXPECT_TRUE(m.at("global-shortcut").default_set->members.empty());
  // The same ids live in several manifests, each its own entry.
  for (std::string_view prefix : {"core:image", "core:menu", "core:tray"})
    EXPECT_TRUE(m.at(std::string(prefix)).permissions.contains("allow-new"));
}

// Tail of every refusal text, which reads "Command " + name + this.
const std::string kRefused = " not allowed by ACL";

// The same label fills Invoker's first two fields; returns "allowed" or the refusal text, so a
// failure prints what was said.
std::string check(std::string_view command, std::string_view window, std::string_view page) {
  const core::Status s = check_invocation(authority(), command, Invoker{window, window, page});
  return s.ok() ? "allowed" : s.error().text;
}

TEST(CheckInvocation, EveryGrantedCommandFromMainAndNoRefusedOne) {
  for (const Row& row : kGrantedRows)
    for (std::string_view command : row.commands)
      EXPECT_EQ(check(key(row.module, command), "main", kLocalPage), "allowed");
  // Refused commands are counted, so the test fails if a refused row gains or loses entries: 7
  // app, 5 global-shortcut, 43 window and 14 webview.
  std::size_t refused = 0;
  for (const Row& row : kRefusedRows) {
    for (std::string_view command : row.commands) {
      const std::string name = key(row.module, command);
      EXPECT_EQ(check(name, "main", kLocalPage), "Command " + name + kRefused);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 7u + 5u + 43u + 14u);
}

TEST(CheckInvocation, TheCallersWindowAndPageDecide) {
  // Names without the "plugin:" prefix, even unknown ones such as "no_such_command", pass, but
  // only from "main" on the local page; plugin names must be granted, and labels compare exactly,
  // so "Main" and "mainx" are refused.
  const struct {
    std::string_view command;
    std::string_view window;
    std::string_view page;
    bool allowed;
  } cases[] = {
      {"plugin:path|join", "main", kLocalPage, true},
      {"plugin:path|join", "other", kLocalPage, false},
      {"plugin:path|join", "main", "https://example.invalid/", false},
      {"plugin:path|join", "main", "mirelon://localhost", true},
      {"plugin:path|join", "main", "mirelon://localhost?x#y", true},
      {"plugin:path|join", "main", "mirelon://localhost.example.invalid/", false},
      {"plugin:path|join", "main", "mirelon://localhost:8080/", false},
      {"plugin:path|join", "main", "mirelon://user@localhost/", false},
      {"plugin:path|join", "main", "http://localhost/", false},
      {"plugin:path|join", "main", "", false},
      {"plugin:path|join", "Main", kLocalPage, false},
      {"plugin:event|emit", "main", kLocalPage, true},
      {"plugin:window|is_maximized", "main", kLocalPage, true},
      {"plugin:window|is_maximized", "mainx", kLocalPage, false},
      {"plugin:path|no_such_command", "main", kLocalPage, false},
      {"plugin:nowhere|join", "main", kLocalPage, false},
      {"plugin:path", "main", kLocalPage, false},
      // The application's commands: its own pages in its own window only.
      {"native_play", "main", kLocalPage, true},
      {"desktop_login", "main", kLocalPage, true},
      {"native_play", "other", kLocalPage, false},
      {"native_play", "main", "https://example.invalid/", false},
      {"native_play", "main", "mirelon://localhost.example.invalid/", false},
      {"no_such_command", "main", kLocalPage, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " from " << c.window << " at " << c.page);
    EXPECT_EQ(check(c.command, c.window, c.page),
              c.allowed ? "allowed" : "Command " + std::string(c.command) + kRefused);
  }
}

TEST(CheckInvocation, ARefusalQuotesOnlyTheStartOfAHugeName) {
  // A name of 12 + 1,048,576 bytes; the refusal quotes its first 200 bytes and then U+2026, so
  // only 188 of the x's appear.
  const std::string name = "plugin:path|" + std::string(1 << 20, 'x');
  EXPECT_EQ(check(name, "main", kLocalPage), "Command " + name.substr(0, 200) + "\u2026" + kRefused);
}

TEST(CheckInvocation, DoubledGrantsAnswerAsOne) {
  const Invoker main{"main", "main", kLocalPage};
  // is_maximized matches two grants, yet check() still answers a plain "allowed" for it; a label
  // "x" matches none of its grants.
  EXPECT_EQ(authority().match_grants("plugin:window|is_maximized", main).size(), 2u);
  EXPECT_EQ(authority().match_grants("plugin:window|close", main).size(), 1u);
  EXPECT_TRUE(authority().match_grants("plugin:window|is_maximized", {"x", "x", kLocalPage}).empty());
}

TEST(LabelPattern, GlobsOverLabels) {
  const struct {
    std::string_view pattern, subject;
    bool matches;
  } cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "", false},
      {"*", "", true},          {"*", "anything", true},  {"m*", "main", true},
      {"*n", "main", true},     {"m*n", "mn", true},      {"m*n", "main", true},
      {"m*n", "mains", false},  {"a*b*c", "aXbYc", true}, {"a*b*c", "acb", false},
      {"m?in", "main", true},   {"m?in", "min", false},   {"*ab*ab", "abab", true},
  };
  // '*' matches any run of characters, empty included, '?' exactly one, and the pattern must cover
  // the whole label; "*ab*ab" against "abab" needs both stars to match nothing.
  for (const auto& c : cases)
    EXPECT_EQ(LabelPattern(std::string(c.pattern)).matches(c.subject), c.matches)
        << c.pattern << " ~ " << c.subject;
}

}  // namespace
}  // namespace mirelon::config
