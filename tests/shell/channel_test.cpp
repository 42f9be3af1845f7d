/*
 * Tests IpcChannel. parse_channel_id accepts only the exact "__CHANNEL__:" prefix followed by an
 * optional single plus and decimal digits within 32 bits, and parse_channel turns the same texts
 * into a channel or the shown error. A channel posts JSON text to its View under its id. It keeps
 * the key order of ordered_json, writes numbers that are not finite as null, holds its view
 * weakly, and reports a gone window or a writer failure without posting.
 */
#include "shell/api/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/headless/recording.h"
#include "shell/headless/recording_view.h"

namespace mirelon::shell {
namespace {

TEST(Channel, ParsesTheChannelString) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> id;
  };
  // Leading zeros do not count against the range, so the zero-padded maximum parses, while
  // 4294967296 (one past the uint32 maximum) fails. Any minus sign, even on zero, fails, as do
  // blanks, decimals, exponents, hex and a lowercase prefix.
  const Case cases[] = {
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:7", 7u},
      {"__CHANNEL__:+7", 7u},
      {"__CHANNEL__:0007", 7u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:00000000000004294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:99999999999999999999999", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:+", std::nullopt},
      {"__CHANNEL__:++7", std::nullopt},
      {"__CHANNEL__:-7", std::nullopt},
      {"__CHANNEL__:-0", std::nullopt},
      {"__CHANNEL__: 7", std::nullopt},
      {"__CHANNEL__:7 ", std::nullopt},
      {"__CHANNEL__:7.0", std::nullopt},
      {"__CHANNEL__:1e3", std::nullopt},
      {"__CHANNEL__:0x10", std::nullopt},
      {"__channel__:7", std::nullopt},
      {"__CHANNEL__7", std::nullopt},
      {" __CHANNEL__:7", std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_channel_id(c.value), c.id);
    // An empty view is enough here, since only parsing is checked.
    core::Result<IpcChannel> channel = parse_channel(c.value, {});
    ASSERT_EQ(channel.ok(), c.id.has_value());
    if (channel.ok()) {
      EXPECT_EQ(channel->id(), *c.id);
    } else {
      EXPECT_EQ(channel.error().text, std::string("invalid channel value `") + c.value +
                                          "`, expected a string in the `__CHANNEL__:ID` format");
    }
  }
}

class ChannelSend : public testing::Test {
 protected:
  std::shared_ptr<headless::Recording> recording = std::make_shared<headless::Recording>();
  std::shared_ptr<View> view = std::make_shared<headless::RecordingView>(recording);
};

TEST_F(ChannelSend, DeliversToItsViewUnderItsId) {
  core::Result<IpcChannel> channel = parse_channel("__CHANNEL__:3", view);
  ASSERT_TRUE(channel.ok());
  ASSERT_TRUE(channel->send(nlohmann::json::array({0.5, 1})).ok());
  // The copy posts to the same view and id, so both messages land under id 3.
  const IpcChannel copy = *channel;
  ASSERT_TRUE(copy.send({{"type", "ports"}}).ok());

  const std::vector<nlohmann::json> expected = {nlohmann::json::array({0.5, 1}), {{"type", "ports"}}};
  EXPECT_EQ(recording->messages(3), expected);
  EXPECT_TRUE(recording->messages(4).empty());
}

TEST_F(ChannelSend, NumbersThatAreNotFiniteArriveAsNull) {
  const IpcChannel channel(view, 1);
  // NaN and infinity have no JSON form, and the expectation shows each written as null.
  ASSERT_TRUE(channel.send(nlohmann::json::array({std::numeric_limits<float>::quiet_NaN(),
                                                  std::numeric_limits<double>::infinity(), 0.25}))
                  .ok());
  EXPECT_EQ(recording->messages(1).at(0), nlohmann::json::parse("[null,null,0.25]"));
}

TEST_F(ChannelSend, HoldsItsViewWeakly) {
  const IpcChannel channel(view, 1);
  std::weak_ptr<View> watch = view;
  // Once the test's pointer is dropped the view expires, which shows the channel held no strong
  // reference.
  view.reset();
  EXPECT_TRUE(watch.expired());  // the channel kept nothing alive
  core::Status sent = channel.send(nullptr);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().text, "the channel's window is gone");
  // The ChannelClosed code lets a sender tell a gone window apart from other failures.
  EXPECT_EQ(sent.error().code, core::ErrorCode::ChannelClosed) << "its senders may stop";
  EXPECT_EQ(recording->size(), 0u);
}

// Keeps the texts as written: the recording reads them back into sorted
// objects.
class TextView final : public View {
 public:
  // Keeps the text unparsed, so the order of the keys can be compared.
  core::Status post_channel_message(std::uint32_t, std::string json_text) override {
    texts.push_back(std::move(json_text));
    return {};
  }
  std::vector<std::string> texts;
};

TEST(ChannelSendOrdered, KeepsTheKeysInTheOrderWritten) {
  const auto text_view = std::make_shared<TextView>();
  const IpcChannel channel(text_view, 1);
  nlohmann::ordered_json message;
  message["type"] = "message";
  message["input"] = "Keys";
  message["data"] = {176, 7, 127};
  ASSERT_TRUE(channel.send(message).ok());
  // ordered_json keeps "z" before "a" as inserted, while plain json sorts its keys and gives
  // {"a":2,"z":1}.
  ASSERT_TRUE(channel.send(nlohmann::ordered_json{{"z", 1}, {"a", 2}}).ok());
  ASSERT_TRUE(channel.send(nlohmann::json{{"z", 1}, {"a", 2}}).ok());
  EXPECT_EQ(text_view->texts, (std::vector<std::string>{R"({"type":"message","input":"Keys","data":[176,7,127]})",
                                                       R"({"z":1,"a":2})", R"({"a":2,"z":1})"}));
}

TEST_F(ChannelSend, AMessageTheWriterRefusesFailsAndSendsNothing) {
  const IpcChannel channel(view, 1);
  // A lone 0xFF byte is not UTF-8, so the writer's type_error text becomes the status and nothing
  // reaches the recording.
  core::Status sent = channel.send(std::string("\xff"));
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(sent.error().text.starts_with("[json.exception.type_error.316]")) << sent.error().text;
  EXPECT_EQ(recording->size(), 0u);
}

}  // namespace
}  // namespace mirelon::shell
