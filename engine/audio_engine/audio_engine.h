#pragma once
// The application's one native audio object. The shell's setup creates it
// once and registers it; every "native_" command calls the method named
// after it. It owns the engine state behind one lock, the command queue to
// the real-time mixer and the retire queue back, the shared MixerStatus, the
// meter reader and meter sink, the stem cache and the shutdown flag; three
// detached threads share it:
//
//   native-audio-stream        owns the output device and stream; served
//                              through StreamControl messages only
//   native-audio-housekeeping  every 100 ms: frees retired objects, ends a
//                              crossfade past its deadline, emits the position
//   native-audio-meters        every 33 ms: sends the newest meter snapshot
//
// With a data folder, a fourth, native-audio-fft-planning, plans the usual
// rate conversions' transforms at start; it holds nothing of the engine.
//
// Each thread holds a reference to the engine until it ends, so the engine
// is freed after shutdown() once all three have ended. Collaborators come by
// injection (EngineServices): where its events go, the per-user data folder,
// the output host and the clock through which every wait and deadline goes.
// The engine speaks in its own records (engine/records/); the command layer
// turns them into the page's JSON.
//
// Later parts of the engine (song slots, loader, prefetch, re-preparation,
// variant swap, lifecycle, controls) are more members of this class, each
// in a file of its own folder; they reach the state through lock_state(),
// post with send_command() and report with emit_engine_error().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/cache/stem_cache.h"
#include "core/mixer/meter_snapshot.h"
#include "core/mixer/mixer_command.h"
#include "core/mixer/retired_object.h"
#include "core/mixer/track_spec.h"
#include "core/rt/mixer_status.h"
#include "engine/audio_engine/engine_lock.h"
#include "engine/audio_engine/named_thread.h"
#include "engine/audio_engine/stream_control.h"
#include "engine/output/output.h"
#include "engine/records/engine_reports.h"
#include "engine/records/song_requests.h"
#include "engine/songs/stem_preparer.h"
#include "engine/state/engine_state.h"
#include "engine/state/stream_info.h"

namespace mirelon::engine {

struct ChosenDevice;

inline constexpr std::string_view kStreamThreadName = "native-audio-stream";
inline constexpr std::string_view kHousekeepingThreadName = "native-audio-housekeeping";
inline constexpr std::string_view kMeterThreadName = "native-audio-meters";
inline constexpr std::string_view kReprepareThreadName = "native-audio-reprepare";
inline constexpr std::string_view kFftPlanningThreadName = "native-audio-fft-planning";

// The FFT planner's wisdom, beside the stem cache in the data folder.
inline constexpr std::string_view kFftWisdomFileName = "fft-wisdom";

inline constexpr std::chrono::milliseconds kHousekeepingInterval{100};
inline constexpr std::chrono::milliseconds kMeterInterval{33};
// How long a requester waits for the stream thread's answer.
inline constexpr std::chrono::seconds kStreamReplyTimeout{10};
// How long shutdown() waits for the stream thread to stop.
inline constexpr std::chrono::milliseconds kShutdownWait{500};
// A device error this soon after an open is taken for the open's own
// turbulence and ignored.
inline constexpr std::chrono::milliseconds kDeviceErrorGrace{500};

struct EngineServices {
  // Where the engine's events go. Required.
  std::shared_ptr<EngineEvents> events;
  // The per-user data folder, or why there is none (the engine then runs
  // without a stem cache).
  core::Result<std::filesystem::path> data_folder = core::fail("no per-user data folder was given");
  // The output devices: open_output_host() in the program, a FakeHost's
  // make_host() in tests. Required.
  std::unique_ptr<output::Host> host;
  // Every sleep, timed wait and deadline of the engine; the system clock
  // when null.
  std::shared_ptr<core::Clock> clock;
  // How songs get their stems prepared; the audio core's when null. Tests
  // give one that holds, fails or cancels a preparation on cue.
  std::shared_ptr<StemPreparer> preparer{};
  // How create() starts the engine's threads; start_named_thread when
  // null. Tests give one that refuses a thread the way the system would.
  ThreadStarter start_thread{};
};

class AudioEngine : public std::enable_shared_from_this<AudioEngine> {
 public:
  // The shell's setup; blocks on the file system while the stem cache opens.
  // Opens the stem cache in "stem-cache" of the data folder (without one,
  // prints "[native-audio] no app data dir; stem cache disabled: {}" and runs
  // without a cache), creates the queues and starts the three threads. With
  // a data folder it also starts the FFT planning thread, which plans the
  // usual rate conversions from the wisdom file "fft-wisdom" there (having a
  // child process search them at the lowest priority, and writing the file,
  // on a machine's first start) so that loads find them ready; a load never
  // waits for that search. Opens no stream. Fails with "spawn stream
  // thread", "spawn housekeeping thread" or "spawn meter thread", then ": "
  // and the system's text ("spawn meter thread: Resource temporarily
  // unavailable (os error 11)").
  static core::Result<std::shared_ptr<AudioEngine>> create(EngineServices services);

  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;
  // Whichever thread lets go last (normally the last engine thread to end).
  ~AudioEngine();

  // --- Shared by every part of the engine ---

  // Any thread; blocks only for the engine lock. See engine_lock.h.
  EngineLock lock_state();

  // Any engine thread, never with the engine lock held; may sleep up to
  // about 500 ms on a full queue. Posts one command to the mixer; true when
  // queued. Without an active stream the command is dropped at once; a queue
  // still full after 500 tries 1 ms apart drops it with a diagnostic. A
  // dropped command's payload is released on this thread.
  bool send_command(core::MixerCommand command);

  // Any thread, never with the engine lock held; never blocks. Prints the
  // failure and reports it as an error event of the kind its code stands
  // for, with its stem id when it has one (error_report.h).
  void emit_engine_error(const core::Error& error);

  // Any thread; never blocks. Where the events go; call it never with the
  // engine lock held.
  EngineEvents& events() const noexcept { return *events_; }
  core::Clock& clock() const noexcept { return *clock_; }
  // Null without a per-user data folder.
  const core::Ref<core::StemCache>& stem_cache() const noexcept { return stem_cache_; }
  // What the mixer last reported (position, jumps, rate, playing, stream).
  const core::MixerStatus& status() const noexcept { return *status_; }
  // Any thread but the render thread; allocates the answer. The absolute
  // peak of each output channel (at most 64) since the previous call, each
  // reset to 0 (native_output_meters).
  std::vector<float> take_output_peaks() { return status_->take_output_peaks(); }
  // Any thread. How the song parts prepare stems.
  StemPreparer& preparer() const noexcept { return *preparer_; }

  // --- Meters (native_start_meters, native_stop_meters) ---

  // Any thread; never blocks for long. Meter frames go to `sink` from now
  // on, replacing any earlier sink.
  void start_meters(std::unique_ptr<MeterSink> sink);
  // Any thread; never blocks for long. No more meter frames.
  void stop_meters();

  // --- Output devices and the stream (native_warmup, native_list_output_devices,
  // native_select_output_device) ---

  // A command's worker thread, never the shell's main thread, never with the
  // engine lock held; waits for the stream thread up to 10 s. Opens or keeps
  // a stream on the chosen device and answers its description. No device
  // chosen, the stream is built on the system's default output and follows
  // it (its description stays that of the device it started on); a chosen
  // device's stream stays on that device. Fails as
  // StreamOpenFailed with "audio stream thread is gone", "audio stream
  // control timed out", a text of choose_output_device, or the open's
  // failure text. Of these only the open's failure becomes an error event,
  // and only when `report` leaves it to the stream thread.
  core::Result<StreamInfo> request_stream(DeviceChoice choice,
                                          OpenFailureReport report = OpenFailureReport::ByStreamThread);

  // A command's worker thread; waits for the stream thread up to 10 s.
  // Stores the user's choice (none: the system's default output, followed)
  // and moves the stream to it; on failure puts the previous choice back. An id of a device that
  // has gone stays stored and resolves to the default device.
  core::Result<StreamInfo> select_output_device(std::optional<std::string> device_id);

  // Any thread; may wait for the host (bounded). The host's devices as the
  // front end lists them (see output_devices.h).
  core::Result<std::vector<OutputDeviceInfo>> list_output_devices();

  // --- Pushed stems (native_push_stem_bytes) ---

  // Any thread; never blocks for long. Keeps the bytes under `key` for the
  // next load, prefetch or variant swap that needs that stem.
  void push_stem_bytes(std::string key, std::vector<std::uint8_t> bytes);

  // --- Controls: transport, master, stem mix, click and cues (engine/controls/) ---
  // Each changes EngineState under the lock, releases it and posts one
  // mixer command; a command dropped for want of a stream leaves the stored
  // setting in place. Any thread but the render thread, never with the
  // engine lock held; may wait up to about 500 ms on a full command queue.

  // Plays from `offset_sec` (negative: 0) with every voice rising from -60 dB
  // over `fade_in_sec`, after `pre_roll_sec` of clicks when the song has a
  // click; emits the position with playing true.
  void play(double offset_sec, double fade_in_sec, double pre_roll_sec);
  // Emits the position of the last rendered buffer with playing false.
  void pause();
  // Back to frame 0; emits position 0 with playing false.
  void stop();
  // Stored for every stream opened later as well.
  void set_master_volume(double db);
  // The active song becomes the outgoing one (faded to -60 dB over
  // `duration_sec` when `fade`) and its slots are dropped; the housekeeping
  // thread retires it once the deadline (duration + 100 ms) has passed.
  // Without an active song nothing happens.
  void crossfade_out(double duration_sec, bool fade);

  // The mix of one channel of the active song: a stem by its id, or the
  // click ("__click__") or cue ("__cues__") channel once configured. An id
  // that names nothing is ignored.
  void set_stem_volume(std::string_view stem_id, double db);
  void set_stem_pan(std::string_view stem_id, double pan);  // clamped to -1...1
  void set_stem_mute(std::string_view stem_id, bool muted);
  void set_stem_solo(std::string_view stem_id, bool soloed);
  void set_stem_outputs(std::string_view stem_id, std::uint16_t left, std::uint16_t right);

  // Sets (or, with none, removes) the click of the active song; may build a
  // click track of up to 100000 beats under the lock.
  void set_click(const std::optional<ClickConfig>& click);
  // Configures (or, with none, disables) the cue channel of the active song.
  void set_cue_channel(const std::optional<CueChannelConfig>& mix);
  // Stores a mono clip under `clip_id` (at most 256 ids; a new id beyond
  // that is dropped with a diagnostic, an existing id is replaced).
  void load_cue_clip(std::string clip_id, std::uint32_t sample_rate, std::vector<float> samples);
  // Schedules the stored clip at song time `at_sec`, made at the output
  // rate once per rate (under the lock); true when the command was queued.
  // False without a stream, for an unknown id, and for a clip that would
  // last more than 10 minutes at the output rate.
  bool schedule_cue(std::string_view clip_id, double at_sec);

  // --- Songs: load, prefetch, variant swap, lifecycle, waveform (engine/songs/) ---

  // A command's worker thread, never the main thread, never with the engine
  // lock held; waits for the stream thread (up to 10 s) and for the
  // preparation of every stem. Makes the song ready and installs it: a kept
  // slot with the same stems at the stream's rate is reused at once (its
  // levels taken from the request, one progress event); otherwise every stem
  // is prepared, with "native-audio:load-progress" after each, and stored in
  // a slot. A newer generation of the song cancels an older one. Fails with
  // "no stems to load", "too many stems (N > 32)", "cancelled", the stream's
  // text, "stem {id}: {message}", a re-preparation's text or
  // "internal: missing stem outcome".
  core::Result<LoadSongResult> load_song(std::string song_id, std::uint64_t generation,
                                         std::span<const StemLoadConfig> stems);
  // As load_song, but keeps the song in a slot without installing it and
  // emits nothing. complete: the song is ready in a kept slot; false when it
  // stood aside for the active song or a load of it. Fails with "no stems to
  // prefetch" and the texts of load_song.
  core::Result<PrefetchResult> prefetch_song(std::string song_id, std::uint64_t generation,
                                             std::span<const StemLoadConfig> stems);
  // A command's worker thread; blocks while the variant's stems download
  // and prepare. Replaces the audio of the named stems of the active song
  // while it plays; a stem that fails keeps its audio and is reported as an
  // event. Never fails.
  void swap_variant(std::span<const VariantStem> stems);

  // Any thread, never with the engine lock held; may wait about 500 ms on a
  // full command queue. Drop the song's slots (evict_song: this song's;
  // prepare_for_new_song: every other song's) and cancel the matching loads
  // and prefetches; the active song among them is unloaded.
  void evict_song(std::string_view song_id);
  void prepare_for_new_song(std::string_view song_id);
  // Any thread; never blocks for long. Cancels the song's loads and
  // prefetches up to `generation` and refuses them from now on.
  void cancel_load(std::string_view song_id, std::uint64_t generation);
  // As evict_song, for everything: slots, loads, prefetches, generations,
  // pushed stems, the active song and a crossfade.
  void dispose_all();
  // A command's worker thread; reads the prepared audio. The waveform of a
  // kept song. Fails with "no slot for song {id}" or "song has no decoded
  // frames".
  core::Result<std::vector<std::uint8_t>> get_mipmap(std::string_view song_id);

  // Any thread, never with the engine lock held; never blocks.
  void emit_load_progress(std::string_view song_id, std::uint32_t loaded, std::uint32_t total);
  // Any engine thread, never with the engine lock held; may wait about
  // 500 ms on a full queue. Installs the voice table and puts the transport
  // back at `position_sec` (at the stream's rate), playing when `playing`.
  void reinstall_song(std::span<const core::TrackSpec> table, double position_sec, bool playing);

  // --- Lifecycle ---

  // The shell's exit path; waits up to 500 ms for the stream thread. Raises
  // the shutdown flag (the housekeeping and meter threads end within one of
  // their periods, the FFT planning thread at once, its search ended) and
  // stops the stream thread. A second call returns at once.
  void shutdown();

 private:
  class StreamThread;
  struct OutputStream;

  AudioEngine(EngineServices services, core::Ref<core::StemCache> stem_cache);

  // Thread bodies.
  static void run_stream_thread(std::shared_ptr<AudioEngine> engine);
  void housekeeping_thread();
  void housekeeping_pass();
  void meter_thread();
  void send_meter_frame();

  // The stream thread only. Builds a mixer and a stream on the chosen device
  // and starts it; on success the stream is active and its meter reader stored.
  core::Result<OutputStream> open_output_stream(ChosenDevice& chosen);
  // The stream thread only, after every successful open (after the reply to
  // the requester): records the device, counts the open and restores the
  // active song at `position_sec`, playing if `was_playing`.
  void on_stream_opened(const StreamInfo& info, double position_sec, bool was_playing);
  // The song part's seam, called by on_stream_opened with the engine lock
  // held and `slot` the active song's: at the stream's rate the song is
  // reinstalled at once, at another it is prepared again on a
  // native-audio-reprepare thread. Releases the lock before it posts or
  // starts anything.
  void restore_active_song(EngineLock state, const SongSlot& slot, const StreamInfo& info,
                           double position_sec, bool was_playing, std::uint64_t stream_generation);

  const std::shared_ptr<EngineEvents> events_;
  const std::unique_ptr<output::Host> host_;
  const std::shared_ptr<core::Clock> clock_;
  const std::shared_ptr<StreamControlChannel> stream_control_;
  const std::shared_ptr<core::CommandQueue> commands_;
  const std::shared_ptr<core::RetireQueue> retired_;
  const std::shared_ptr<core::MixerStatus> status_;
  const core::Ref<core::StemCache> stem_cache_;
  const std::shared_ptr<StemPreparer> preparer_;

  // Lock order: meter_sink_mutex_ before meter_reader_mutex_, and neither
  // under the engine lock.
  std::mutex meter_reader_mutex_;
  std::optional<core::MeterReader> meter_reader_;  // the open stream's; kept after it is dropped
  std::mutex meter_sink_mutex_;
  std::unique_ptr<MeterSink> meter_sink_;

  std::mutex state_mutex_;
  EngineState state_;

  std::atomic<bool> shutting_down_{false};
  // Asked at shutdown: the FFT planning thread ends its search and plans
  // nothing further.
  std::stop_source fft_planning_stop_;
};

}  // namespace mirelon::engine
