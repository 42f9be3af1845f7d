#pragma once
// The sink of the last resort of a preparation with a store: when neither
// store attempt could hold a stem, it is decoded into memory, and a refusal
// of memory there means the device has no room for the stem at all. The
// sink then says so in words a musician can act on.

#include <cstdint>
#include <span>

#include "core/base/result.h"
#include "core/decode/decode_sink.h"
#include "core/decode/sample_sink.h"

namespace mirelon::core {

// Owned by one preparation worker; one thread at a time.
class StorageReportingSink final : public DecodeSink {
 public:
  void begin(std::uint32_t output_rate) override { inner_.begin(output_rate); }
  // SampleSink::reserve; its failure t becomes StorageFull with "Not enough
  // free storage on this device to prepare the song: a stem needs {} MB on
  // disk and there is no room to hold it in memory ({t}). Free up storage and
  // try again.", the MB being the stem's estimated size in the store.
  Status reserve(std::uint64_t samples) override;
  // SampleSink::push; its failure t becomes StorageFull with "Not enough
  // free storage on this device to prepare the song: there is no room to hold
  // a stem in memory ({t}). Free up storage and try again."
  Status push(std::span<const float> samples) override;

  SampleSink& inner() noexcept { return inner_; }

 private:
  SampleSink inner_;
};

// The bytes `samples` samples are estimated to take in the store:
// n + 8 x ceil(n / 512) + 16, saturating.
std::uint64_t estimated_entry_bytes(std::uint64_t samples) noexcept;

}  // namespace mirelon::core
