#include "core/prepare/prepare_stem.h"

#include <new>
#include <utility>

#include "core/decode/decode_stem.h"
#include "core/decode/sample_sink.h"
#include "core/prepare/prepare_in_store.h"

namespace mirelon::core {

Result<Ref<PcmSource>, PrepareError> prepare_stem_inner(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t output_rate,
                                                        const CancelToken& cancel, DecodeGate& gate) {
  const DecodeGate::Permit permit(gate);
  SampleSink sink;  // advises its array onto huge pages when it reserves
  auto decoded = decode_stem(bytes, output_rate, cancel, sink);
  if (!decoded) {
    if (decoded.error().is_cancelled()) return fail(PrepareError::cancelled());
    return fail(PrepareError::failed(std::move(decoded).error().text));
  }
  try {
    return pcm_source_from_samples(std::move(sink), decoded->frames, decoded->output_rate);
  } catch (const std::bad_alloc&) {
    return fail(PrepareError::failed(kStemOutOfMemoryText));
  }
}

Result<Ref<PcmSource>, PrepareError> prepare_stem_inner(std::string_view key, std::span<const std::uint8_t> bytes,
                                                        std::uint32_t output_rate, const Ref<PcmStore>& store,
                                                        const CancelToken& cancel, DecodeGate& gate) {
  if (store) return prepare_stem_in_store(store, key, bytes, output_rate, cancel, gate);
  return prepare_stem_inner(bytes, output_rate, cancel, gate);
}

Result<Ref<PcmSource>> prepare_stem(std::span<const std::uint8_t> bytes, std::uint32_t output_rate) {
  // Nothing ever raises it: a re-preparation runs to its end.
  const CancelToken never_cancelled;
  auto prepared = prepare_stem_inner(bytes, output_rate, never_cancelled, DecodeGate::process_gate());
  if (prepared) return std::move(prepared).value();
  if (prepared.error().kind == PrepareError::Kind::Cancelled) return fail("cancelled");
  return fail(std::move(prepared).error().message);
}

}  // namespace mirelon::core
