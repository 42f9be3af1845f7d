/*
 * Checks that emit_engine_error does two things for each error code. It prints a "[native-audio]
 * <name>: <message>" diagnostic, and it records an error event whose JSON holds the kind and the
 * message, plus a stemId only when the error names a stem. Each code is emitted twice, first
 * without a stem and then with one, so for case i the stemless output sits at index 2i and the
 * stem's output at 2i+1. OutOfMemory and the plain Failed code are both expected to appear as
 * DecodeFailed, in the diagnostic and in the event.
 */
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

using core::ErrorCode;

// One row of the table: a code and the spellings it must take in the diagnostic line and in the
// event's kind field.
struct CodeCase {
  ErrorCode code;
  const char* name;  // in the diagnostic
  const char* kind;  // in the event
};

// Every code as the page is told about it: running out of memory on the way
// is a stem that could not be decoded, as it always was.
TEST(EmitEngineErrorTest, PrintsTheKindOfItsCodeAndEmitsTheEvent) {
  auto recording = std::make_shared<shell::headless::Recording>();
  // The app is given a failed data folder result, since emitting errors needs none; every event
  // the app sends lands in `recording`, which the checks below read.
  commands::ShellEngineEvents events(
      std::make_shared<shell::headless::RecordingApp>(recording, core::fail("no data folder")));
  std::vector<std::string> lines;
  // The capture gathers every diagnostic line printed while it is in scope, in the order printed.
  core::DiagnosticCapture capture([&](std::string_view line) { lines.emplace_back(line); });

  // Order matters: the checks below index both outputs by the position of each row here.
  const std::vector<CodeCase> cases{
      {ErrorCode::DeviceLost, "DeviceLost", "device-lost"},
      {ErrorCode::StreamOpenFailed, "StreamOpenFailed", "stream-open-failed"},
      {ErrorCode::DecodeFailed, "DecodeFailed", "decode-failed"},
      {ErrorCode::OutOfMemory, "DecodeFailed", "decode-failed"},
      {ErrorCode::FetchFailed, "FetchFailed", "fetch-failed"},
      {ErrorCode::StorageFull, "StorageFull", "storage-full"},
      {ErrorCode::Failed, "DecodeFailed", "decode-failed"},
  };
  // The second call adds "drums" as the stem, which is what makes the stemId key appear in its
  // event.
  for (const CodeCase& c : cases) {
    emit_engine_error(events, core::Error{"it broke", c.code});
    emit_engine_error(events, core::Error{"one stem broke", c.code, "drums"});
  }

  const auto emitted = recording->events(commands::kErrorEvent);
  // Two emits per case, so a missing or extra event shows up here before any index below runs past
  // the end.
  ASSERT_EQ(emitted.size(), 2 * cases.size());
  ASSERT_EQ(lines.size(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].kind);
    // Only the stemless emit's diagnostic is compared; its text carries the code's name and the
    // message, and no stem.
    EXPECT_EQ(lines[2 * i], std::string("[native-audio] ") + cases[i].name + ": it broke");
    EXPECT_EQ(emitted[2 * i].text, std::string(R"({"kind":")") + cases[i].kind + R"(","message":"it broke"})")
        << "no stemId key without a stem";
    // The stem's event keeps the same kind and message and appends "stemId" as the last key.
    EXPECT_EQ(emitted[2 * i + 1].text,
              std::string(R"({"kind":")") + cases[i].kind + R"(","message":"one stem broke","stemId":"drums"})");
  }
}

}  // namespace
}  // namespace mirelon::engine
