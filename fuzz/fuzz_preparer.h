#pragma once
// The dispatch fuzzer's stem preparation: instant, deterministic and
// without any network or decoder. A stem's "audio" is a short constant
// signal whose length follows from its bytes (the pushed bytes, else its
// URL), so loads, prefetches, swaps and re-preparations all run their real
// engine paths at once. Failures come on cue, from the texts the fuzzer's
// value maker knows:
//   a URL holding "fetch-fails" (and no pushed bytes)  FetchFailed
//   a URL holding "full"                               StorageFull
//   bytes beginning with "bad"                         DecodeFailed

#include "engine/songs/stem_preparer.h"

namespace mirelon::fuzz {

class FuzzPreparer final : public engine::StemPreparer {
 public:
  core::PrepareStemsResult prepare_stems(std::span<const core::StemJob> jobs, std::uint32_t output_rate,
                                         const core::CancelToken& cancel, const core::PrepareProgress& progress,
                                         const core::StemCache* cache) override;
  core::Result<core::Ref<core::PcmSource>> prepare_stem(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t output_rate) override;
};

}  // namespace mirelon::fuzz
