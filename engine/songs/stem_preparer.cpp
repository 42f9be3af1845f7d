/*
 * Binds the StemPreparer interface to the audio core. AudioCorePreparer passes each call, with its
 * arguments unchanged, straight to core::prepare_stems or core::prepare_stem, so cancellation,
 * progress and cache use are exactly the core's. audio_core_preparer hands every caller the same
 * instance.
 */
#include "engine/songs/stem_preparer.h"

#include "core/prepare/prepare_stem.h"

namespace mirelon::engine {
namespace {

class AudioCorePreparer final : public StemPreparer {
 public:
  core::PrepareStemsResult prepare_stems(std::span<const core::StemJob> jobs, std::uint32_t output_rate,
                                         const core::CancelToken& cancel, const core::PrepareProgress& progress,
                                         const core::StemCache* cache) override {
    return core::prepare_stems(jobs, output_rate, cancel, progress, cache);
  }

  core::Result<core::Ref<core::PcmSource>> prepare_stem(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t output_rate) override {
    return core::prepare_stem(bytes, output_rate);
  }
};

}  // namespace

std::shared_ptr<StemPreparer> audio_core_preparer() {
  // A function-local static is built once, on the first call, and that initialization is
  // thread-safe; every later call returns the same shared object.
  static const std::shared_ptr<StemPreparer> preparer = std::make_shared<AudioCorePreparer>();
  return preparer;
}

}  // namespace mirelon::engine
