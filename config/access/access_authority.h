#pragma once
// Which commands the front end may invoke. The shell's own commands
// ("plugin:" + module + "|" + command) are granted to the window `main` by
// its capability; the application's commands only to the application's own
// pages in that window. Built once with the configuration and read-only from
// then on: every thread may check at once, without a lock.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/access/label_pattern.h"
#include "config/access/permission_catalogue.h"
#include "core/base/result.h"

namespace mirelon::config {

// The name of the one window that the capability grants to.
inline constexpr std::string_view kMainWindowLabel = "main";
// The prefix of the shell's own command names.
inline constexpr std::string_view kShellCommandPrefix = "plugin:";

// The invoking page belongs to the application's own front end (served
// from the embedded files), or it is a remote page whose address must
// match a pattern.
struct LocalOrigin {
  friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;
};
struct RemoteOrigin {
  LabelPattern url;
  friend bool operator==(const RemoteOrigin&, const RemoteOrigin&) = default;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Command key -> its grants, keys in byte order.
using CommandAccessTable = std::map<std::string, std::vector<CommandGrant>>;

// Where an invocation comes from.
struct Invoker {
  std::string_view window_label;
  std::string_view webview_label;
  // The address of the invoking page, as the web view reports it.
  std::string_view page_url;
};

class AccessAuthority {
 public:
  AccessAuthority(ManifestMap manifests, CommandAccessTable allowed, CommandAccessTable denied)
      : manifest_map_(std::move(manifests)),
        allowed_(std::move(allowed)),
        denied_(std::move(denied)) {}

  // Any thread; never blocks. The grants of `command` (a full command key)
  // that match the invoker, or none. Denied commands have none.
  std::vector<const CommandGrant*> match_grants(std::string_view command,
                                                const Invoker& invoker) const;

  const ManifestMap& manifest_map() const noexcept { return manifest_map_; }
  const CommandAccessTable& allowed() const noexcept { return allowed_; }
  const CommandAccessTable& denied() const noexcept { return denied_; }

 private:
  ManifestMap manifest_map_;
  CommandAccessTable allowed_;
  CommandAccessTable denied_;
};

// Any thread; never blocks. Whether `command` may run for `invoker`:
// - an application command (no "plugin:" prefix) only from a page of the
//   asset origin in the window `main`;
// - a shell command when a grant matches.
// Otherwise fails with "Command {} not allowed by ACL", the name in place
// of {}. Whether a module has the command is the shell's to answer after.
core::Status check_invocation(const AccessAuthority& authority, std::string_view command,
                              const Invoker& invoker);

struct ResolvedAccess {
  CommandAccessTable allowed;
  CommandAccessTable denied;
};

// Any thread. The window `main`'s capability resolved against `manifests`:
// one grant for every time a granted set reaches a command, under
// `allowed` for an allow permission and `denied` for a deny permission.
ResolvedAccess resolve_main_capability(const ManifestMap& manifests);

// Any thread. The authority of this program: the catalogues, the window
// `main`'s grants, nothing denied.
AccessAuthority build_access_authority();

}  // namespace mirelon::config
