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

using Prepared = Result<Ref<PcmSource>>;

// Whether a store attempt decided the stem's outcome: anything but the
// store failing to hold it.
bool decided(const Prepared& stored) { return stored.ok() || stored.error().code != ErrorCode::StorageFull; }

// The last resort: memory, where a refusal means the device is full (the
// sink says so with StorageFull).
Prepared prepare_in_memory(std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                           const CancelToken& cancel) {
  StorageReportingSink sink;
  auto decoded = decode_stem(bytes, output_rate, cancel, sink);
  if (!decoded) return fail(std::move(decoded).error());
  return pcm_source_from_samples(std::move(sink.inner()), decoded->frames, decoded->output_rate);
}

}  // namespace

Result<Ref<PcmSource>> prepare_stem_in_store(const Ref<PcmStore>& store, std::string_view key,
                                             std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                                             const CancelToken& cancel, DecodeGate& gate) {
  try {
    const std::optional<std::string> identity = pcm_entry_name(key, bytes, output_rate);
    if (!identity) return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
    // Found: no decode, so no permit.
    if (auto found = store->lookup(*identity)) return PcmSource::streamed(std::move(found));

    const DecodeGate::Permit permit(gate);
    if (cancel.cancelled()) return fail(cancelled_error());
    Prepared first = decode_into_store(store, *identity, bytes, output_rate, cancel);
    if (decided(first)) return first;
    store->prune();
    Prepared second = decode_into_store(store, *identity, bytes, output_rate, cancel);
    if (decided(second)) return second;
    return prepare_in_memory(bytes, output_rate, cancel);
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
  }
}

}  // namespace mirelon::core
