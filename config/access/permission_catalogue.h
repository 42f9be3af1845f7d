#pragma once
// The permission catalogues of the shell's modules and plugins: for every
// command one "allow-" and one "deny-" permission, named by the command with
// each "_" turned into "-", and a default set per module. A capability
// grants permissions from them; the command access of the window `main` is
// that capability resolved against these catalogues.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirelon::config {

struct Permission {
  std::string permission_id;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;

  friend bool operator==(const Permission&, const Permission&) = default;
};

// A named group of references: a bare permission id of the same manifest,
// or a module prefix followed by ":default" for another manifest's default
// set. Members keep their stored order.
struct PermissionSet {
  std::string set_id;
  std::string set_description;
  std::vector<std::string> members;

  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  // Keyed by permission id, in byte order.
  std::map<std::string, Permission> permissions;

  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// Keyed by module prefix ("core", "core:app", ..., "notification"), in byte
// order: the 14 manifests of the shell's modules and plugins.
using ManifestMap = std::map<std::string, PermissionManifest>;

// Any thread. The program's catalogues.
ManifestMap build_manifest_map();

// The permission ids of one command ("set_title" -> "allow-set-title").
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

}  // namespace mirelon::config
