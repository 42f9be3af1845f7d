/*
 * Opens one sequencer client with one input port and runs a reader thread that polls the
 * sequencer's descriptors together with an eventfd. The reader drains events under mutex_. It
 * records port and client exits from the system announce port for the next list_ports, and passes
 * events from subscribed sources through the decoder to their handlers. On the MIDI thread,
 * list_ports, subscribe and unsubscribe take the same lock, so a handler never runs while a
 * subscription changes. The destructor writes to the eventfd to end the reader, and a reader that
 * ends with an error leaves its text for failure().
 */
#include "midi/alsa/alsa_sequencer.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/os_error.h"
#include "midi/alsa/descriptor_reader.h"

namespace mirelon::midi {
namespace {

constexpr const char* kReaderThreadName = "mirelon-midi-in";
// The name of this client's one port.
constexpr const char* kInputPortName = "Mirelon";

// Accepts only a whole, non-empty, non-negative decimal: "24" gives 24, while "24x", "-1" and ""
// fail, and so does a number past int's range, because from_chars reports it as out of range.
bool parse_number(std::string_view text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= 0;
}

}  // namespace

std::string alsa_port_id(AlsaAddress address) { return fmt::format("{}:{}", address.client, address.port); }

// Splits at the first ':', so "24:0" gives client 24, port 0; "24" has no colon and fails, and
// "24:0:1" fails because "0:1" is not a whole number.
std::optional<AlsaAddress> parse_alsa_port_id(std::string_view id) {
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  AlsaAddress address;
  if (!parse_number(id.substr(0, colon), address.client) || !parse_number(id.substr(colon + 1), address.port)) {
    return std::nullopt;
  }
  return address;
}

core::Result<std::shared_ptr<AlsaSequencer>> AlsaSequencer::open(std::string_view client_name) {
  quiet_alsa_errors();
  snd_seq_t* raw = nullptr;
  // Opened for input only and non-blocking, so the snd_seq_event_input call in drain answers
  // -EAGAIN when nothing is waiting instead of waiting itself.
  int result = snd_seq_open(&raw, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
  if (result < 0) return core::fail(alsa_error_text(result));
  AlsaSeqPtr seq(raw);

  const std::string name(client_name);
  result = snd_seq_set_client_name(seq.get(), name.c_str());
  if (result < 0) return core::fail(alsa_error_text(result));
  // WRITE and SUBS_WRITE let the connections that subscribe makes route other ports' events into
  // this port; a negative result is an error code.
  const int port = snd_seq_create_simple_port(seq.get(), kInputPortName,
                                              SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) return core::fail(alsa_error_text(port));
  // Port and client exits, so that a port that leaves and comes back at the
  // same address between two scans is seen to have gone.
  result = snd_seq_connect_from(seq.get(), port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  if (result < 0) return core::fail(alsa_error_text(result));
  const int client = snd_seq_client_id(seq.get());
  if (client < 0) return core::fail(alsa_error_text(client));

  core::Result<AlsaEventDecoder> decoder = AlsaEventDecoder::create();
  if (!decoder.ok()) return core::fail(std::move(decoder).error());
  // Non-blocking, so the destructor's write never waits; this descriptor becoming readable is what
  // ends the reader's poll loop.
  core::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return core::fail(core::os_error_text(errno));

  std::shared_ptr<AlsaSequencer> sequencer(
      new AlsaSequencer(std::move(seq), client, port, name, std::move(decoder).value(), std::move(wake)));
  try {
    // The thread captures a raw pointer: a captured shared_ptr would keep the sequencer alive for
    // as long as the thread runs, and only the destructor stops the thread. If starting the thread
    // throws, the return drops the last owner, and the destructor finds reader_ not joinable and
    // skips the wake.
    sequencer->reader_ = std::thread([raw_sequencer = sequencer.get()] { raw_sequencer->read_events(); });
  } catch (const std::system_error& error) {
    return core::fail(core::os_error_text(error.code()));
  }
  return sequencer;
}

AlsaSequencer::AlsaSequencer(AlsaSeqPtr seq, int client, int port, std::string client_name,
                             AlsaEventDecoder decoder, core::UniqueFd wake)
    : seq_(std::move(seq)),
      client_(client),
      port_(port),
      client_name_(std::move(client_name)),
      decoder_(std::move(decoder)),
      wake_(std::move(wake)) {}

// Writing 1 makes the eventfd readable, so read_until_woken returns and the join completes; a
// reader that already stopped on a failure is joined at once. Members go only after this, so the
// handle outlives the reader.
AlsaSequencer::~AlsaSequencer() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
    reader_.join();
  }
}

// Both info objects are allocated before the lock is taken. The lock is then held for the whole
// query, so the reader cannot use the handle meanwhile, and no exit can arrive between the renewed
// checks and the clearing.
std::vector<MidiPort> AlsaSequencer::list_ports() {
  snd_seq_client_info_t* raw_client = nullptr;
  snd_seq_port_info_t* raw_port = nullptr;
  if (snd_seq_client_info_malloc(&raw_client) < 0) throw std::bad_alloc();
  AlsaClientInfoPtr client_info(raw_client);
  if (snd_seq_port_info_malloc(&raw_port) < 0) throw std::bad_alloc();
  AlsaPortInfoPtr port_info(raw_port);

  std::vector<std::pair<AlsaAddress, MidiPort>> found;
  std::lock_guard lock(mutex_);
  // A client of -1 makes the first query return the lowest-numbered client, and each later query
  // moves to the next one; the port loop at 324 works the same way.
  snd_seq_client_info_set_client(client_info.get(), -1);
  while (snd_seq_query_next_client(seq_.get(), client_info.get()) >= 0) {
    const int client = snd_seq_client_info_get_client(client_info.get());
    if (client == SND_SEQ_CLIENT_SYSTEM || client == client_) continue;
    snd_seq_port_info_set_client(port_info.get(), client);
    snd_seq_port_info_set_port(port_info.get(), -1);
    while (snd_seq_query_next_port(seq_.get(), port_info.get()) >= 0) {
      if (!is_listed_input_port(snd_seq_port_info_get_capability(port_info.get()),
                                snd_seq_port_info_get_type(port_info.get()))) {
        continue;
      }
      const AlsaAddress address{client, snd_seq_port_info_get_port(port_info.get())};
      // A device at 24:0 that is unplugged and plugged back between two listings shows up at 24:0
      // again, but its exit left 24 in exited_clients_, so it is marked renewed.
      const bool renewed = exited_ports_.contains(address) || exited_clients_.contains(client);
      found.emplace_back(address, MidiPort{alsa_port_id(address),
                                           alsa_display_name(snd_seq_port_info_get_name(port_info.get())), renewed});
    }
  }
  // Cleared at every listing, so an exit marks ports in the next listing only.
  exited_ports_.clear();
  exited_clients_.clear();

  // Sorts by the address's defaulted ordering, client first, then port.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MidiPort> ports;
  ports.reserve(found.size());
  for (auto& [address, port] : found) ports.push_back(std::move(port));
  return ports;
}

// The client is renamed only when the name differs. The entry is stored only after the connection
// succeeds, and under the lock that take also holds, so the reader sees either no entry for the
// address or the whole entry.
core::Status AlsaSequencer::subscribe(AlsaAddress address, std::string_view client_name, MidiIgnore ignore,
                                      MidiMessageHandler handler) {
  std::lock_guard lock(mutex_);
  if (client_name != client_name_) {
    const std::string name(client_name);
    const int renamed = snd_seq_set_client_name(seq_.get(), name.c_str());
    if (renamed < 0) return core::fail(alsa_error_text(renamed));
    client_name_ = name;
  }
  // An address already subscribed answers "Device or resource busy".
  const int result = snd_seq_connect_from(seq_.get(), port_, address.client, address.port);
  if (result < 0) return core::fail(alsa_error_text(result));
  subscriptions_.insert_or_assign(address, Subscription{ignore, std::move(handler)});
  return {};
}

// A failed disconnect is ignored. The erase happens under the lock that every handler call runs
// under, so once this returns, the handler cannot run again.
void AlsaSequencer::unsubscribe(AlsaAddress address) {
  std::unique_lock lock(mutex_);
  // A port that has gone took its subscription with it: nothing to undo.
  (void)snd_seq_disconnect_from(seq_.get(), port_, address.client, address.port);
  const auto found = subscriptions_.find(address);
  if (found == subscriptions_.end()) return;
  // The handler (and the listener it holds) goes after the lock.
  Subscription gone = std::move(found->second);
  subscriptions_.erase(found);
  // gone is destroyed when the function returns, after this unlock, so whatever the handler holds
  // is destroyed without mutex_ held.
  lock.unlock();
}

void AlsaSequencer::read_events() {
  (void)pthread_setname_np(pthread_self(), kReaderThreadName);
  std::vector<pollfd> fds;
  {
    std::lock_guard lock(mutex_);
    const int count = snd_seq_poll_descriptors_count(seq_.get(), POLLIN);
    // A negative count or fill, which is an error, clamps to zero, leaving only the wake
    // descriptor to poll.
    fds.resize(static_cast<std::size_t>(std::max(count, 0)));
    const int filled = snd_seq_poll_descriptors(seq_.get(), fds.data(), static_cast<unsigned int>(fds.size()), POLLIN);
    fds.resize(static_cast<std::size_t>(std::max(filled, 0)));
  }
  core::Status ended = read_until_woken(wake_.get(), fds, [this] {
    std::lock_guard lock(mutex_);
    drain();
  });
  // The reason is stored under the lock so that failure(), on the MIDI thread, reads it whole.
  if (!ended.ok()) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(ended).error().text;
  }
}

std::optional<std::string> AlsaSequencer::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

// Reads until the sequencer has nothing left: -ENOSPC skips ahead, and any other negative result
// or a null event ends the loop.
void AlsaSequencer::drain() {
  for (;;) {
    snd_seq_event_t* event = nullptr;
    const int result = snd_seq_event_input(seq_.get(), &event);
    // The kernel's queue overflowed: those events are lost; read on.
    if (result == -ENOSPC) continue;
    if (result < 0 || event == nullptr) return;  // -EAGAIN: nothing left
    take(*event);
  }
}

void AlsaSequencer::take(const snd_seq_event_t& event) {
  // These announcements arrive because open connected this port to the system announce port; only
  // port and client exits are kept.
  if (event.source.client == SND_SEQ_CLIENT_SYSTEM && event.source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
    if (event.type == SND_SEQ_EVENT_PORT_EXIT) {
      exited_ports_.insert(AlsaAddress{event.data.addr.client, event.data.addr.port});
    } else if (event.type == SND_SEQ_EVENT_CLIENT_EXIT) {
      exited_clients_.insert(event.data.addr.client);
    }
    return;
  }
  // Events still queued from a source that was unsubscribed, or from one
  // never subscribed, go nowhere.
  const auto found = subscriptions_.find(AlsaAddress{event.source.client, event.source.port});
  if (found == subscriptions_.end()) return;
  // An exception from the decoder or a handler must not reach the thread function, where it would
  // end the program.
  try {
    decoder_.decode(event, found->second.ignore, found->second.handler);
  } catch (...) {
    // Out of memory while writing a record: that message is lost, the
    // reader goes on.
  }
}

}  // namespace mirelon::midi
