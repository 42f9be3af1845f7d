// The real command table through the headless shell with nothing
// registered: unknown names, missing states, and the two commands that need
// no state.
#include <gtest/gtest.h>

#include <string>

#include "commands/dispatch/command_table.h"
#include "tests/commands/support/command_harness.h"

namespace mirelon::commands {
namespace {

using shell::Answer;
using test::CommandHarness;

TEST(Dispatcher, UnknownNamesAreAnsweredByTheShellOnce) {
  CommandHarness h({.engine = false, .data_folder = false});
  // Near misses of real names, lengths no real name has, an embedded NUL and a 100000-byte name;
  // none of them is in the table.
  const std::string names[] = {
      "Native_play", "native_play ", " native_play", "native_pla", "native_plays", "",
      "native_cache_x" /* 14 bytes */, "native_set_master_volumes" /* 25 bytes */,
      "native_select_output_devices" /* 28 bytes */, std::string("native_play\0", 12),
      std::string(100000, 'x'), "DESKTOP_LOGIN",
  };
  // The shell quotes a name whole up to 200 bytes, and otherwise quotes its first 200 bytes
  // followed by an ellipsis. A JSON body and a raw body get the same answer.
  for (const std::string& name : names) {
    // A long name is quoted only at its start.
    const std::string quoted = name.size() > 200 ? name.substr(0, 200) + "\u2026" : name;
    EXPECT_EQ(h.call(name, {{"offsetSec", 0}}).answer, Answer::error("Command " + quoted + " not found"));
    EXPECT_EQ(h.call_raw(name, {1}).answer, Answer::error("Command " + quoted + " not found"));
  }
}

TEST(Dispatcher, EveryCommandWithAStateFailsFirstWhenItIsNotRegistered) {
  CommandHarness h({.engine = false, .data_folder = false});
  std::size_t with_state = 0;
  for (const CommandEntry& entry : command_table()) {
    // Only native_audio_supported and desktop_login declare no state; they are skipped here and
    // tested on their own below.
    if (entry.state.empty()) continue;
    ++with_state;
    const std::string name(entry.name);
    // The missing state is reported before any argument is read. The bogus keys, the raw bytes and
    // the null JSON body therefore all produce this same text.
    const Answer expected = Answer::error(state_not_managed_text(name));
    // Even with arguments that are wrong, a raw body, or headers that are missing.
    EXPECT_EQ(h.call(name, {{"bogus", 1}, {"songId", 5}, {"db", "x"}}).answer, expected) << name;
    EXPECT_EQ(h.call_raw(name, {1, 2, 3}).answer, expected) << name;
    EXPECT_EQ(h.call_body(name, shell::Body::json(nullptr)).answer, expected) << name;
  }
  // 45 is the 47 commands minus the two without a state.
  EXPECT_EQ(with_state, 45u);
  // rfind at position 0 checks only that the text starts with this sentence; whatever follows it
  // is left open.
  EXPECT_EQ(state_not_managed_text("native_play").rfind(
                "state not managed for field `state` on command `native_play`.", 0),
            0u);
}

TEST(Dispatcher, AudioSupportedNeedsNothing) {
  CommandHarness h({.engine = false, .data_folder = false});
  EXPECT_EQ(h.call("native_audio_supported").answer, Answer::json_text("true"));
  EXPECT_EQ(h.call_raw("native_audio_supported", {9}).answer, Answer::json_text("true"));
  EXPECT_EQ(h.call_body("native_audio_supported", shell::Body::json(nullptr)).answer,
            Answer::json_text("true"));
}

TEST(Dispatcher, LoginNeedsNoRegisteredState) {
  CommandHarness h({.engine = false, .data_folder = false});
  // h.sign_in is set to answer the code "beef", which desktop_login returns as a JSON string with
  // nothing registered. The optional provider and mode are left out.
  h.sign_in->answer_code("beef");
  const auto answer = h.call("desktop_login", {{"webOrigin", "https://mirelon.app"},
                                               {"challenge", "ab"},
                                               {"state", "cd"}});
  EXPECT_EQ(answer.answer, Answer::json_text(R"("beef")"));
}

}  // namespace
}  // namespace mirelon::commands
