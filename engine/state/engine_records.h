#pragma once
// The records that EngineState holds besides plain values: the prepared
// songs (SongSlot with its stems and its click and cue settings), the loads
// in flight, the stem files pushed ahead of a load and the cue clips. Every
// record is read and changed only under the engine lock; the shared objects
// they hold (sources, prepared audio, click tracks, cue clips, pushed bytes,
// cancel tokens) are reference-counted and immutable once built, or atomic.
// Every record can be built with designated initializers, the fields left
// out taking their defaults.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/base/ref.h"
#include "core/cache/stem_source.h"
#include "core/mixer/click_track.h"
#include "core/mixer/cue_clip.h"
#include "core/mixer/pcm_source.h"
#include "engine/records/song_requests.h"

namespace mirelon::engine {

// A raised token stays raised; loads, prefetches and variant swaps each make
// one, preparation workers and downloads poll it.
using CancelToken = core::CancelToken;
using SharedCancelToken = core::SharedCancelToken;

// The extra channels that follow a song's stems in its voice table.
enum class ExtraChannel : std::uint8_t { Click = 0, Cues = 1 };

// The reserved stem ids that name the extra channels towards the front end.
inline constexpr std::string_view kClickChannelId = "__click__";
inline constexpr std::string_view kCuesChannelId = "__cues__";

// Any thread; never blocks. "__click__" or "__cues__".
std::string_view extra_channel_id(ExtraChannel channel) noexcept;

// The mix of one channel of a song, whatever it carries: a stem, the click
// or the cue channel. A request without outputs stands for (0, 1).
struct ChannelMix {
  double volume_db = 0.0;
  double pan = 0.0;  // -1 left ... 1 right
  bool muted = false;
  bool soloed = false;
  OutputPair outputs{.left = 0, .right = 1};

  friend bool operator==(const ChannelMix&, const ChannelMix&) = default;
};

// One stem of a prepared song; its position in SongSlot::stems is its voice.
struct StemRecord {
  std::string stem_id{};
  std::string url{};          // as first requested; never changed
  std::string cache_key{};    // stem_cache_key(url)
  std::string current_url{};  // whose audio the stem holds now (a variant swap changes it)
  core::Ref<core::StemSource> source{};  // the compressed bytes, to prepare again at another rate
  core::Ref<core::PcmSource> pcm{};      // prepared at the slot's sample_rate
  ChannelMix mix{};
};

// The click channel of a song, as the front end configured it.
struct ClickState {
  std::vector<double> times{};
  std::vector<std::uint8_t> levels{};
  std::vector<core::ClickVoice> voices{};
  ChannelMix mix{};
  core::Ref<core::ClickTrack> track{};  // built from times, levels and voices
  std::uint32_t track_rate = 0;         // the output rate `track` was built at
};

// The cue channel of a song.
struct CueState {
  ChannelMix mix{};
};

// One song prepared at one output rate.
struct SongSlot {
  std::string song_id{};
  std::vector<StemRecord> stems{};     // request order; stem i is voice i
  std::vector<ExtraChannel> extras{};  // in the order first configured, each kind once
  std::optional<ClickState> click{};
  std::optional<CueState> cue{};
  double duration_sec = 0.0;     // longest stem's frames / sample_rate
  std::uint32_t sample_rate = 0;  // every stem's pcm is prepared at this rate
  // Tells this slot apart from every other slot ever built, the same song's
  // included, wherever it moves in the slot list: work begun on one slot
  // (a variant swap) lands on that slot or nowhere. 0: not numbered.
  std::uint64_t serial = 0;
};

// One running load or prefetch.
struct LoadInFlight {
  SharedCancelToken token{};
  std::uint64_t generation = 0;
};

// A compressed stem file the front end pushed ahead of its load, under the
// stable key of its URL.
struct PushedStem {
  std::string key{};
  core::SharedBytes bytes{};
};

// A cue clip the front end pushed, and its copy at the output rate once made.
struct CueClipEntry {
  std::shared_ptr<const std::vector<float>> samples{};  // mono, at source_rate
  std::uint32_t source_rate = 0;
  std::uint32_t cached_rate = 0;
  core::Ref<core::CueClip> cached_clip{};  // null until first used
};

}  // namespace mirelon::engine
