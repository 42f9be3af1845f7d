#include "core/mixer/pcm_source.h"

namespace mirelon::core {

Ref<PcmSource> PcmSource::in_memory(std::vector<float> samples, std::uint32_t sample_rate) {
  return make_ref<PcmSource>(std::move(samples), sample_rate);
}

}  // namespace mirelon::core
