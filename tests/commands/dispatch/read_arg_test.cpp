// Argument reading through the synchronous frame, with probe commands whose
// bodies answer what they were given, so each case shows exactly what the
// page's JSON (or headers and raw body) decode to, or the failure text.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch/command_frame.h"
#include "shell/headless/headless_shell.h"

namespace mirelon::commands {
namespace {

using shell::Answer;
using shell::Bytes;
using shell::Headers;

Answer echo_text(std::string value) { return answer_json(value); }
// An optional that decoded to none answers JSON null, which lets the cases tell an absent or null
// value apart from a wrong one.
Answer echo_optional_text(std::optional<std::string> value) {
  return value ? answer_json(*value) : answer_null();
}
Answer echo_boolean(bool value) { return answer_json(value); }
Answer echo_number(double value) { return answer_json(value); }
Answer echo_optional_number(std::optional<double> value) {
  return value ? answer_json(*value) : answer_null();
}
Answer echo_u16(std::uint16_t value) { return answer_json(value); }
Answer echo_u64(std::uint64_t value) { return answer_json(value); }
Answer echo_text_list(std::vector<std::string> value) { return answer_json(value); }
// Only the stem ids are answered, in order, which is enough to show that an element decodes from
// either an object or an array.
Answer echo_stems(std::vector<StemLoadConfig> stems) {
  nlohmann::json ids = nlohmann::json::array();
  for (const StemLoadConfig& stem : stems) ids.push_back(stem.stem_id);
  return answer_json(ids);
}
// Answers the number of click times, or null when no config was given.
Answer echo_click(std::optional<ClickConfig> click) {
  return click ? answer_json(click->times.size()) : answer_null();
}
// Answers the numeric id parsed from the channel string.
Answer echo_channel(shell::IpcChannel channel) { return answer_json(channel.id()); }
// Two arguments read in declared order, first then second, used to show that the first failure
// stops the reading.
Answer echo_in_order(std::string first, std::uint16_t second) {
  return answer_json(nlohmann::json::array({first, second}));
}
// Takes no arguments, so its frame reads nothing from the body, whatever the body is.
Answer echo_nothing() { return answer_json("ran"); }
// Three header arguments and the raw body, answered as the decoded text, the rate, the id and the
// body's length.
Answer echo_raw(PercentDecodedHeader text, PercentDecodedU32 rate, U64Header id, RawBody body) {
  return answer_json(nlohmann::json::array({text.value, rate.value, id.value, body.bytes.size()}));
}

// No probe needs a state. Each lists its argument keys in the order its body function takes them,
// and probe_raw's keys are header names followed by kRawBodyKey.
constexpr std::array kProbes = {
    sync_command<NoState, &echo_text>("probe_text", {"value"}),
    sync_command<NoState, &echo_optional_text>("probe_optional_text", {"value"}),
    sync_command<NoState, &echo_boolean>("probe_boolean", {"value"}),
    sync_command<NoState, &echo_number>("probe_number", {"value"}),
    sync_command<NoState, &echo_optional_number>("probe_optional_number", {"value"}),
    sync_command<NoState, &echo_u16>("probe_u16", {"value"}),
    sync_command<NoState, &echo_u64>("probe_u64", {"value"}),
    sync_command<NoState, &echo_text_list>("probe_text_list", {"value"}),
    sync_command<NoState, &echo_stems>("probe_stems", {"value"}),
    sync_command<NoState, &echo_click>("probe_click", {"value"}),
    sync_command<NoState, &echo_channel>("probe_channel", {"value"}),
    sync_command<NoState, &echo_in_order>("probe_in_order", {"first", "second"}),
    sync_command<NoState, &echo_nothing>("probe_nothing", {}),
    sync_command<NoState, &echo_raw>("probe_raw", {"x-text", "x-rate", "x-id", kRawBodyKey}),
};

class ReadArg : public testing::Test {
 protected:
  ReadArg() {
    // Returns false for names that match no probe, which leaves the not-found answer to the shell.
    shell_.set_handler([this](shell::InvokeRequest& request) {
      for (const CommandEntry& probe : kProbes) {
        if (probe.name == request.command) {
          probe.frame(probe, request, services_);
          return true;
        }
      }
      return false;
    });
  }

  // The answer to a call whose body is `body_text` as the page wrote it
  // (integers and floats stay apart), or raw bytes.
  Answer call_text(const std::string& command, std::string_view body_text, Headers headers = {}) {
    return answer_of(shell_.invoke_text(command, body_text, std::move(headers)));
  }
  Answer call_raw(const std::string& command, Bytes body, Headers headers = {}) {
    return answer_of(shell_.invoke_raw(command, std::move(body), std::move(headers)));
  }

  // A synchronous frame answers before invoke returns, so the recording already holds the answer.
  // Anything other than exactly one answer fails the test and yields the error "no answer".
  Answer answer_of(shell::headless::CallId id) {
    const auto answers = shell_.recording().answers_to(id);
    EXPECT_EQ(answers.size(), 1u) << "a synchronous call answers once, before invoke returns";
    return answers.empty() ? Answer::error("no answer") : answers.front().answer;
  }

  shell::headless::HeadlessShell shell_;
  CommandServices services_;
};

Answer json(std::string text) { return Answer::json_text(std::move(text)); }
Answer error(std::string text) { return Answer::error(std::move(text)); }

// One JSON call: the probe to invoke, the body text as the page sends it, and the answer expected.
struct JsonCase {
  std::string command;
  std::string body;
  Answer expected;
};

// Extra keys in the body are ignored. Lists name the first bad element in the failure text, and
// records name the missing field. Channels need the exact upper-case prefix with an id up to
// 4294967295, and a plus sign is allowed. A bad channel string gets the channel's own text, while
// a non-string gets the reader's. A body that is no object has no keys.
TEST_F(ReadArg, KeyedArgumentsByKind) {
  // Numbers: integers become doubles (-6 answers -6.0) and an exponent reads as a float, but a
  // string or null fails with the reader's wording. Optional kinds answer null for a missing key
  // and for null alike, yet still reject a wrong type. Integer kinds take -0 as 0 and accept
  // values up to 65535 for u16 and 18446744073709551615 for u64. A value written with a point or
  // exponent is quoted as a float, so 1e3 appears as 1000.0.
  const JsonCase cases[] = {
      // Numbers: integers convert, strings and null do not.
      {"probe_number", R"({"value": -6})", json("-6.0")},
      {"probe_number", R"({"value": 1.5})", json("1.5")},
      {"probe_number", R"({"value": 1e3})", json("1000.0")},
      {"probe_number", R"({"value": "1"})",
       error("invalid args `value` for command `probe_number`: invalid type: string \"1\", expected f64")},
      {"probe_number", R"({"value": null})",
       error("invalid args `value` for command `probe_number`: invalid type: null, expected f64")},
      {"probe_number", R"({})", error("command probe_number missing required key value")},
      {"probe_number", R"({"value": 2, "ignored": "x"})", json("2.0")},
      {"probe_optional_number", R"({})", json("null")},
      {"probe_optional_number", R"({"value": null})", json("null")},
      {"probe_optional_number", R"({"value": 3})", json("3.0")},
      {"probe_optional_number", R"({"value": "3"})",
       error("invalid args `value` for command `probe_optional_number`: invalid type: string \"3\", "
             "expected f64")},
      // Integers: written with a point or an exponent, negative or too large, they fail.
      {"probe_u16", R"({"value": 65535})", json("65535")},
      {"probe_u16", R"({"value": 0})", json("0")},
      {"probe_u16", R"({"value": -0})", json("0")},
      {"probe_u16", R"({"value": 65536})",
       error("invalid args `value` for command `probe_u16`: invalid value: integer `65536`, expected u16")},
      {"probe_u16", R"({"value": -1})",
       error("invalid args `value` for command `probe_u16`: invalid value: integer `-1`, expected u16")},
      {"probe_u16", R"({"value": 1.0})",
       error("invalid args `value` for command `probe_u16`: invalid type: floating point `1.0`, expected u16")},
      {"probe_u16", R"({"value": 1e3})",
       error("invalid args `value` for command `probe_u16`: invalid type: floating point `1000.0`, expected "
             "u16")},
      {"probe_u64", R"({"value": 18446744073709551615})", json("18446744073709551615")},
      {"probe_u64", R"({"value": 3.0})",
       error("invalid args `value` for command `probe_u64`: invalid type: floating point `3.0`, expected u64")},
      {"probe_u64", R"({"value": 1.5})",
       error("invalid args `value` for command `probe_u64`: invalid type: floating point `1.5`, expected u64")},
      {"probe_u64", R"({"value": -1})",
       error("invalid args `value` for command `probe_u64`: invalid value: integer `-1`, expected u64")},
      // Texts and booleans.
      {"probe_text", R"({"value": "a"})", json(R"("a")")},
      {"probe_text", R"({"value": ""})", json(R"("")")},
      {"probe_text", R"({"value": 5})",
       error("invalid args `value` for command `probe_text`: invalid type: integer `5`, expected a string")},
      {"probe_text", R"({"value": null})",
       error("invalid args `value` for command `probe_text`: invalid type: null, expected a string")},
      {"probe_optional_text", R"({})", json("null")},
      {"probe_optional_text", R"({"value": null})", json("null")},
      {"probe_optional_text", R"({"value": "x"})", json(R"("x")")},
      {"probe_optional_text", R"({"value": false})",
       error("invalid args `value` for command `probe_optional_text`: invalid type: boolean `false`, "
             "expected a string")},
      {"probe_boolean", R"({"value": true})", json("true")},
      {"probe_boolean", R"({"value": 1})",
       error("invalid args `value` for command `probe_boolean`: invalid type: integer `1`, expected a "
             "boolean")},
      // Lists and records: the reader's words for the first bad element or field.
      {"probe_text_list", R"({"value": []})", json("[]")},
      {"probe_text_list", R"({"value": ["a", "a"]})", json(R"(["a","a"])")},
      {"probe_text_list", R"({"value": "a"})",
       error("invalid args `value` for command `probe_text_list`: invalid type: string \"a\", expected a "
             "sequence")},
      {"probe_text_list", R"({"value": ["a", 1]})",
       error("invalid args `value` for command `probe_text_list`: invalid type: integer `1`, expected a "
             "string")},
      {"probe_stems", R"({"value": [{"stemId": "s1", "url": "u"}, ["s2", "u"]]})", json(R"(["s1","s2"])")},
      {"probe_stems", R"({"value": [{"url": "u"}]})",
       error("invalid args `value` for command `probe_stems`: missing field `stemId`")},
      {"probe_click", R"({})", json("null")},
      {"probe_click", R"({"value": null})", json("null")},
      {"probe_click", R"({"value": {"times": [0, 0.5], "levels": [0, 1], "voices": []}})", json("2")},
      {"probe_click", R"({"value": 5})",
       error("invalid args `value` for command `probe_click`: invalid type: integer `5`, expected struct "
             "ClickConfig")},
      // Channels: a string naming one; any other string has the channel's
      // own text, a value of another type the reader's.
      {"probe_channel", R"({"value": "__CHANNEL__:7"})", json("7")},
      {"probe_channel", R"({"value": "__CHANNEL__:+4294967295"})", json("4294967295")},
      {"probe_channel", R"({"value": "__CHANNEL__:4294967296"})",
       error("invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` "
             "format")},
      {"probe_channel", R"({"value": "__CHANNEL__:"})",
       error("invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format")},
      {"probe_channel", R"({"value": "__channel__:7"})",
       error("invalid channel value `__channel__:7`, expected a string in the `__CHANNEL__:ID` format")},
      {"probe_channel", R"({"value": 7})",
       error("invalid args `value` for command `probe_channel`: invalid type: integer `7`, expected a string")},
      {"probe_channel", R"({"value": null})",
       error("invalid args `value` for command `probe_channel`: invalid type: null, expected a string")},
      {"probe_channel", R"({})", error("command probe_channel missing required key value")},
      // Arguments are read in order; the first failure ends the command.
      {"probe_in_order", R"({"second": 70000})", error("command probe_in_order missing required key first")},
      {"probe_in_order", R"({"first": 1, "second": 70000})",
       error("invalid args `first` for command `probe_in_order`: invalid type: integer `1`, expected a "
             "string")},
      {"probe_in_order", R"({"first": "a", "second": 70000})",
       error("invalid args `second` for command `probe_in_order`: invalid value: integer `70000`, expected "
             "u16")},
      {"probe_in_order", R"({"second": 2, "first": "a"})", json(R"(["a",2])")},
      // A body that is no object has no keys: required ones are missing,
      // optional ones none.
      {"probe_number", R"([1])", error("command probe_number missing required key value")},
      {"probe_number", R"(5)", error("command probe_number missing required key value")},
      {"probe_number", R"(null)", error("command probe_number missing required key value")},
      {"probe_number", R"("value")", error("command probe_number missing required key value")},
      {"probe_optional_text", R"([])", json("null")},
      {"probe_click", R"(null)", json("null")},
      // A command without arguments never looks at the body.
      {"probe_nothing", R"([1, 2])", json(R"("ran")")},
  };
  // Each case is labelled with its command and body, so a mismatch points to its row.
  for (const JsonCase& c : cases) {
    EXPECT_EQ(call_text(c.command, c.body), c.expected) << c.command << " " << c.body;
  }
}

// A value quoted in a failure shows at most its first 200 characters, then
// "…": a string of 32 MB of the wrong kind gets an answer of a few hundred
// bytes.
TEST_F(ReadArg, FailuresQuoteAtMostTwoHundredCharactersOfAValue) {
  // 32 << 20 is 33554432 bytes, far beyond the 200-character limit on quoted values.
  const std::string huge(32u << 20, 'x');
  const std::string huge_channel = "__CHANNEL__:" + huge;
  // The expected form of a cut value: its first 200 characters, then U+2026.
  const std::string cut = std::string(200, 'x') + "\u2026";
  // The first case holds exactly 200 characters and is quoted whole, while the others are cut. For
  // the channel the 200 counts the whole string, so the 12-character prefix leaves 188 x before
  // the ellipsis.
  const struct {
    std::string command;
    std::string_view value;
    Answer expected;
  } cases[] = {
      {"probe_number", std::string_view(huge).substr(0, 200),
       error("invalid args `value` for command `probe_number`: invalid type: string \"" + std::string(200, 'x') +
             "\", expected f64")},
      {"probe_number", huge,
       error("invalid args `value` for command `probe_number`: invalid type: string \"" + cut +
             "\", expected f64")},
      {"probe_u16", huge,
       error("invalid args `value` for command `probe_u16`: invalid type: string \"" + cut + "\", expected u16")},
      {"probe_text_list", huge,
       error("invalid args `value` for command `probe_text_list`: invalid type: string \"" + cut +
             "\", expected a sequence")},
      {"probe_channel", huge_channel,
       error("invalid channel value `__CHANNEL__:" + std::string(188, 'x') +
             "\u2026`, expected a string in the `__CHANNEL__:ID` format")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.value.size()));
    // The value is sent as a JSON object rather than as text, so the body carries the string at
    // full size.
    const Answer answer = answer_of(shell_.invoke(c.command, nlohmann::json{{"value", std::string(c.value)}}));
    // The answer stays under 400 bytes even for the 32 MiB value, so its size does not grow with
    // the input.
    EXPECT_LT(answer.text.size(), 400u);
    EXPECT_EQ(answer, c.expected);
  }
}

// Reading a keyed argument from a raw body fails with the bytes-payload text. probe_nothing reads
// no argument, so it runs on a three-byte raw body and on an empty one.
TEST_F(ReadArg, RawBodyHasNoKeysButCommandsWithoutArgumentsRun) {
  EXPECT_EQ(call_raw("probe_number", {1, 2}),
            error("command probe_number expected a value for key value but the IPC call used a bytes payload"));
  // Optional kinds too: a raw body is the wrong body, not an absent key.
  EXPECT_EQ(call_raw("probe_optional_text", {}),
            error("command probe_optional_text expected a value for key value but the IPC call used a bytes "
                  "payload"));
  EXPECT_EQ(call_raw("probe_nothing", {1, 2, 3}), json(R"("ran")"));
  EXPECT_EQ(call_raw("probe_nothing", {}), json(R"("ran")"));
}

// One call to probe_raw: the case's label, the headers sent, the raw body if any, and the expected
// answer.
struct RawCase {
  std::string name;
  Headers headers;
  std::optional<Bytes> raw;  // none: a JSON body {}
  Answer expected;
};

TEST_F(ReadArg, HeadersThenRawBodyInOrder) {
  // Headers that all decode: "intro%20A" percent-decodes to "intro A", the rate gives 48000 and
  // the id gives 7.
  const Headers good = {{"x-text", "intro%20A"}, {"x-rate", "48000"}, {"x-id", "7"}};
  // Headers are read in key order before the body, so a bad header is reported even when a JSON
  // body would also fail. Names match in any case, and of repeated names only the first counts,
  // even when its value is unusable. A value holding 0x01, DEL or a byte above 0x7E counts as
  // missing, while a tab is kept.
  const RawCase cases[] = {
      {"all there", good, Bytes{1, 2, 3}, json(R"(["intro A",48000,7,3])")},
      {"empty body", good, Bytes{}, json(R"(["intro A",48000,7,0])")},
      {"JSON body and no headers: the headers are checked first", {}, std::nullopt,
       error("missing x-text header")},
      {"JSON body", good, std::nullopt, error("expected raw byte body")},
      {"no x-rate", {{"x-text", "a"}, {"x-id", "7"}}, Bytes{}, error("missing x-rate header")},
      {"names in any case", {{"X-TEXT", "a"}, {"X-Rate", "+48000"}, {"x-ID", "+7"}}, Bytes{},
       json(R"(["a",48000,7,0])")},
      {"the first of two counts", {{"x-text", "one"}, {"X-Text", "two"}, {"x-rate", "1"}, {"x-id", "1"}},
       Bytes{}, json(R"(["one",1,1,0])")},
      {"an unusable first value hides a later good one",
       {{"x-text", "bad\x01"}, {"x-text", "good"}, {"x-rate", "1"}, {"x-id", "1"}}, Bytes{},
       error("missing x-text header")},
      {"a tab is usable", {{"x-text", "a\tb"}, {"x-rate", "1"}, {"x-id", "1"}}, Bytes{},
       json("[\"a\\tb\",1,1,0]")},
      {"a byte above 0x7E counts as missing", {{"x-text", "caf\xC3\xA9"}, {"x-rate", "1"}, {"x-id", "1"}},
       Bytes{}, error("missing x-text header")},
      {"DEL counts as missing", {{"x-text", "a\x7F"}, {"x-rate", "1"}, {"x-id", "1"}}, Bytes{},
       error("missing x-text header")},
      {"percent-decoded text may be empty", {{"x-text", ""}, {"x-rate", "1"}, {"x-id", "1"}}, Bytes{},
       json(R"(["",1,1,0])")},
      {"decoded bytes that are no UTF-8 become U+FFFD", {{"x-text", "%FF"}, {"x-rate", "1"}, {"x-id", "1"}},
       Bytes{}, json("[\"\xEF\xBF\xBD\",1,1,0]")},
      {"a rate is percent-decoded", {{"x-text", "a"}, {"x-rate", "%34%38000"}, {"x-id", "1"}}, Bytes{},
       json(R"(["a",48000,1,0])")},
      {"a rate with leading zeros", {{"x-text", "a"}, {"x-rate", "048000"}, {"x-id", "1"}}, Bytes{},
       json(R"(["a",48000,1,0])")},
      {"a rate of 0", {{"x-text", "a"}, {"x-rate", "0"}, {"x-id", "1"}}, Bytes{}, json(R"(["a",0,1,0])")},
      {"a rate with a trailing blank", {{"x-text", "a"}, {"x-rate", "48000 "}, {"x-id", "1"}}, Bytes{},
       error("missing x-rate header")},
      {"a negative rate", {{"x-text", "a"}, {"x-rate", "-1"}, {"x-id", "1"}}, Bytes{},
       error("missing x-rate header")},
      {"a rate with letters", {{"x-text", "a"}, {"x-rate", "48k"}, {"x-id", "1"}}, Bytes{},
       error("missing x-rate header")},
      {"a rate beyond 32 bits", {{"x-text", "a"}, {"x-rate", "4294967296"}, {"x-id", "1"}}, Bytes{},
       error("missing x-rate header")},
      {"an empty rate", {{"x-text", "a"}, {"x-rate", ""}, {"x-id", "1"}}, Bytes{},
       error("missing x-rate header")},
      {"a bad rate before a JSON body", {{"x-text", "a"}, {"x-rate", "x"}, {"x-id", "1"}}, std::nullopt,
       error("missing x-rate header")},
      {"an id is not percent-decoded", {{"x-text", "a"}, {"x-rate", "1"}, {"x-id", "%37"}}, Bytes{},
       error("missing x-id header")},
      {"the largest id", {{"x-text", "a"}, {"x-rate", "1"}, {"x-id", "18446744073709551615"}}, Bytes{},
       json(R"(["a",1,18446744073709551615,0])")},
  };
  // x-text is percent-decoded into text, and bytes that are not UTF-8 become U+FFFD. x-rate is
  // percent-decoded, then must be an optional plus and digits that fit 32 bits, with 0 allowed.
  // x-id is read as it stands, so %37 fails while +7 and the 64-bit maximum pass. Any header
  // failure is answered as that header missing.
  for (const RawCase& c : cases) {
    // A case without raw bytes sends the JSON text {} with the same headers.
    const Answer answer = c.raw ? call_raw("probe_raw", *c.raw, c.headers)
                                : call_text("probe_raw", "{}", c.headers);
    EXPECT_EQ(answer, c.expected) << c.name << ": " << answer.text;
  }
}

// probe_Number differs from probe_number only in case. No probe matches it, so the handler
// declines and the shell answers that the command is not found.
TEST_F(ReadArg, UnknownNamesAreLeftToTheShell) {
  EXPECT_EQ(call_text("probe_Number", R"({"value": 1})"), error("Command probe_Number not found"));
}

}  // namespace
}  // namespace mirelon::commands
