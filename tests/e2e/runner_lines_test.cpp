// The command runner's line protocol without a child process: its command
// line, request lines and output lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "tests/support/temp_folder.h"
#include "tools/command_runner/output_lines.h"
#include "tools/command_runner/request_line.h"
#include "tools/command_runner/runner_options.h"

namespace mirelon::tools {
namespace {

using nlohmann::json;

// One command line with what parsing it must give; the other fields are not checked when error is
// set.
struct OptionsCase {
  std::vector<std::string_view> args;
  HostKind host;
  std::optional<std::string> data_dir;
  bool help;
  std::string error;  // empty: accepted
};

TEST(RunnerOptions, ReadsHostAndDataFolderOrNamesTheBadArgument) {
  // Both "--name value" and "--name=value" forms are accepted; with no arguments the host is null
  // and no data folder is set, while an empty value or a bare word is rejected.
  const std::vector<OptionsCase> cases = {
      {{}, HostKind::Null, std::nullopt, false, ""},
      {{"--host", "pulse"}, HostKind::Pulse, std::nullopt, false, ""},
      {{"--host=fake", "--data-dir", "/tmp/d"}, HostKind::Fake, "/tmp/d", false, ""},
      {{"--data-dir=rel", "--host", "null"}, HostKind::Null, "rel", false, ""},
      {{"--help"}, HostKind::Null, std::nullopt, true, ""},
      {{"--host"}, HostKind::Null, std::nullopt, false, "--host needs a value"},
      {{"--host", "alsa"}, HostKind::Null, std::nullopt, false, "unknown host `alsa`, expected pulse, null or fake"},
      {{"--data-dir="}, HostKind::Null, std::nullopt, false, "--data-dir needs a folder"},
      {{"--verbose"}, HostKind::Null, std::nullopt, false, "unknown argument `--verbose`"},
      {{"null"}, HostKind::Null, std::nullopt, false, "unknown argument `null`"},
  };
  for (const OptionsCase& c : cases) {
    // Each failure is labelled with the arguments of its case.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto options = parse_runner_options(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(options.ok());
      EXPECT_EQ(options.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(options.ok()) << options.error().text;
    EXPECT_EQ(options->host, c.host);
    EXPECT_EQ(options->help, c.help);
    // The data folder must be present exactly when expected, and then match as given, relative
    // paths kept relative.
    EXPECT_EQ(options->data_dir.has_value(), c.data_dir.has_value());
    if (c.data_dir) {
      EXPECT_EQ(options->data_dir->string(), *c.data_dir);
    }
  }
}

TEST(RequestLine, ReadsIdCommandJsonBodyAndHeadersInOrder) {
  // An args object becomes the JSON body unchanged.
  auto seek = parse_request_line(R"({"id":1,"cmd":"native_seek","args":{"seconds":1.5}})");
  ASSERT_TRUE(seek.ok()) << seek.error().text;
  EXPECT_EQ(seek->id, json(1));
  EXPECT_EQ(seek->command, "native_seek");
  ASSERT_NE(seek->body.json_value(), nullptr);
  EXPECT_EQ(*seek->body.json_value(), json({{"seconds", 1.5}}));
  EXPECT_TRUE(seek->headers.empty());

  // No args: the empty object; any JSON value is passed on as the body.
  auto pause = parse_request_line(R"({"id":"p","cmd":"native_pause"})");
  ASSERT_TRUE(pause.ok());
  EXPECT_EQ(pause->id, json("p"));
  EXPECT_EQ(*pause->body.json_value(), json::object());
  auto array = parse_request_line(R"({"id":2,"cmd":"native_play","args":[1,2]})");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array->body.json_value(), json({1, 2}));

  // Pairs keep their order and duplicates; the shell's lookup takes the first.
  auto pairs = parse_request_line(
      R"({"id":3,"cmd":"native_load_cue_clip","headers":[["X-Clip-Id","b"],["x-clip-id","a"],["x-sample-rate","%34%38000"]]})");
  ASSERT_TRUE(pairs.ok()) << pairs.error().text;
  EXPECT_EQ(pairs->headers.all(), (std::vector<shell::Header>{
                                      {"X-Clip-Id", "b"}, {"x-clip-id", "a"}, {"x-sample-rate", "%34%38000"}}));
  // The lookup ignores case, so "X-Clip-Id" with "b" is found first.
  EXPECT_EQ(pairs->headers.find("x-clip-id"), "b");
  // Headers may also come as an object, giving one pair per key.
  auto object = parse_request_line(R"({"id":4,"cmd":"native_push_stem_bytes","headers":{"x-stable-key":"k"}})");
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object->headers.all(), (std::vector<shell::Header>{{"x-stable-key", "k"}}));
}

TEST(RequestLine, BodyFileBytesBecomeARawBody) {
  test::TempFolder folder("runner-lines");
  const std::string path = (folder.path() / "body.bin").string();
  // NUL, a newline and high bytes must all pass through verbatim, since the file is read as raw
  // bytes, not as text.
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, '\n', 0x80, 'a'};
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fclose(file), 0);
  const std::string empty = (folder.path() / "empty.bin").string();
  // Creates a zero-byte file.
  std::fclose(std::fopen(empty.c_str(), "wb"));

  // The request is built as JSON and dumped so the file path is escaped correctly.
  auto request = parse_request_line(json({{"id", 5}, {"cmd", "native_push_stem_bytes"}, {"bodyFile", path}}).dump());
  ASSERT_TRUE(request.ok()) << request.error().text;
  ASSERT_TRUE(request->body.is_raw());
  EXPECT_EQ(*request->body.raw_bytes(), bytes);
  // An empty file is an empty raw body, never a JSON one.
  auto nothing = parse_request_line(json({{"id", 6}, {"cmd", "native_push_stem_bytes"}, {"bodyFile", empty}}).dump());
  ASSERT_TRUE(nothing.ok());
  ASSERT_TRUE(nothing->body.is_raw());
  EXPECT_TRUE(nothing->body.raw_bytes()->empty());
}

struct BadLine {
  std::string line;
  json id;
  // Parser messages vary, so those cases match only their prefix.
  std::string error;  // the whole text, or its beginning when it ends in "..."
};

TEST(RequestLine, LinesThatAreNoRequestNameTheirFaultAndKeepTheirId) {
  // The id is reported only once it was read as an integer or a text; lines that are not objects,
  // lack an id or hold a bad one report null. The args and bodyFile conflict is found before the
  // missing file is read.
  const std::vector<BadLine> cases = {
      {"garbage", nullptr, "not JSON: ..."},
      {R"({"id":1,"cmd":"native_pause")", nullptr, "not JSON: ..."},
      {"[1]", nullptr, "a request must be a JSON object"},
      {R"({"cmd":"native_pause"})", nullptr, "missing key `id`"},
      {R"({"id":1.5,"cmd":"native_pause"})", nullptr, "`id` must be an integer or a text"},
      {R"({"id":null,"cmd":"native_pause"})", nullptr, "`id` must be an integer or a text"},
      {R"({"id":7})", 7, "`cmd` must be a text"},
      {R"({"id":7,"cmd":3})", 7, "`cmd` must be a text"},
      {R"({"id":"x","cmd":"native_seek","arg":{}})", "x", "unknown key `arg`"},
      {R"({"id":8,"cmd":"c","args":{},"bodyFile":"/nonexistent"})", 8, "give either `args` or `bodyFile`, not both"},
      {R"({"id":8,"cmd":"c","bodyFile":3})", 8, "`bodyFile` must be a text"},
      {R"({"id":8,"cmd":"c","bodyFile":"/nonexistent/body"})", 8,
       "cannot read bodyFile `/nonexistent/body`: No such file or directory"},
      {R"({"id":9,"cmd":"c","headers":"x"})", 9, "headers must be an object or an array of [name, value] pairs"},
      {R"({"id":9,"cmd":"c","headers":{"x-a":1}})", 9, "header `x-a` must be a text"},
      {R"({"id":9,"cmd":"c","headers":[["x-a"]]})", 9, "each header must be a [name, value] pair of texts"},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.line);
    const auto request = parse_request_line(c.line);
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error().id, c.id);
    // A trailing "..." turns the check into a prefix match.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(request.error().text.starts_with(c.error.substr(0, c.error.size() - 3))) << request.error().text;
    } else {
      EXPECT_EQ(request.error().text, c.error);
    }
  }
}

TEST(OutputLines, AnswersKeepTheShellsTextAndBytesComeAsBase64) {
  // The shell's JSON text is embedded as given, so 4.0 stays 4.0.
  EXPECT_EQ(answer_line(1, shell::Answer::json_text(R"({"durationSec":4.0,"extras":[]})")),
            R"({"id":1,"ok":{"durationSec":4.0,"extras":[]}})");
  EXPECT_EQ(answer_line("a", shell::Answer::json_text("null")), R"({"id":"a","ok":null})");
  // Quotes and newlines in an error are escaped.
  EXPECT_EQ(answer_line(2, shell::Answer::error("bad \"x\"\nnext")), R"({"id":2,"error":"bad \"x\"\nnext"})");
  // Text that is not UTF-8 is written with U+FFFD, never dropped.
  EXPECT_EQ(answer_line(2, shell::Answer::error("k\xFF")), "{\"id\":2,\"error\":\"k\xEF\xBF\xBD\"}");
  // Raw bytes become base64 with their count; an empty answer gives an empty text and zero.
  EXPECT_EQ(answer_line(3, shell::Answer::raw({0x00, 0x01, 0x02, 0xFF})), R"({"id":3,"bytes":"AAEC/w==","length":4})");
  EXPECT_EQ(answer_line(3, shell::Answer::raw({})), R"({"id":3,"bytes":"","length":0})");
  // A rejected line carries its line number and a null id when none was read.
  EXPECT_EQ(rejection_line(nullptr, 12, "not JSON"), R"({"id":null,"line":12,"error":"not JSON"})");

  // The event's payload text is embedded as the payload value.
  shell::headless::RecordedEvent event{"native-audio:position", json(), R"({"positionSec":0.5,"playing":true,"jumps":0})"};
  EXPECT_EQ(event_line(event),
            R"({"event":"native-audio:position","payload":{"positionSec":0.5,"playing":true,"jumps":0}})");
  EXPECT_EQ(message_line({3, json::array({1.5, 2})}), R"({"channel":3,"message":[1.5,2]})");
}

TEST(OutputLines, Base64OfLongBytesDecodesToThem) {
  // Longer than one encoding chunk, and not a multiple of three.
  std::vector<std::uint8_t> bytes(40001);
  // Byte values vary across the whole range, so every base64 symbol is likely used.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  const std::string text = base64(bytes);
  // 40001 bytes make 13334 groups of three, the last short, giving 53336 characters.
  ASSERT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
  // 40001 leaves two bytes over, so there is exactly one '=', the last character.
  EXPECT_EQ(text.find('='), text.size() - 1);
  std::vector<std::uint8_t> decoded(text.size() / 4 * 3);
  const int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  ASSERT_GE(length, 0);
  // The buffer holds 40002 bytes, one of them from the padding, trimmed back to 40001.
  decoded.resize(bytes.size());  // EVP_DecodeBlock counts the padding as zero bytes
  EXPECT_EQ(decoded, bytes);
}

}  // namespace
}  // namespace mirelon::tools
