/*
 * Helpers for table-driven command tests. json_body parses text exactly as the page sends it, and
 * position_payload builds an expected position event. run_command_rows calls each row on the
 * harness and checks its answer, exactly when the row gives one and otherwise only that the call
 * reached the command's body. It then compares the position events added during that call with the
 * row's list.
 */
#include "tests/commands/support/command_rows.h"

#include <gtest/gtest.h>

#include "commands/records/shell_engine_events.h"

namespace mirelon::test {

shell::Body json_body(std::string_view body) {
  auto parsed = shell::parse_json_body(body);
  EXPECT_TRUE(parsed.ok()) << body;
  // A parse failure fails the test and falls back to an empty Body so the table can still be
  // built.
  return parsed.ok() ? std::move(parsed).value() : shell::Body();
}

nlohmann::json position_payload(double seconds, bool playing, std::uint64_t jumps) {
  return {{"positionSec", seconds}, {"playing", playing}, {"jumps", jumps}};
}

void run_command_rows(CommandHarness& h, const std::vector<CommandRow>& rows) {
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name + " " + (row.body.is_raw() ? std::string("<raw>") : row.body.json_value()->dump()));
    // Counting the events first lets the check below look only at events added during this row's
    // call.
    const std::size_t before = h.events(commands::kPositionEvent).size();
    const shell::Answer answer = h.call_body(row.name, row.body, row.headers).answer;
    if (row.expected) {
      EXPECT_EQ(answer, *row.expected) << answer.text;
    } else {
      EXPECT_TRUE(reached_body(answer)) << answer.text;
    }
    const auto positions = h.events(commands::kPositionEvent);
    // Stops the run if the count shrank, since the slice from `before` would then be out of range.
    ASSERT_GE(positions.size(), before);
    EXPECT_EQ(std::vector<nlohmann::json>(positions.begin() + static_cast<std::ptrdiff_t>(before), positions.end()),
              row.positions);
  }
}

}  // namespace mirelon::test
