/*
 * Decides whether a page may invoke a command. The application's own commands are allowed only
 * from an asset-origin page in the main window. Shell-prefixed commands need at least one grant
 * from AccessAuthority whose origin fits the page and whose webview or window pattern matches the
 * invoker's label. A command on the denied list matches no grant at all.
 */
#include "config/access/access_authority.h"

#include "config/assets/asset_origin.h"
#include "core/base/text.h"

namespace mirelon::config {
namespace {

bool origin_fits(const GrantOrigin& origin, std::string_view page_url) {
  const bool local_page = is_asset_origin_url(page_url);
  // A local grant fits only asset-origin pages. A remote grant never fits an asset page, even when
  // its URL pattern would match it.
  if (std::holds_alternative<LocalOrigin>(origin)) return local_page;
  return !local_page && std::get<RemoteOrigin>(origin).url.matches(page_url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const LabelPattern& p : patterns)
    if (p.matches(label)) return true;
  return false;
}

core::Failure<core::Error> refused(std::string_view command) {
  // The command name goes through core::quoted_part, so a long name is shortened in the message.
  return core::fail("Command " + core::quoted_part(command) + " not allowed by ACL");
}

}  // namespace

std::vector<const CommandGrant*> AccessAuthority::match_grants(std::string_view command,
                                                               const Invoker& invoker) const {
  std::vector<const CommandGrant*> matching;
  // Denial is checked first, so a command that is both denied and allowed yields no grants.
  if (denied_.find(std::string(command)) != denied_.end()) return matching;
  const auto it = allowed_.find(std::string(command));
  if (it == allowed_.end()) return matching;
  for (const CommandGrant& grant : it->second) {
    if (!origin_fits(grant.origin, invoker.page_url)) continue;
    // Either label is enough: a grant matches if its webview patterns or its window patterns
    // match.
    if (any_matches(grant.webview_patterns, invoker.webview_label) ||
        any_matches(grant.window_patterns, invoker.window_label))
      matching.push_back(&grant);
  }
  return matching;
}

core::Status check_invocation(const AccessAuthority& authority, std::string_view command,
                              const Invoker& invoker) {
  // Commands without the shell prefix never consult the authority's tables; only the window label
  // and page origin decide.
  if (!command.starts_with(kShellCommandPrefix)) {
    // The application's own commands reach the engine, the cache and the
    // user's account: only the application's own pages in its window may
    // call them, never a page the view was led to.
    if (invoker.window_label == kMainWindowLabel && is_asset_origin_url(invoker.page_url))
      return {};
    return refused(command);
  }
  // An empty grant list means refusal; the grants themselves are not used further here.
  if (authority.match_grants(command, invoker).empty()) return refused(command);
  return {};
}

}  // namespace mirelon::config
