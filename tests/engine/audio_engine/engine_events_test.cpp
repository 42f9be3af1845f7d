/*
 * Checks emit_engine_error for five error kinds. Each call prints one diagnostic line
 * "[native-audio] Kind: message" and records one error event. The event's payload holds the kind's
 * hyphenated text and the message, plus stemId only when a stem is given. The recording app
 * collects the events and the capture collects the lines.
 */
#include "engine/audio_engine/engine_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/diagnostics.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"

namespace mirelon::engine {
namespace {

using commands::EngineErrorKind;

struct KindCase {
  EngineErrorKind kind;
  const char* name;  // in the diagnostic
  const char* text;  // in the event
};

TEST(EmitEngineErrorTest, PrintsTheKindAndEmitsTheEvent) {
  auto recording = std::make_shared<shell::headless::Recording>();
  shell::headless::RecordingApp app(recording, core::fail("no data folder"));
  std::vector<std::string> lines;
  core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });

  const std::vector<KindCase> cases{
      {EngineErrorKind::DeviceLost, "DeviceLost", "device-lost"},
      {EngineErrorKind::StreamOpenFailed, "StreamOpenFailed", "stream-open-failed"},
      {EngineErrorKind::DecodeFailed, "DecodeFailed", "decode-failed"},
      {EngineErrorKind::FetchFailed, "FetchFailed", "fetch-failed"},
      {EngineErrorKind::StorageFull, "StorageFull", "storage-full"},
  };
  for (const KindCase& c : cases) {
    emit_engine_error(app, c.kind, "it broke");
    emit_engine_error(app, c.kind, "one stem broke", "drums");
  }

  const auto events = recording->events(kErrorEvent);
  // Two calls per kind give ten events and ten lines in call order: even indexes without a stem,
  // odd ones with "drums".
  ASSERT_EQ(events.size(), 2 * cases.size());
  ASSERT_EQ(lines.size(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    // Only the stemless call's diagnostic line is compared; the events of both calls are.
    EXPECT_EQ(lines[2 * i], std::string("[native-audio] ") + cases[i].name + ": it broke");
    EXPECT_EQ(events[2 * i].payload, nlohmann::json({{"kind", cases[i].text}, {"message", "it broke"}}))
        << "no stemId key without a stem";
    EXPECT_EQ(events[2 * i + 1].payload,
              nlohmann::json({{"kind", cases[i].text}, {"message", "one stem broke"}, {"stemId", "drums"}}));
  }
}

}  // namespace
}  // namespace mirelon::engine
