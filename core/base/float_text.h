#pragma once
// Floats on their way into JSON. The JSON writer prints doubles, so a float
// widened as it is shows its binary tail (0.1f becomes 0.10000000149011612);
// the page should read the number the float stands for.

namespace mirelon::core {

// Any thread; never allocates. The double nearest to the shortest decimal
// that reads back as `value` (0.1f gives 0.1). Values that are not finite
// pass through unchanged (the JSON writer writes them as null).
double float_as_json_number(float value) noexcept;

}  // namespace mirelon::core
