#pragma once
// The MIDI input layer over the ALSA sequencer (libasound). One sequencer
// client, "Mirelon", with one input port, opened at the first listing and
// kept while the layer lives; each open port is a subscription of that
// input port to the port's address.
//
// - Listing: the ports of every client but the system (0) and this one
//   that others can read by subscription and that are MIDI ports, by
//   client, then port.
// - Identifier: the address "client:port" ("24:0"). Display name: the
//   port's own name, valid UTF-8, no address in it (two identical devices
//   show the same name under two identifiers).
// - Messages: system exclusive, timing clock and active sensing as the
//   ignore setting says; the rest as MIDI bytes without running status,
//   one message per call.
// - A sequencer that cannot be opened (no /dev/snd/seq, no permission)
//   lists no ports, and is tried again at the next listing; the first
//   failure in a row prints "[midi] could not open ALSA sequencer: {}".
// - A sequencer whose reader stopped for good (an error or a hang-up on
//   its descriptor) is let go at the next listing, which opens a new one
//   and marks every port renewed, so that the MIDI thread opens them again
//   on it. The first such failure in a row prints "[midi] reading the ALSA
//   sequencer failed: {}; opening it again"; a sequencer seen reading at a
//   later listing ends the row.

#include <memory>
#include <string_view>
#include <vector>

#include "midi/alsa/sequencer_client.h"
#include "midi/midi_layer.h"

namespace mirelon::midi {

inline constexpr std::string_view kAlsaSequencerName = "ALSA sequencer";

class AlsaMidiLayer final : public MidiInputLayer {
 public:
  // Never blocks: nothing opens before the first listing. The program's
  // layer opens AlsaSequencer clients; a test gives its own opener.
  AlsaMidiLayer();
  explicit AlsaMidiLayer(SequencerOpener open_sequencer);
  // Closes the sequencer once its connections have gone.
  ~AlsaMidiLayer() override;
  AlsaMidiLayer(const AlsaMidiLayer&) = delete;
  AlsaMidiLayer& operator=(const AlsaMidiLayer&) = delete;

  std::vector<MidiPort> list_ports() override;
  // The connection name names the sequencer client.
  core::Result<std::unique_ptr<MidiConnection>> open(const MidiPort& port, MidiIgnore ignore,
                                                     std::string_view connection_name,
                                                     MidiMessageHandler handler) override;

 private:
  SequencerOpener open_sequencer_;
  std::shared_ptr<SequencerClient> sequencer_;
  // The last attempt to open the sequencer failed (and said so).
  bool open_failed_ = false;
  // A reader's failure was told, and no sequencer has been seen reading at
  // a listing since.
  bool read_failure_told_ = false;
};

}  // namespace mirelon::midi
