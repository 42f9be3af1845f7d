#include "midi/alsa/alsa_midi_layer.h"

#include <string>
#include <utility>

#include "core/base/diagnostics.h"
#include "midi/alsa/alsa_sequencer.h"

namespace mirelon::midi {
namespace {

// The sequencer client's name until an open names it.
constexpr std::string_view kClientName = "Mirelon";

class AlsaConnection final : public MidiConnection {
 public:
  AlsaConnection(std::shared_ptr<AlsaSequencer> sequencer, AlsaAddress address)
      : sequencer_(std::move(sequencer)), address_(address) {}
  ~AlsaConnection() override { sequencer_->unsubscribe(address_); }

 private:
  std::shared_ptr<AlsaSequencer> sequencer_;
  AlsaAddress address_;
};

}  // namespace

AlsaMidiLayer::AlsaMidiLayer() = default;
AlsaMidiLayer::~AlsaMidiLayer() = default;

std::vector<MidiPort> AlsaMidiLayer::list_ports() {
  if (sequencer_ == nullptr) {
    core::Result<std::shared_ptr<AlsaSequencer>> opened = AlsaSequencer::open(kClientName);
    if (!opened.ok()) {
      if (!open_failed_) core::diagnostic(midi_open_failure_line(kAlsaSequencerName, opened.error().text));
      open_failed_ = true;
      return {};
    }
    open_failed_ = false;
    sequencer_ = std::move(opened).value();
  }
  return sequencer_->list_ports();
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
