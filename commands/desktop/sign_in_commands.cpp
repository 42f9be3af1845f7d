/*
 * Validates a desktop sign-in request on the calling task and, when it passes, packages the
 * sign-in as blocking work. That work later runs on a worker and answers the returned code or the
 * error text. The checks run before anything starts, so a bad request fails at once without
 * occupying a worker.
 */
#include "commands/desktop/sign_in_commands.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "account/sign_in.h"
#include "account/web_origin.h"
#include "commands/dispatch/answers.h"

namespace mirelon::commands {
namespace {

bool is_hex_text(std::string_view text) {
  // Empty text fails; only ASCII digits and a to f in either case pass, so "0aF" passes and "0x1"
  // fails.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

core::Result<BlockingWork> desktop_login(const CommandServices& services, std::string web_origin,
                                         std::optional<std::string> provider,
                                         std::optional<std::string> mode, std::string challenge,
                                         std::string state) {
  if (!is_hex_text(challenge) || !is_hex_text(state)) {
    return core::fail(std::string(kInvalidSignInRequestText));
  }
  if (!account::is_valid_web_origin(web_origin)) return core::fail(std::string(kNoWebSignInText));
  if (services.sign_in == nullptr) return core::fail(std::string(kNoSignInText));

  // An absent `mode` compares unequal to "register", so register_account is then false.
  account::SignInRequest request{
      .web_origin = std::move(web_origin),
      .provider = std::move(provider),
      .register_account = mode == "register",
      .challenge = std::move(challenge),
      .state = std::move(state),
  };
  // The request is moved into the work, which owns it and hands it to the sign-in when the work
  // runs.
  return BlockingWork([sign_in = services.sign_in, request = std::move(request)]() mutable {
    core::Result<std::string> code = sign_in->sign_in(std::move(request));
    return code.ok() ? answer_json(code.value()) : answer_error(code.error().text);
  });
}

}  // namespace mirelon::commands
