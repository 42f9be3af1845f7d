#pragma once
// One message of the meter channel: the newest snapshot as a JSON array.

#include <nlohmann/json.hpp>

#include "core/mixer/meter_snapshot.h"

namespace mirelon::commands {

// Any thread; allocates. Per voice rms_left, peak_left, rms_right,
// peak_right, for the first voice_count voices (at most 32, so at most 128
// numbers); an empty snapshot gives []. Each value is written as the
// shortest decimal that reads back as the same 32-bit float (0.1f as 0.1,
// not 0.10000000149011612).
nlohmann::json meter_frame(const core::MeterSnapshot& snapshot);

}  // namespace mirelon::commands
