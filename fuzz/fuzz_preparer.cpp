/*
 * Prepares stems for the dispatch fuzzer. prepare_stems walks the jobs in order and stops the
 * whole batch at a cancellation or the first cued failure. Otherwise it gives each job a constant
 * stereo source sized by constant_stem, which prepare_stem calls directly.
 */
#include "fuzz/fuzz_preparer.h"

#include <string_view>
#include <vector>

namespace mirelon::fuzz {
namespace {

// Frame counts run from 64 up to 64 + 4095 = 4159.
constexpr std::uint64_t kMinFrames = 64;
constexpr std::uint64_t kFrameSpread = 4096;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// FNV-1a: a length that follows the bytes, so the same stem prepares alike.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ULL;
  return hash;
}

core::Result<core::Ref<core::PcmSource>> constant_stem(std::span<const std::uint8_t> bytes,
                                                       std::uint32_t output_rate) {
  if (as_text(bytes).starts_with("bad")) return core::fail("fuzz: the stem's bytes do not decode");
  // A fingerprint of 100 modulo 4096 gives 164 frames, which is 328 interleaved samples of 0.25.
  const std::uint64_t frames = kMinFrames + fingerprint(bytes) % kFrameSpread;
  return core::PcmSource::in_memory(std::vector<float>(2 * frames, 0.25f), output_rate);
}

}  // namespace

core::PrepareStemsResult FuzzPreparer::prepare_stems(std::span<const core::StemJob> jobs,
                                                     std::uint32_t output_rate, const core::CancelToken& cancel,
                                                     const core::PrepareProgress& progress,
                                                     const core::StemCache*) {
  std::vector<core::StemOutcome> outcomes;
  for (const core::StemJob& job : jobs) {
    // Checked before every job; a cancellation drops outcomes already made.
    if (cancel.cancelled()) return core::fail(core::cancelled_error());
    const bool pushed = job.pushed != nullptr;
    if (!pushed && job.url.find("fetch-fails") != std::string::npos) {
      return core::fail(core::Error{"fuzz: the download was refused", core::ErrorCode::FetchFailed, job.stem_id});
    }
    // Unlike the fetch-fails test, this one applies even when bytes were pushed.
    if (job.url.find("full") != std::string::npos) {
      return core::fail(core::Error{"fuzz: no room for the stem", core::ErrorCode::StorageFull, job.stem_id});
    }
    // Without pushed bytes the URL's characters become the source's bytes, so a given URL always
    // prepares to the same length.
    core::Ref<core::StemSource> source =
        pushed ? job.pushed
               : core::StemSource::from_bytes(std::vector<std::uint8_t>(job.url.begin(), job.url.end()));
    auto pcm = constant_stem(source->bytes(), output_rate);
    if (!pcm.ok()) {
      return core::fail(core::Error{pcm.error().text, core::ErrorCode::DecodeFailed, job.stem_id});
    }
    outcomes.push_back({std::move(source), std::move(pcm).value(), job.index});
    // Reports after each success as (done, total).
    if (progress) {
      progress(static_cast<std::uint32_t>(outcomes.size()), static_cast<std::uint32_t>(jobs.size()));
    }
  }
  return outcomes;
}

core::Result<core::Ref<core::PcmSource>> FuzzPreparer::prepare_stem(std::span<const std::uint8_t> bytes,
                                                                     std::uint32_t output_rate) {
  return constant_stem(bytes, output_rate);
}

}  // namespace mirelon::fuzz
