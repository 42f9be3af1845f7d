#pragma once
// Owning handles for alsa-lib objects, and the one place that turns its
// error codes (negative errno values) into text.

#include <alsa/asoundlib.h>

#include <memory>
#include <string>

namespace mirelon::midi {

struct AlsaDeleter {
  void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
  void operator()(snd_midi_event_t* decoder) const { snd_midi_event_free(decoder); }
  void operator()(snd_seq_client_info_t* info) const { snd_seq_client_info_free(info); }
  void operator()(snd_seq_port_info_t* info) const { snd_seq_port_info_free(info); }
};

using AlsaSeqPtr = std::unique_ptr<snd_seq_t, AlsaDeleter>;
using AlsaMidiEventPtr = std::unique_ptr<snd_midi_event_t, AlsaDeleter>;
using AlsaClientInfoPtr = std::unique_ptr<snd_seq_client_info_t, AlsaDeleter>;
using AlsaPortInfoPtr = std::unique_ptr<snd_seq_port_info_t, AlsaDeleter>;

// Any thread; never blocks. An alsa-lib result code below zero as the
// system's error text, "No such file or directory (os error 2)".
std::string alsa_error_text(int result);

// Any thread; never blocks for long. alsa-lib writes its own errors to
// standard error unless its handler is replaced: from the first call on,
// this process's alsa-lib says nothing, and our diagnostics speak for it.
void quiet_alsa_errors();

}  // namespace mirelon::midi
