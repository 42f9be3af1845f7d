// Random scripts of commands and buffers, played into the real mixer and into
// the frame-by-frame model of its rules: every output sample, the status and
// every meter snapshot must agree to the bit.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/core/mixer/mixer_rig.h"
#include "tests/core/mixer/reference_mixer.h"

namespace mirelon::core {
namespace {

// Drives the real mixer and the ReferenceMixer model in lockstep. Each random choice is drawn once
// and the same value goes to both sides, so any difference in output, status or meters comes from
// the mixer. A seed fixes the whole run, so a failing seed can be replayed.
class Script {
 public:
  Script(std::uint32_t seed, std::uint16_t channels)
      : random_(seed), channels_(channels), rig_(48000, channels, 0.9f), model_(48000, channels, 0.9f) {
    // Five random stereo sources of 200 to 6000 frames. The rig and the model are given these same
    // objects, so both read identical samples.
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t frames = uniform(200, 6000);
      sources_.push_back(test::make_source(
          frames, [this](std::uint64_t) { return sample(); }, [this](std::uint64_t) { return sample(); }));
    }
    for (int i = 0; i < 2; ++i) {
      std::vector<double> times;
      // Beat times spread from -1.0 to 7.0 seconds in millisecond steps, so some fall before the
      // start.
      for (int b = 0; b < 40; ++b) times.push_back(static_cast<double>(uniform(0, 8000)) / 1000.0 - 1.0);
      const ClickVoice voices[] = {{1000.0, 0.9, 0.02}, {1500.0, 0.6, 0.005}, {700.0, 0.3, 0.03}};
      auto track = ClickTrack::build(times, std::vector<std::uint8_t>{0, 1, 2, 5}, voices, 48000);
      clicks_.push_back(std::move(*track));
    }
    for (int i = 0; i < 4; ++i) {
      // Four cue clips of 5 to 900 random samples each.
      std::vector<float> samples(uniform(5, 900));
      for (float& s : samples) s = sample();
      clips_.push_back(std::move(*CueClip::make(std::move(samples))));
    }
  }

  void step() {
    // Zero to four commands come before each buffer, each posted to the rig and applied to the
    // model in the same order.
    const int commands = static_cast<int>(uniform(0, 4));
    for (int i = 0; i < commands; ++i) command();
    // One buffer in four is short (0 to 40 frames, zero included); the rest are 1 to 1300 frames.
    std::size_t frames = uniform(0, 3) == 0 ? uniform(0, 40) : uniform(1, 1300);
    std::size_t samples = frames * channels_;
    // Only with more than one channel can a buffer end inside a frame.
    if (channels_ > 1 && uniform(0, 5) == 0) samples += uniform(1, channels_ - 1);  // a partial frame
    // Both buffers start at 7.0, so a sample that either side leaves unwritten shows up as a
    // mismatch.
    std::vector<float> actual(samples, 7.0f);
    std::vector<float> expected(samples, 7.0f);
    rig_.mixer->render(actual, channels_);
    model_.render(expected, channels_);
    // memcmp compares bits: 0.0 against -0.0 counts as a difference, and identical NaNs count as
    // equal, both the opposite of a float comparison.
    for (std::size_t i = 0; i < samples; ++i) {
      ASSERT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(float)), 0)
          << "sample " << i << " of " << samples << ": " << actual[i] << " != " << expected[i] << " at step " << steps_;
    }
    ASSERT_EQ(rig_.status->position(), model_.position()) << steps_;
    ASSERT_EQ(rig_.status->jumps(), model_.jumps()) << steps_;
    ASSERT_EQ(rig_.status->playing(), model_.playing()) << steps_;
    // The snapshot is read only when the model says this buffer published, and it is compared
    // across all kMaxVoices slots, unused ones included.
    ASSERT_EQ(rig_.meters.has_new(), model_.published()) << steps_;
    if (model_.published()) {
      const MeterSnapshot& snapshot = rig_.meters.read();
      ASSERT_EQ(snapshot.voice_count, model_.snapshot().voice_count) << steps_;
      for (std::size_t v = 0; v < kMaxVoices; ++v) {
        ASSERT_EQ(snapshot.voices[v], model_.snapshot().voices[v]) << "voice " << v << " at step " << steps_;
      }
    }
    // Freeing what the mixer retired after every step keeps retired objects from piling up across
    // the 200 steps.
    rig_.drain_retired();
    ++steps_;
  }

 private:
  // Both bounds are inclusive.
  std::uint64_t uniform(std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random_);
  }
  float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random_); }
  float sample() { return unit() * 2.0f - 1.0f; }
  bool coin() { return uniform(0, 1) == 1; }
  // Ranges up to channels_ + 1, two past the last stream channel, so outputs that name missing
  // channels are exercised.
  std::uint16_t channel() { return static_cast<std::uint16_t>(uniform(0, channels_ + 1)); }
  // One draw in seven gives exactly 0; otherwise the gain lies in [0, 1.5).
  float gain() { return uniform(0, 6) == 0 ? 0.0f : unit() * 1.5f; }
  // One draw in five is exactly centred; otherwise the pan lies in [-1.3, 1.3), a little past full
  // left and right.
  float pan() { return uniform(0, 4) == 0 ? 0.0f : unit() * 2.6f - 1.3f; }
  // Indices 0 to 7; a table from specs() may have fewer tracks, so commands can name a voice that
  // does not exist.
  std::uint64_t voice() { return uniform(0, 7); }
  std::uint64_t near_position() {
    // Aims up to 3000 frames past the model's current table position, or past 0 with no song
    // loaded, so starts, jumps and cues land near playback.
    const SongTable* table = model_.current();
    const std::uint64_t position = table != nullptr ? table->position : 0;
    return position + uniform(0, 3000);
  }
  // One in four gives a zero-length ramp; otherwise 1 to 3000 frames.
  std::uint32_t ramp() { return static_cast<std::uint32_t>(uniform(0, 3) == 0 ? 0 : uniform(1, 3000)); }

  std::vector<TrackSpec> specs() {
    std::vector<TrackSpec> out;
    // Zero to six stems, so an empty table is possible.
    const std::uint64_t stems = uniform(0, 6);
    for (std::uint64_t i = 0; i < stems; ++i) {
      TrackSpec spec = test::stem(sources_[uniform(0, sources_.size() - 1)], gain(), pan(), channel(), channel());
      if (coin()) spec.right = spec.left;
      spec.muted = uniform(0, 6) == 0;
      spec.soloed = uniform(0, 8) == 0;
      out.push_back(spec);
    }
    if (coin()) {
      // Half the tables get a click track, half of those with no click data. It is inserted at a
      // random index, so it need not follow the stems.
      TrackSpec click = test::extra(TrackKind::Click, coin() ? clicks_[uniform(0, 1)] : nullptr, gain());
      click.left = channel();
      click.right = coin() ? click.left : channel();
      click.pan = pan();
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(uniform(0, out.size())), click);
    }
    if (coin()) {
      // A cue track, when present, always comes last.
      TrackSpec cue = test::extra(TrackKind::Cue, nullptr, gain());
      cue.left = channel();
      cue.right = channel();
      cue.soloed = uniform(0, 6) == 0;
      out.push_back(cue);
    }
    return out;
  }

  // A refused push would leave rig and model apart, so it is a fatal failure; the test loop stops
  // at its next check.
  void post(MixerCommand command) { ASSERT_TRUE(rig_.commands->try_push(command)); }

  void command() {
    // 25 outcomes: cases 0 to 23 plus the default (24). Cases 15 and 16 both schedule a cue, so
    // cues come twice as often as any other command.
    switch (uniform(0, 24)) {
      case 0: {
        const auto song = specs();
        // The rig's table is moved into the command, so the model gets its own table built from
        // the same specs.
        post(MixerCommand::set_song(test::build_table(song)));
        model_.set_song(test::build_table(song));
        break;
      }
      case 1: {
        // Half the plays carry a pre-roll of up to 3000 frames; the start gain stays below 0.01.
        const MixerCommand::Play play{near_position(), coin() ? uniform(0, 3000) : 0, ramp(), unit() * 0.01f};
        post(play);
        model_.play(play.start_frame, play.pre_roll_frames, play.fade_frames, play.start_gain);
        break;
      }
      case 2:
        post(MixerCommand::Pause{});
        model_.pause();
        break;
      case 3:
        post(MixerCommand::Stop{});
        model_.stop();
        break;
      case 4: {
        const std::uint64_t frame = uniform(0, 7000);
        post(MixerCommand::Seek{frame});
        model_.seek(frame);
        break;
      }
      case 5: {
        // Half the jumps sit at the near position itself; the rest fall up to 2000 frames later.
        const std::uint64_t at = near_position() + (coin() ? 0 : uniform(0, 2000));
        const std::uint64_t to = uniform(0, 6000);
        post(MixerCommand::ScheduleJump{at, to});
        model_.schedule_jump(at, to);
        break;
      }
      case 6: {
        // Voice and gain go into locals because each call draws anew; calling them again for the
        // model would send it different values.
        const auto v = voice();
        const float g = gain();
        post(MixerCommand::SetStemGain{v, g});
        model_.set_gain(v, g);
        break;
      }
      case 7: {
        const auto v = voice();
        const float p = pan();
        post(MixerCommand::SetStemPan{v, p});
        model_.set_pan(v, p);
        break;
      }
      case 8: {
        const auto v = voice();
        const bool muted = coin();
        post(MixerCommand::SetStemMute{v, muted});
        model_.set_mute(v, muted);
        break;
      }
      case 9: {
        const auto v = voice();
        const bool soloed = uniform(0, 2) == 0;
        post(MixerCommand::SetStemSolo{v, soloed});
        model_.set_solo(v, soloed);
        break;
      }
      case 10: {
        // Master gain between 0.2 and 1.2.
        const float g = 0.2f + unit();
        post(MixerCommand::SetMasterGain{g});
        model_.set_master(g);
        break;
      }
      case 11: {
        // A quarter of the targets are 0; the rest split between exactly 0.001 and a value from
        // 0.01 up.
        const float target = uniform(0, 3) == 0 ? 0.0f : coin() ? 0.001f : unit() + 0.01f;
        const std::uint32_t frames = ramp();
        post(MixerCommand::SetSongFade{target, frames});
        model_.set_fade(target, frames);
        break;
      }
      case 12: {
        const auto v = voice();
        const std::uint16_t left = channel();
        const std::uint16_t right = coin() ? left : channel();
        post(MixerCommand::SetStemOutputs{v, left, right});
        model_.set_outputs(v, left, right);
        break;
      }
      case 13: {
        const auto v = voice();
        const auto& source = sources_[uniform(0, sources_.size() - 1)];
        post(MixerCommand::swap_stem_source(v, source));
        model_.swap_source(v, source);
        break;
      }
      case 14: {
        const MixerCommand::SetCueChannel cue{uniform(0, 4) != 0, uniform(0, 5) == 0, uniform(0, 5) == 0,
                                              channel(), channel(), gain(), pan()};
        post(cue);
        model_.set_cue_channel(cue);
        break;
      }
      case 15:
      case 16: {
        const std::uint64_t start = near_position();
        const auto& clip = clips_[uniform(0, clips_.size() - 1)];
        post(MixerCommand::schedule_cue(start, clip));
        model_.schedule_cue(start, clip);
        break;
      }
      case 17: {
        MixerCommand::SetClick click{uniform(0, 5) == 0, uniform(0, 5) == 0, channel(), channel(), gain(), pan(),
                                     nullptr};
        // Half the clicks send both sides to one channel, and a quarter carry no track.
        if (coin()) click.right = click.left;
        const Ref<ClickTrack> track = uniform(0, 3) == 0 ? nullptr : clicks_[uniform(0, 1)];
        post(MixerCommand::set_click(click, track));
        model_.set_click(click, track);
        break;
      }
      case 18: {
        const bool fade = coin();
        const std::uint32_t frames = ramp();
        // Each crossfade gets a fresh token, starting from 1.
        const std::uint64_t token = ++token_;
        post(MixerCommand::CrossfadeOut{fade, frames, 0.001f, token});
        model_.crossfade_out(fade, frames, 0.001f, token);
        break;
      }
      case 19: {
        // Half the ends name the latest token and half the one before it, so stale tokens are
        // exercised. Before any crossfade token_ is 0, and subtracting 1 wraps to the largest
        // uint64 value.
        const std::uint64_t token = token_ - uniform(0, 1);
        post(MixerCommand::EndCrossfade{token});
        model_.end_crossfade(token);
        break;
      }
      case 20:
        // One time in four the song is unloaded; otherwise cues are cancelled.
        if (uniform(0, 3) == 0) {
          post(MixerCommand::UnloadSong{});
          model_.unload();
        } else {
          post(MixerCommand::CancelCues{});
          model_.cancel_cues();
        }
        break;
      case 21: {
        const auto& source = sources_[uniform(0, sources_.size() - 1)];
        const std::uint32_t in = ramp();
        const std::uint32_t out = ramp();
        post(MixerCommand::start_loop(source, in, out));
        model_.start_loop(source, in, out);
        break;
      }
      case 22: {
        const std::uint32_t frames = ramp();
        post(MixerCommand::StopLoops{frames});
        model_.stop_loops(frames);
        break;
      }
      case 23: {
        const float g = unit();
        post(MixerCommand::SetLoopGain{g});
        model_.set_loop_gain(g);
        break;
      }
      default: {
        const std::uint16_t left = channel();
        const std::uint16_t right = channel();
        post(MixerCommand::SetLoopOutputs{left, right});
        model_.set_loop_outputs(left, right);
        break;
      }
    }
  }

  // Every draw in the constructor, in specs() and in command() comes from here in a fixed order,
  // so the seed alone decides the run.
  std::mt19937_64 random_;
  std::uint16_t channels_;
  test::MixerRig rig_;
  test::ReferenceMixer model_;
  std::vector<Ref<PcmSource>> sources_;
  std::vector<Ref<ClickTrack>> clicks_;
  std::vector<Ref<CueClip>> clips_;
  // Last crossfade token handed out; 0 until the first CrossfadeOut.
  std::uint64_t token_ = 0;
  // Completed steps, reported in failure messages.
  int steps_ = 0;
};

TEST(MixerReferenceTest, RandomScriptsRenderTheSameBitsAsTheFrameByFrameRules) {
  const std::uint16_t channel_counts[] = {1, 2, 3, 6};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // seed % 4 picks the channel count, so seeds 1, 2, 3 and 4 run 2, 3, 6 and 1 channels.
    const std::uint16_t channels = channel_counts[seed % 4];
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << channels << " channels");
    Script script(seed, channels);
    for (int i = 0; i < 200; ++i) {
      script.step();
      // An ASSERT inside step only leaves step, so the test checks here and stops at the first
      // mismatch instead of running on with rig and model out of step.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace mirelon::core
