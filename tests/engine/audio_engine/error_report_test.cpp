#include "engine/audio_engine/error_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "core/base/diagnostics.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"

namespace mirelon::engine {
namespace {

struct KindCase {
  EngineErrorKind kind;
  const char* name;  // in the diagnostic
  const char* text;  // in the event
};

TEST(EmitEngineErrorTest, PrintsTheKindAndEmitsTheEvent) {
  auto recording = std::make_shared<shell::headless::Recording>();
  commands::ShellEngineEvents events(
      std::make_shared<shell::headless::RecordingApp>(recording, core::fail("no data folder")));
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
    emit_engine_error(events, c.kind, "it broke");
    emit_engine_error(events, c.kind, "one stem broke", "drums");
  }

  const auto emitted = recording->events(commands::kErrorEvent);
  ASSERT_EQ(emitted.size(), 2 * cases.size());
  ASSERT_EQ(lines.size(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(lines[2 * i], std::string("[native-audio] ") + cases[i].name + ": it broke");
    EXPECT_EQ(emitted[2 * i].text, std::string(R"({"kind":")") + cases[i].text + R"(","message":"it broke"})")
        << "no stemId key without a stem";
    EXPECT_EQ(emitted[2 * i + 1].text,
              std::string(R"({"kind":")") + cases[i].text + R"(","message":"one stem broke","stemId":"drums"})");
  }
}

}  // namespace
}  // namespace mirelon::engine
