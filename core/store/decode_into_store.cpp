/*
 * Creates a store entry, lets the stem decode write straight into it, then finishes it into a
 * source. Failures that come from the store are relabelled StorageFull, while a cancellation and
 * the stem's own decode errors keep their codes.
 */
#include "core/store/decode_into_store.h"

#include <utility>

#include "core/decode/decode_stem.h"

namespace mirelon::core {

Result<Ref<PcmSource>> decode_into_store(const Ref<PcmStore>& store, std::string_view identity,
                                         std::span<const std::uint8_t> bytes, std::uint32_t output_rate,
                                         const CancelToken& cancel) {
  // Keeps the failure's text and changes only its code.
  const auto store_failure = [](Error error) {
    error.code = ErrorCode::StorageFull;
    return fail(std::move(error));
  };
  auto created = PcmStore::create_entry(store, identity);
  if (!created) return store_failure(std::move(created).error());
  std::unique_ptr<PcmEntryWriter> writer = std::move(created).value();

  auto decoded = decode_stem(bytes, output_rate, cancel, *writer);
  if (!decoded) {
    // A decode failure is the stem's unless the writer failed, in which case the store is what
    // stopped it.
    if (decoded.error().code == ErrorCode::Cancelled || !writer->failed()) return fail(std::move(decoded).error());
    return store_failure(std::move(decoded).error());
  }
  auto finished = PcmStore::finish_entry(store, std::move(writer));
  if (!finished) return store_failure(std::move(finished).error());
  return std::move(finished).value();
}

}  // namespace mirelon::core
