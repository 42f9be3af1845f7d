#include "core/store/decode_into_store.h"

#include <utility>

#include "core/decode/decode_stem.h"

namespace mirelon::core {

Result<Ref<PcmSource>, StoreDecodeFailure> decode_into_store(const Ref<PcmStore>& store, std::string_view identity,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::uint32_t output_rate, const CancelToken& cancel) {
  using Kind = StoreDecodeFailure::Kind;
  auto created = PcmStore::create_entry(store, identity);
  if (!created) return fail(StoreDecodeFailure{Kind::Store, std::move(created).error().text});
  std::unique_ptr<PcmEntryWriter> writer = std::move(created).value();

  auto decoded = decode_stem(bytes, output_rate, cancel, *writer);
  if (!decoded) {
    if (decoded.error().is_cancelled()) return fail(StoreDecodeFailure{Kind::Cancelled, {}});
    const Kind kind = writer->failed() ? Kind::Store : Kind::Failed;
    return fail(StoreDecodeFailure{kind, std::move(decoded).error().text});
  }
  auto finished = PcmStore::finish_entry(store, std::move(writer));
  if (!finished) return fail(StoreDecodeFailure{Kind::Store, std::move(finished).error().text});
  return std::move(finished).value();
}

}  // namespace mirelon::core
