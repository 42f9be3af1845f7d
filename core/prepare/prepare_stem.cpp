/*
 * Turns one stem's compressed bytes into a PcmSource. The overload taking a store hands the stem
 * to prepare_stem_in_store when the store is not null; otherwise it uses the in-memory overload.
 * The in-memory overload decodes into a SampleSink while holding a decode-gate permit, then wraps
 * the samples. prepare_stem runs that path with a token nothing raises and the process's gate.
 */
#include "core/prepare/prepare_stem.h"

#include <new>
#include <utility>

#include "core/decode/decode_stem.h"
#include "core/decode/sample_sink.h"
#include "core/prepare/prepare_in_store.h"

namespace mirelon::core {

Result<Ref<PcmSource>> prepare_stem_inner(std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                                          const CancelToken& cancel, DecodeGate& gate) {
  // The permit lives until the function returns, so both the decode and the wrapping count against
  // the gate.
  const DecodeGate::Permit permit(gate);
  SampleSink sink;  // advises its array onto huge pages when it reserves
  auto decoded = decode_stem(bytes, output_rate, cancel, sink);
  if (!decoded) return fail(std::move(decoded).error());
  try {
    // Only the wrapping is guarded: decode failures pass through unchanged, while a bad_alloc here
    // becomes OutOfMemory.
    return pcm_source_from_samples(std::move(sink), decoded->frames, decoded->output_rate);
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
  }
}

Result<Ref<PcmSource>> prepare_stem_inner(std::string_view key, std::span<const std::uint8_t> bytes,
                                          std::uint32_t output_rate, const Ref<PcmStore>& store,
                                          const CancelToken& cancel, DecodeGate& gate) {
  if (store) return prepare_stem_in_store(store, key, bytes, output_rate, cancel, gate);
  // Without a store, `key` is not used.
  return prepare_stem_inner(bytes, output_rate, cancel, gate);
}

Result<Ref<PcmSource>> prepare_stem(std::span<const std::uint8_t> bytes, std::uint32_t output_rate) {
  // Nothing ever raises it: a re-preparation runs to its end.
  const CancelToken never_cancelled;
  return prepare_stem_inner(bytes, output_rate, never_cancelled, DecodeGate::process_gate());
}

}  // namespace mirelon::core
