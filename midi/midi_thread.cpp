#include "midi/midi_thread.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "midi/midi_events.h"
#include "midi/midi_input_callback.h"

namespace mirelon::midi {
namespace {

bool contains_id(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

MidiThreadState::~MidiThreadState() {
  while (!connections_.empty()) connections_.erase(connections_.begin());
}

void MidiThreadState::close(const std::string& id) {
  const auto open = connections_.find(id);
  if (open == connections_.end()) return;
  std::unique_ptr<MidiConnection> connection = std::move(open->second);
  connections_.erase(open);
  connection.reset();
}

void MidiThreadState::scan(MidiInputLayer& layer, core::Clock::time_point now) {
  // A port whose name could not be read has gone since it was listed: it
  // sits this scan out, silently.
  std::vector<MidiPort> ports = layer.list_ports();
  std::erase_if(ports, [](const MidiPort& port) { return !port.name.has_value(); });

  std::vector<std::string> listed;
  std::vector<std::string> renewed;
  for (const MidiPort& port : ports) {
    listed.push_back(port.id);
    if (port.renewed) renewed.push_back(port.id);
  }
  // A port that left and came back (or another at its identifier) is a new
  // port: its old connection is dead, and an old retry time is not its own.
  std::vector<std::string> open;
  for (const auto& [id, connection] : connections_) {
    if (!contains_id(renewed, id)) open.push_back(id);
  }
  for (const std::string& id : renewed) retry_.erase(id);

  MidiPortPlan plan = plan_midi_ports(open, retry_, listed, now);
  for (const std::string& id : renewed) {
    if (connections_.contains(id)) plan.to_close.push_back(id);
  }
  std::sort(plan.to_close.begin(), plan.to_close.end());
  for (const std::string& id : plan.to_close) close(id);

  std::erase_if(retry_, [&](const auto& entry) { return !contains_id(listed, entry.first); });

  for (const std::string& id : plan.to_open) {
    const MidiPort& port = *std::find_if(ports.begin(), ports.end(), [&](const MidiPort& p) { return p.id == id; });
    core::Result<std::unique_ptr<MidiConnection>> opened =
        layer.open(port, kMidiIgnore, kMidiConnectionName, MidiInputCallback(*port.name, listener_));
    if (opened.ok()) {
      retry_.erase(id);
      connections_.emplace(id, std::move(opened).value());
      continue;
    }
    // The first failure in a row is told; the retries are silent until the
    // port opens or vanishes.
    if (!retry_.contains(id)) core::diagnostic(midi_open_failure_line(*port.name, opened.error().text));
    retry_.insert_or_assign(id, now + kMidiRetryDelay);
  }

  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const MidiPort& port : ports) names.push_back(*port.name);
  if (last_names_ != names) {
    (void)send_midi_event(*listener_, MidiInputsEvent{names});
    last_names_ = std::move(names);
  }
}

void run_midi_thread(MidiControlReceiver control, std::shared_ptr<MidiInputLayer> layer,
                     std::shared_ptr<core::Clock> clock) {
  using Outcome = MidiControlReceiver::Received::Outcome;
  std::optional<MidiThreadState> state;
  try {
    for (;;) {
      // Idle, the thread waits for as long as it takes.
      const core::Clock::time_point deadline =
          state ? clock->now() + kMidiScanInterval : core::Clock::time_point::max();
      MidiControlReceiver::Received received = control.receive(*clock, deadline);
      if (received.outcome == Outcome::kClosed) break;
      if (received.outcome == Outcome::kMessage) {
        state.reset();
        if (!received.control) continue;
        state.emplace(std::move(*received.control));
      }
      state->scan(*layer, clock->now());
    }
  } catch (const std::exception& error) {
    core::diagnostic(fmt::format("[midi] the MIDI thread stopped: {}", error.what()));
  } catch (...) {
    core::diagnostic("[midi] the MIDI thread stopped");
  }
  // Every port closes before later sends start to fail.
  state.reset();
}

}  // namespace mirelon::midi
