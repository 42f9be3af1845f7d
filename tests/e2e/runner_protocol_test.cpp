// The command runner as a child process on the fake output host: request
// and answer lines, rejected lines, raw bodies from files, channels, the end
// of the input and the exit status. No sound server is needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/runner_checks.h"
#include "tests/e2e/runner_process.h"
#include "tests/support/temp_folder.h"

namespace mirelon::test {
namespace {

using nlohmann::json;

// An expected output line, compared as JSON.
json line(std::string_view text) { return json::parse(text); }

// Returns the path even when the file cannot be opened, so the test goes on and the EXPECT reports
// the failure.
std::string write_file(const TempFolder& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = (folder.path() / name).string();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(std::fclose(file), 0);
  return path;
}

// Copies the floats' bytes in native byte order: 480 samples give 1920 bytes.
std::vector<std::uint8_t> float_bytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Every answer line by id, so a test can see that each call got one.
std::map<std::string, int> answer_counts(const std::vector<json>& lines) {
  // Keys are the id's JSON dump, so the string id "t" becomes "\"t\"" and the number 3 becomes
  // "3". Lines with "line" are left out, as in is_answer_line.
  std::map<std::string, int> counts;
  for (const json& line : lines) {
    if (line.is_object() && line.contains("id") && !line.contains("line")) ++counts[line["id"].dump()];
  }
  return counts;
}

TEST(RunnerProtocol, EachCallIsAnsweredOnceUnderItsIdAndBadLinesGetErrorLines) {
  TempFolder data("runner-protocol");
  auto runner = start_runner({"--host", "fake", "--data-dir", (data.path() / "data").string()});
  ASSERT_NE(runner, nullptr);
  // Everything is sent before anything is read. finish closes the input and waits for the exit, so
  // all answers are in texts() afterwards.
  ASSERT_TRUE(runner->send_line(R"({"id":"t","cmd":"native_audio_supported"})"));
  ASSERT_TRUE(runner->send_line("garbage"));
  ASSERT_TRUE(runner->send_line("   "));
  ASSERT_TRUE(runner->send_line(R"({"id":3,"cmd":"native_nope"})"));
  ASSERT_TRUE(runner->send_line(R"({"id":4,"cmd":"native_seek"})"));
  ASSERT_TRUE(runner->send_line(R"({"id":5,"cmd":"native_set_stem_volume","args":{"stemId":"s0","db":-6}})"));
  ASSERT_TRUE(runner->send_line(R"({"id":6,"cmd":"native_cache_stats"})"));
  // Lacking "cmd", this is the eighth line sent, so its report carries "line":8 and counts as no
  // answer.
  ASSERT_TRUE(runner->send_line(R"({"id":7})"));
  ASSERT_TRUE(runner->send_line(R"({"id":8,"cmd":"native_seek","args":{"seconds":-5}})"));
  ASSERT_EQ(runner->finish(), 0) << runner->error_text();

  const auto texts = runner->texts();
  const auto has = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  // Compared as exact text, so key order and number formatting matter, not just JSON equality.
  EXPECT_TRUE(has(R"({"id":"t","ok":true})"));
  EXPECT_TRUE(has(R"({"id":3,"error":"Command native_nope not found"})"));
  EXPECT_TRUE(has(R"({"id":4,"error":"command native_seek missing required key seconds"})"));
  EXPECT_TRUE(has(R"({"id":5,"ok":null})"));
  // The cache lives in the data folder given.
  EXPECT_TRUE(has(R"({"id":6,"ok":{"bytes":0,"files":0,"capBytes":4294967296}})"));
  EXPECT_TRUE(has(R"({"id":7,"line":8,"error":"`cmd` must be a text"})"));
  EXPECT_TRUE(has(R"({"id":8,"ok":null})"));
  // The seek's position event, with the engine's key order.
  EXPECT_TRUE(has(R"({"event":"native-audio:position","payload":{"positionSec":0.0,"playing":false,"jumps":0}})"));
  bool garbage_rejected = false;
  for (const json& line : runner->lines()) {
    // Asserting an object on every line also catches any output line that failed to parse.
    ASSERT_TRUE(line.is_object()) << "not a JSON object: " << line.dump();
    garbage_rejected = garbage_rejected || (line.value("line", 0) == 2 && line["id"].is_null() &&
                                            line["error"].get<std::string>().starts_with("not JSON: "));
  }
  EXPECT_TRUE(garbage_rejected);
  const auto counts = answer_counts(runner->lines());
  // Id 7 has no entry because its only line is a rejected-line report.
  EXPECT_EQ(counts, (std::map<std::string, int>{
                        {"\"t\"", 1}, {"3", 1}, {"4", 1}, {"5", 1}, {"6", 1}, {"8", 1}}));
  EXPECT_TRUE(std::filesystem::is_directory(data.path() / "data" / "stem-cache"));
}

TEST(RunnerProtocol, ArgumentsNestedPastTheLimitAreRefusedAndTheRunnerGoesOn) {
  auto runner = start_runner({"--host", "fake"});
  ASSERT_NE(runner, nullptr);
  const std::size_t depth = 100000;
  // args is 100000 opening brackets followed by 100000 closing ones, which is far past the depth
  // limit the expected error names.
  ASSERT_TRUE(runner->send_line(R"({"id":1,"cmd":"native_seek","args":)" + std::string(depth, '[') +
                                std::string(depth, ']') + "}"));
  // A second request shows the runner keeps reading after the refusal.
  ASSERT_TRUE(runner->send_line(R"({"id":2,"cmd":"native_audio_supported"})"));
  ASSERT_EQ(runner->finish(), 0) << runner->error_text();
  const auto texts = runner->texts();
  // The refused request gets a null id and its line number, 1.
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"id":null,"line":1,"error":"`args` nested deeper than 512 levels"})"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"id":2,"ok":true})"), texts.end());
}

TEST(RunnerProtocol, RawBodiesComeFromFilesWithTheirHeaders) {
  TempFolder folder("runner-raw");
  // 480 floats at 0.5 make a 1920-byte body read from the file.
  const std::string clip = write_file(folder, "clip.f32", float_bytes(std::vector<float>(480, 0.5f)));
  const std::string stem = write_file(folder, "stem.bin", {1, 2, 3});
  auto runner = start_runner({"--host", "fake"});
  ASSERT_NE(runner, nullptr);

  EXPECT_EQ(runner->call(1, "native_warmup"), line(R"({"id":1,"ok":null})"));
  // Header values are sent percent-encoded, and the header names differ in case.
  ASSERT_TRUE(runner->send({{"id", 2},
                            {"cmd", "native_load_cue_clip"},
                            {"bodyFile", clip},
                            {"headers", json::array({{"x-clip-id", "intro%20A"}, {"X-Sample-Rate", "%34%38000"}})}}));
  EXPECT_EQ(runner->wait_answer(2), line(R"({"id":2,"ok":null})"));
  // The clip is known by its decoded id, and the fake stream is active.
  EXPECT_EQ(runner->call(3, "native_schedule_cue", {{"clipId", "intro A"}, {"atSec", 0}}),
            line(R"({"id":3,"ok":true})"));
  // The still-encoded form is not a known clip id, so the cue is not scheduled.
  EXPECT_EQ(runner->call(4, "native_schedule_cue", {{"clipId", "intro%20A"}, {"atSec", 0}}),
            line(R"({"id":4,"ok":false})"));
  // The headers are checked before the body's kind.
  EXPECT_EQ(runner->call(5, "native_load_cue_clip"), line(R"({"id":5,"error":"missing x-clip-id header"})"));
  // A stem body with its stable-key header is accepted.
  ASSERT_TRUE(runner->send({{"id", 6}, {"cmd", "native_push_stem_bytes"}, {"bodyFile", stem},
                            {"headers", {{"x-stable-key", "https://stems.example/s0.m4a"}}}}));
  EXPECT_EQ(runner->wait_answer(6), line(R"({"id":6,"ok":null})"));
  ASSERT_TRUE(runner->send({{"id", 7}, {"cmd", "native_push_stem_bytes"}, {"bodyFile", stem}}));
  EXPECT_EQ(runner->wait_answer(7), line(R"({"id":7,"error":"missing x-stable-key header"})"));
  // A header without bodyFile fails on the body instead.
  ASSERT_TRUE(runner->send({{"id", 8}, {"cmd", "native_push_stem_bytes"},
                            {"headers", {{"x-stable-key", "k"}}}}));
  EXPECT_EQ(runner->wait_answer(8), line(R"({"id":8,"error":"expected raw byte body"})"));
  EXPECT_EQ(runner->finish(), 0) << runner->error_text();
}

TEST(RunnerProtocol, ChannelMessagesArriveAsLinesOfTheirChannel) {
  auto runner = start_runner({"--host", "fake"});
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->call(1, "native_warmup"), line(R"({"id":1,"ok":null})"));
  // The channel id is written "+7", and the message below arrives on channel 7.
  EXPECT_EQ(runner->call(2, "native_start_meters", {{"onMeters", "__CHANNEL__:+7"}}),
            line(R"({"id":2,"ok":null})"));
  // Waits for the first line carrying a channel key, that is, a meters message.
  const auto message = runner->wait_line([](const json& line) { return line.is_object() && line.contains("channel"); });
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ((*message)["channel"], 7);
  EXPECT_TRUE((*message)["message"].is_array()) << message->dump();
  // A channel value that is not a number refuses the call with the format it expects.
  EXPECT_EQ(runner->call(3, "native_start_meters", {{"onMeters", "__CHANNEL__:x"}}),
            line(R"({"id":3,"error":"invalid channel value `__CHANNEL__:x`, )"
                 R"(expected a string in the `__CHANNEL__:ID` format"})"));
  // Stopping the meters before finish keeps the channel from outliving the test.
  EXPECT_EQ(runner->call(4, "native_stop_meters"), line(R"({"id":4,"ok":null})"));
  EXPECT_EQ(runner->finish(), 0) << runner->error_text();
}

TEST(RunnerProtocol, TheEndOfInputWaitsForEveryAsynchronousAnswer) {
  auto runner = start_runner({"--host", "fake"});
  ASSERT_NE(runner, nullptr);
  // Sent and the input closed at once: the runner still answers them all.
  ASSERT_TRUE(runner->send_line(R"({"id":1,"cmd":"native_warmup"})"));
  ASSERT_TRUE(runner->send_line(R"({"id":2,"cmd":"native_list_output_devices"})"));
  ASSERT_TRUE(runner->send_line(R"({"id":3,"cmd":"native_select_output_device","args":{"deviceId":"fake:b"}})"));
  // The same key twice is answered entry by entry, giving two falses.
  ASSERT_TRUE(runner->send_line(R"({"id":4,"cmd":"native_cache_has","args":{"stableKeys":["a","a"]}})"));
  ASSERT_EQ(runner->finish(), 0) << runner->error_text();

  const auto texts = runner->texts();
  const auto has = [&](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  EXPECT_TRUE(has(R"({"id":1,"ok":null})"));
  const std::string device_a =
      R"({"id":"fake:a","name":"Fake speakers","maxChannels":2,"defaultSampleRate":48000,"isDefault":true})";
  const std::string device_b =
      R"({"id":"fake:b","name":"Fake headphones","maxChannels":2,"defaultSampleRate":48000,"isDefault":false})";
  EXPECT_TRUE(has(R"({"id":2,"ok":[)" + device_a + "," + device_b + "]}"));
  EXPECT_TRUE(has(R"({"id":3,"ok":)" + device_b + "}"));
  // Without a data folder there is no cache.
  EXPECT_TRUE(has(R"({"id":4,"ok":[false,false]})"));
  // Exactly four answers, one per request, even though the input closed at once.
  EXPECT_EQ(answer_counts(runner->lines()).size(), 4u);
}

// A set of runner arguments with the exit status and a piece of the standard-error text it must
// produce.
struct CommandLineCase {
  std::vector<std::string> args;
  int exit_status;
  std::string error;
};

TEST(RunnerProtocol, ABadCommandLineOrDataFolderEndsTheRunnerWithItsReason) {
  TempFolder folder("runner-args");
  const std::string file = write_file(folder, "a-file", {1});
  const std::vector<CommandLineCase> cases = {
      {{"--host", "alsa"}, 2, "unknown host `alsa`, expected pulse, null or fake"},
      {{"--data-dir"}, 2, "--data-dir needs a value"},
      {{"--host", "fake", "--data-dir", file + "/data"}, 1, "[command-runner] cannot use the data folder"},
  };
  for (const CommandLineCase& c : cases) {
    // Labels each failure with the arguments of its case.
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto runner = start_runner(c.args);
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->finish(), c.exit_status);
    EXPECT_NE(runner->error_text().find(c.error), std::string::npos) << runner->error_text();
    // No output line at all: the runner ended before reading any request.
    EXPECT_TRUE(runner->lines().empty());
  }
}

}  // namespace
}  // namespace mirelon::test
