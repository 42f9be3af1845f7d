#pragma once
// The open ALSA sequencer behind AlsaMidiLayer: one client with one input
// port, subscribed to the system's announcements, and the reader thread
// "mirelon-midi-in" that polls the sequencer and a wake descriptor.
//
// alsa-lib's handle is not safe for two threads at once, so one lock covers
// every call on it: the MIDI thread's listing, subscribing and
// unsubscribing, and the reader's reading and handing on. The handlers run
// under that lock too, which is what lets an unsubscribe promise that its
// handler never runs again.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/result.h"
#include "core/cache/file_ops.h"
#include "midi/alsa/alsa_handles.h"
#include "midi/alsa/alsa_messages.h"
#include "midi/midi_layer.h"
#include "midi/alsa/sequencer_client.h"

namespace mirelon::midi {

class AlsaSequencer final : public SequencerClient {
 public:
  // The MIDI thread; blocks briefly on the system. Opens the sequencer as
  // client `client_name`, creates its input port, subscribes it to the
  // announcements and starts the reader. Fails with the system's text.
  static core::Result<std::shared_ptr<AlsaSequencer>> open(std::string_view client_name);

  // Stops the reader and closes the sequencer.
  ~AlsaSequencer() override;
  AlsaSequencer(const AlsaSequencer&) = delete;
  AlsaSequencer& operator=(const AlsaSequencer&) = delete;

  // The reader stops for good when poll fails or the sequencer's descriptor
  // reports an error or a hang-up; this says why.
  std::optional<std::string> failure() override;
  std::vector<MidiPort> list_ports() override;
  // Subscribes this client's input port to `address`.
  core::Status subscribe(AlsaAddress address, std::string_view client_name, MidiIgnore ignore,
                         MidiMessageHandler handler) override;
  void unsubscribe(AlsaAddress address) override;

 private:
  struct Subscription {
    MidiIgnore ignore;
    MidiMessageHandler handler;
  };

  AlsaSequencer(AlsaSeqPtr seq, int client, int port, std::string client_name, AlsaEventDecoder decoder,
                core::UniqueFd wake);
  void read_events();
  // Under the lock: reads and hands on what is waiting.
  void drain();
  void take(const snd_seq_event_t& event);

  std::mutex mutex_;
  AlsaSeqPtr seq_;
  const int client_;
  const int port_;
  std::string client_name_;
  AlsaEventDecoder decoder_;
  std::map<AlsaAddress, Subscription> subscriptions_;
  // Ports and clients that the announcements said have left, since the
  // last listing.
  std::set<AlsaAddress> exited_ports_;
  std::set<int> exited_clients_;
  // Why the reader stopped, once it has.
  std::optional<std::string> failure_;
  core::UniqueFd wake_;
  std::thread reader_;
};

}  // namespace mirelon::midi
