#pragma once
// The sink of an in-memory preparation: a SampleSink whose array, once
// reserved, asks the system for transparent huge pages. A prepared stem is
// tens of megabytes written once, front to back, into fresh memory: with
// 2 MiB pages the kernel takes one page fault where it would take 512, which
// is most of the cost of holding a song where page faults are dear (virtual
// machines), and the mixer's reads of 32 stems need fewer TLB entries.

#include <cstdint>
#include <span>

#include "core/base/result.h"
#include "core/decode/decode_sink.h"
#include "core/decode/sample_sink.h"

namespace mirelon::core {

// Owned by one preparation worker; one thread at a time.
class HugePageSink final : public DecodeSink {
 public:
  void begin(std::uint32_t output_rate) override { samples_.begin(output_rate); }
  // SampleSink::reserve, then the advice for the whole array.
  Status reserve(std::uint64_t samples) override;
  Status push(std::span<const float> samples) override { return samples_.push(samples); }

  // The samples, to be moved into a PcmSource without a copy.
  SampleSink& samples() noexcept { return samples_; }

 private:
  SampleSink samples_;
};

// Asks for transparent huge pages over the whole pages inside [data, data +
// bytes). Only advice: where the system has none, nothing changes.
void advise_huge_pages(const void* data, std::uint64_t bytes) noexcept;

}  // namespace mirelon::core
