// The cue clips: stored under their ids apart from songs and streams, and
// scheduled at a song time, made at the output rate once per rate.

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "core/base/diagnostics.h"
#include "core/base/units.h"
#include "engine/audio_engine/audio_engine.h"
#include "engine/controls/cue_clip_table.h"

namespace mirelon::engine {

void AudioEngine::load_cue_clip(std::string clip_id, std::uint32_t sample_rate, std::vector<float> samples) {
  CueClipStoreOutcome outcome;
  try {
    CueClipEntry entry{.samples = std::make_shared<const std::vector<float>>(std::move(samples)),
                       .source_rate = sample_rate};
    EngineLock state = lock_state();
    outcome = store_cue_clip(state->cue_clips, std::move(clip_id), std::move(entry));
  } catch (const std::bad_alloc&) {
    core::diagnostic("[native-audio] cue clip not stored: out of memory");
    return;
  }
  // The command answers null all the same; the loss shows here.
  if (outcome.stored == CueClipStored::TableFull) core::diagnostic(kCueClipTableFullText);
  // outcome.displaced, the replaced or refused samples, is freed here, after the lock.
}

bool AudioEngine::schedule_cue(std::string_view clip_id, double at_sec) {
  const std::uint32_t rate = status_->sample_rate();
  if (rate == 0) return false;
  core::Ref<core::CueClip> clip;
  std::optional<CueClipRefusal> refusal;
  {
    EngineLock state = lock_state();
    const auto entry = state->cue_clips.find(clip_id);
    if (entry == state->cue_clips.end()) return false;
    // A copy made at another rate, which this one replaces, goes after the lock.
    if (entry->second.cached_rate != rate) state.release_after_unlock(entry->second.cached_clip);
    auto made = cue_clip_at_rate(entry->second, rate);
    if (made) {
      clip = std::move(made).value();
    } else {
      refusal = made.error();
    }
  }
  if (refusal == CueClipRefusal::TooLong) {
    core::diagnostic(kCueClipTooLongText);
    return false;
  }
  if (refusal == CueClipRefusal::OutOfMemory) {
    core::diagnostic("[native-audio] cue clip not scheduled: out of memory");
    return false;
  }
  // The song time at the rate as it stands now.
  const std::uint64_t start_frame = core::seconds_to_frames(at_sec, status_->sample_rate());
  return send_command(core::MixerCommand::schedule_cue(start_frame, std::move(clip)));
}

}  // namespace mirelon::engine
