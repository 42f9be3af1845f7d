// The meter sink over a page's channel: it tells the engine to let go of it
// once the page has gone, and only then.

#include "commands/records/shell_engine_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mirelon::commands {
namespace {

using engine::MeterSinkState;

// A view that answers every message with the status it was given.
class AnsweringView final : public shell::View {
 public:
  explicit AnsweringView(core::Status answer) : answer_(std::move(answer)) {}
  core::Status post_channel_message(std::uint32_t, std::string json_text) override {
    texts.push_back(std::move(json_text));
    return answer_;
  }
  std::vector<std::string> texts;

 private:
  core::Status answer_;
};

struct SinkCase {
  std::string name;
  core::Status view_answers;
  MeterSinkState expected;
};

void PrintTo(const SinkCase& c, std::ostream* out) { *out << c.name; }

class ChannelMeterSinkTest : public testing::TestWithParam<SinkCase> {};

TEST_P(ChannelMeterSinkTest, ClosedOnlyWhenThePageHasGone) {
  const auto view = std::make_shared<AnsweringView>(GetParam().view_answers);
  ChannelMeterSink sink(shell::IpcChannel(view, 4));
  core::MeterSnapshot snapshot;
  snapshot.voice_count = 1;
  snapshot.voices[0] = {0.5f, 0.5f, 0.25f, 0.25f};
  EXPECT_EQ(sink.send(snapshot), GetParam().expected);
  EXPECT_EQ(view->texts, std::vector<std::string>{"[0.5,0.5,0.25,0.25]"});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ChannelMeterSinkTest,
    testing::Values(SinkCase{"taken", {}, MeterSinkState::Listening},
                    SinkCase{"page_gone", core::fail(core::ErrorCode::ChannelClosed, "the channel's page has gone"),
                             MeterSinkState::Closed},
                    // A frame lost for another reason: the next one may arrive.
                    SinkCase{"refused_once", core::fail("no memory for the message"), MeterSinkState::Listening}),
    [](const testing::TestParamInfo<SinkCase>& info) { return info.param.name; });

TEST(ChannelMeterSink, ClosedOnceTheWindowHasGone) {
  auto view = std::make_shared<AnsweringView>(core::Status{});
  ChannelMeterSink sink(shell::IpcChannel(view, 4));
  view.reset();
  EXPECT_EQ(sink.send(core::MeterSnapshot{}), MeterSinkState::Closed);
}

}  // namespace
}  // namespace mirelon::commands
