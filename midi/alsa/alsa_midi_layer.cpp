#include "midi/alsa/alsa_midi_layer.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "midi/alsa/alsa_sequencer.h"

namespace mirelon::midi {
namespace {

// The sequencer client's name until an open names it.
constexpr std::string_view kClientName = "Mirelon";

class AlsaConnection final : public MidiConnection {
 public:
  AlsaConnection(std::shared_ptr<SequencerClient> sequencer, AlsaAddress address)
      : sequencer_(std::move(sequencer)), address_(address) {}
  ~AlsaConnection() override { sequencer_->unsubscribe(address_); }

 private:
  std::shared_ptr<SequencerClient> sequencer_;
  AlsaAddress address_;
};

}  // namespace

AlsaMidiLayer::AlsaMidiLayer()
    : AlsaMidiLayer([](std::string_view client_name) -> core::Result<std::shared_ptr<SequencerClient>> {
        core::Result<std::shared_ptr<AlsaSequencer>> opened = AlsaSequencer::open(client_name);
        if (!opened.ok()) return core::fail(std::move(opened).error());
        return std::shared_ptr<SequencerClient>(std::move(opened).value());
      }) {}

AlsaMidiLayer::AlsaMidiLayer(SequencerOpener open_sequencer) : open_sequencer_(std::move(open_sequencer)) {}

AlsaMidiLayer::~AlsaMidiLayer() = default;

std::vector<MidiPort> AlsaMidiLayer::list_ports() {
  // Connections opened on a sequencer that no longer reads hear nothing:
  // every port of the next one counts as new, so the MIDI thread closes
  // them (on the old sequencer, which they keep alive) and opens them anew.
  bool renew = false;
  if (sequencer_ != nullptr) {
    if (std::optional<std::string> failure = sequencer_->failure()) {
      if (!read_failure_told_) {
        core::diagnostic(fmt::format("[midi] reading the ALSA sequencer failed: {}; opening it again", *failure));
      }
      read_failure_told_ = true;
      sequencer_.reset();
      renew = true;
    } else {
      read_failure_told_ = false;
    }
  }
  if (sequencer_ == nullptr) {
    core::Result<std::shared_ptr<SequencerClient>> opened = open_sequencer_(kClientName);
    if (!opened.ok()) {
      if (!open_failed_) core::diagnostic(midi_open_failure_line(kAlsaSequencerName, opened.error().text));
      open_failed_ = true;
      return {};
    }
    open_failed_ = false;
    sequencer_ = std::move(opened).value();
  }
  std::vector<MidiPort> ports = sequencer_->list_ports();
  if (renew) {
    for (MidiPort& port : ports) port.renewed = true;
  }
  return ports;
}

core::Result<std::unique_ptr<MidiConnection>> AlsaMidiLayer::open(const MidiPort& port, MidiIgnore ignore,
                                                                 std::string_view connection_name,
                                                                 MidiMessageHandler handler) {
  const std::optional<AlsaAddress> address = parse_alsa_port_id(port.id);
  if (!address) return core::fail("not an ALSA sequencer address: " + port.id);
  // Only a listing opens the sequencer, and only a listing names ports.
  if (sequencer_ == nullptr) return core::fail(std::string("the ALSA sequencer is not open"));
  core::Status subscribed = sequencer_->subscribe(*address, connection_name, ignore, std::move(handler));
  if (!subscribed.ok()) return core::fail(std::move(subscribed).error());
  return std::unique_ptr<MidiConnection>(std::make_unique<AlsaConnection>(sequencer_, *address));
}

}  // namespace mirelon::midi
