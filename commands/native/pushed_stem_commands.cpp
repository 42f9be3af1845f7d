/*
 * Forwards a stem's pushed compressed bytes to the AudioEngine under its decoded stable key, and
 * answers null.
 */
#include "commands/native/pushed_stem_commands.h"

#include <utility>

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer native_push_stem_bytes(engine::AudioEngine& engine, PercentDecodedHeader stable_key,
                                     RawBody body) {
  engine.push_stem_bytes(std::move(stable_key.value), std::move(body.bytes));
  return answer_null();
}

}  // namespace mirelon::commands
