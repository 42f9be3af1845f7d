#include "core/prepare/prepare_in_store.h"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "core/decode/decode_stem.h"
#include "core/decode/sample_sink.h"
#include "core/store/decode_into_store.h"
#include "core/store/pcm_entry_format.h"
#include "core/store/storage_reporting_sink.h"

namespace mirelon::core {
namespace {

constexpr const char* kOutOfMemoryText = "out of memory while decoding the stem";

using Prepared = Result<Ref<PcmSource>, PrepareError>;

// The outcome of one store attempt, or none when the store could not hold
// the stem (its text is not the caller's concern: another attempt follows).
std::optional<Prepared> attempt(const Ref<PcmStore>& store, const std::string& identity,
                                std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                                const CancelToken& cancel) {
  auto stored = decode_into_store(store, identity, bytes, output_rate, cancel);
  if (stored) return Prepared(std::move(stored).value());
  StoreDecodeFailure failure = std::move(stored).error();
  switch (failure.kind) {
    case StoreDecodeFailure::Kind::Cancelled:
      return Prepared(fail(PrepareError::cancelled()));
    case StoreDecodeFailure::Kind::Failed:
      return Prepared(fail(PrepareError::failed(std::move(failure.text))));
    case StoreDecodeFailure::Kind::Store:
      break;
  }
  return std::nullopt;
}

// The last resort: memory, where a refusal means the device is full.
Prepared prepare_in_memory(std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                           const CancelToken& cancel) {
  StorageReportingSink sink;
  auto decoded = decode_stem(bytes, output_rate, cancel, sink);
  if (!decoded) {
    if (decoded.error().is_cancelled()) return fail(PrepareError::cancelled());
    if (sink.storage_full()) return fail(PrepareError::storage_full(std::move(decoded).error().text));
    return fail(PrepareError::failed(std::move(decoded).error().text));
  }
  return pcm_source_from_samples(std::move(sink.inner()), decoded->frames, decoded->output_rate);
}

}  // namespace

Result<Ref<PcmSource>, PrepareError> prepare_stem_in_store(const Ref<PcmStore>& store, std::string_view key,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::uint32_t output_rate, const CancelToken& cancel,
                                                           DecodeGate& gate) {
  try {
    const std::optional<std::string> identity = pcm_entry_name(key, bytes, output_rate);
    if (!identity) return fail(PrepareError::failed(kOutOfMemoryText));
    // Found: no decode, so no permit.
    if (auto found = store->lookup(*identity)) return PcmSource::streamed(std::move(found));

    const DecodeGate::Permit permit(gate);
    if (cancel.cancelled()) return fail(PrepareError::cancelled());
    if (auto first = attempt(store, *identity, bytes, output_rate, cancel)) return std::move(*first);
    store->prune();
    if (auto second = attempt(store, *identity, bytes, output_rate, cancel)) return std::move(*second);
    return prepare_in_memory(bytes, output_rate, cancel);
  } catch (const std::bad_alloc&) {
    return fail(PrepareError::failed(kOutOfMemoryText));
  }
}

}  // namespace mirelon::core
