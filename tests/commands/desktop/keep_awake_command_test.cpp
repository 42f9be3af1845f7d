// desktop_set_keep_awake through the dispatcher, on the headless keep-awake
// platform: one request at most, released when asked or when the state
// goes; a refusal holds nothing and the next call tries again; a platform
// that throws leaves the state poisoned.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/desktop/desktop_states.h"
#include "shell/headless/fake_keep_awake.h"
#include "tests/commands/support/command_harness.h"

namespace mirelon::commands {
namespace {

using shell::Answer;
using shell::headless::FakeKeepAwake;

// One `set` call and the counts expected after it. `taken` and `released` are running totals on
// the fake platform, not per-step changes.
struct Step {
  bool enabled;
  Answer expected;
  int taken;
  int released;
};

class KeepAwakeCommand : public ::testing::Test {
 protected:
  // Registers the state with the shell so dispatched calls find it. The fixture keeps its own
  // pointer so tests can read `holding()` and drop the state.
  KeepAwakeCommand() { h.shell().states().manage(state); }

  Answer set(bool enabled) { return h.call("desktop_set_keep_awake", {{"enabled", enabled}}).answer; }

  // After each call, checks the answer and both running totals. The trace tags a failure with its
  // step index.
  void run(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(set(steps[i].enabled), steps[i].expected);
      EXPECT_EQ(platform->taken(), steps[i].taken);
      EXPECT_EQ(platform->released(), steps[i].released);
    }
  }

  // Declared first, so it is destroyed after `platform` and `state`. Its registry holds its own
  // reference to the state.
  test::CommandHarness h{{.engine = false, .data_folder = false}};
  std::shared_ptr<FakeKeepAwake> platform = std::make_shared<FakeKeepAwake>();
  std::shared_ptr<KeepAwakeState> state = std::make_shared<KeepAwakeState>(platform);
};



const Answer kNullAnswer = Answer::json_text("null");

TEST_F(KeepAwakeCommand, HoldsOneRequestUntilDisabled) {
  // Traced: a first `false` takes nothing (0,0); `true` takes (1,0); a second `true` takes nothing
  // more; `false` releases (1,1); a second `false` releases nothing; `true` takes anew (2,1).
  run({{false, kNullAnswer, 0, 0},
       {true, kNullAnswer, 1, 0},
       {true, kNullAnswer, 1, 0},
       {false, kNullAnswer, 1, 1},
       {false, kNullAnswer, 1, 1},
       {true, kNullAnswer, 2, 1}});
  // The reason comes from the most recent take.
  const shell::KeepAwakeReason reason = platform->last_reason();
  EXPECT_EQ(reason.application, "Mirelon");
  EXPECT_EQ(reason.identifier, "app.mirelon.desktop");
  EXPECT_EQ(reason.reason, "Playing audio");
}

TEST_F(KeepAwakeCommand, ARefusalHoldsNothingAndTheNextCallTriesAgain) {
  // A refusal answers its text after `keep-awake failed: ` and leaves both totals at 0. Once the
  // refusal is cleared, the next `true` takes.
  platform->refuse_with("no inhibitor answered");
  run({{true, Answer::error("keep-awake failed: no inhibitor answered"), 0, 0}});
  EXPECT_FALSE(state->holding());
  platform->refuse_with(std::nullopt);
  run({{true, kNullAnswer, 1, 0}});
  EXPECT_TRUE(state->holding());
}

// The throwing call answers an error of its own. Only the calls after it answer `poisoned`, both
// for `true` and for `false`, and neither reaches the platform.
TEST_F(KeepAwakeCommand, APlatformThatThrowsPoisonsTheState) {
  platform->throw_on_next_take();
  const Answer broken = set(true);
  EXPECT_EQ(broken.kind, shell::AnswerKind::Error);
  EXPECT_NE(broken.text, "keep-awake state poisoned");
  run({{true, Answer::error("keep-awake state poisoned"), 0, 0},
       {false, Answer::error("keep-awake state poisoned"), 0, 0}});
}

TEST_F(KeepAwakeCommand, TheStateReleasesItsRequestWhenItGoes) {
  run({{true, kNullAnswer, 1, 0}});
  // Closing the view and dropping the fixture's pointer leave the registry's reference, so nothing
  // is released yet.
  h.shell().close_view();
  state.reset();
  // The shell's registry still holds the state until the shell goes.
  EXPECT_EQ(platform->released(), 0);
  // A state outside the shell shows the release on destruction: its take brings the total to 2,
  // and dropping it releases once.
  auto direct = std::make_shared<KeepAwakeState>(platform);
  ASSERT_TRUE(direct->set(true).ok());
  EXPECT_EQ(platform->taken(), 2);
  direct.reset();
  EXPECT_EQ(platform->released(), 1);
}

}  // namespace
}  // namespace mirelon::commands
