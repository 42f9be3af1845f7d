#include "account/request_query.h"

namespace mirelon::account {

std::optional<std::string> request_query_param(std::string_view request, std::string_view key) {
  if (request.empty()) return std::nullopt;
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);

  // The target is the second piece of the line split at single blanks: it
  // begins after the first blank and ends at the next one.
  const std::size_t first_blank = line.find(' ');
  if (first_blank == std::string_view::npos) return std::nullopt;
  std::string_view target = line.substr(first_blank + 1);
  target = target.substr(0, target.find(' '));

  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);

  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == key && equals + 1 < pair.size()) {
      return std::string(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace mirelon::account
