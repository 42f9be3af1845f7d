// The capability `default` of the window `main` and its resolution against
// the catalogues.

#include <string_view>

#include "config/access/access_authority.h"

namespace mirelon::config {
namespace {

// What the window `main` is granted: a reference to a manifest's default set
// ("prefix:default") or to one permission ("prefix:permission-id"). The
// event and window modules' default sets are reached twice, through "core"
// and by name; each reach is one grant.
constexpr std::string_view kMainCapability[] = {
    "core:default",
    "core:event:default",
    "core:window:default",
    "core:window:allow-close",
    "core:window:allow-maximize",
    "core:window:allow-minimize",
    "core:window:allow-set-focus",
    "core:window:allow-set-fullscreen",
    "core:window:allow-show",
    "core:window:allow-start-dragging",
    "notification:default",
    "process:default",
    "updater:default",
};

// The module name in command keys: the manifest's prefix without "core:".
std::string_view module_of(std::string_view prefix) {
  return prefix.starts_with("core:") ? prefix.substr(5) : prefix;
}

CommandGrant main_window_grant() {
  return CommandGrant{LocalOrigin{}, {LabelPattern(std::string(kMainWindowLabel))}, {}};
}

class Resolver {
 public:
  explicit Resolver(const ManifestMap& manifests) : manifests_(manifests) {}

  // `reference` is "prefix:default" or "prefix:permission-id".
  void grant(std::string_view reference) {
    const std::size_t colon = reference.rfind(':');
    const std::string prefix(reference.substr(0, colon));
    const std::string_view name = reference.substr(colon + 1);
    const auto manifest = manifests_.find(prefix);
    if (manifest == manifests_.end()) return;
    if (name == "default") {
      if (!manifest->second.default_set) return;
      for (const std::string& member : manifest->second.default_set->members) {
        // A member names a permission of its own manifest, or another
        // manifest's set by its prefix.
        if (member.find(':') != std::string::npos) {
          grant(member);
        } else {
          grant_permission(prefix, manifest->second, member);
        }
      }
    } else {
      grant_permission(prefix, manifest->second, name);
    }
  }

  ResolvedAccess take() { return std::move(access_); }

 private:
  void grant_permission(std::string_view prefix, const PermissionManifest& manifest,
                        std::string_view id) {
    const auto permission = manifest.permissions.find(std::string(id));
    if (permission == manifest.permissions.end()) return;
    const std::string module = std::string(kShellCommandPrefix) + std::string(module_of(prefix)) + "|";
    for (const std::string& command : permission->second.commands_allowed)
      access_.allowed[module + command].push_back(main_window_grant());
    for (const std::string& command : permission->second.commands_denied)
      access_.denied[module + command].push_back(main_window_grant());
  }

  const ManifestMap& manifests_;
  ResolvedAccess access_;
};

}  // namespace

ResolvedAccess resolve_main_capability(const ManifestMap& manifests) {
  Resolver resolver(manifests);
  for (std::string_view reference : kMainCapability) resolver.grant(reference);
  return resolver.take();
}

AccessAuthority build_access_authority() {
  ManifestMap manifests = build_manifest_map();
  ResolvedAccess access = resolve_main_capability(manifests);
  return AccessAuthority(std::move(manifests), std::move(access.allowed), std::move(access.denied));
}

}  // namespace mirelon::config
