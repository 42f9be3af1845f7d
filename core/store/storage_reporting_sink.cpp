/*
 * Wraps the in-memory sample sink and turns its refusals into a StorageFull error the user can act
 * on, keeping the inner text in parentheses. For the reserve path it also estimates how many bytes
 * the stem would take in the store.
 */
#include "core/store/storage_reporting_sink.h"

#include <limits>

#include <fmt/format.h>

namespace mirelon::core {
namespace {

constexpr std::uint64_t kBytesPerMebibyte = 1048576;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  // Clamps at the maximum, so a huge sample count gives the largest value instead of a small
  // wrapped one.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::uint64_t estimated_entry_bytes(std::uint64_t samples) noexcept {
  // One index entry per 512 samples, rounded up: 1000 samples give 2 entries, so 1000 + 16 + 16 =
  // 1032 bytes.
  const std::uint64_t index_entries = samples / 512 + (samples % 512 != 0 ? 1 : 0);
  return saturating_add(saturating_add(samples, 8 * index_entries), 16);
}

Status StorageReportingSink::reserve(std::uint64_t samples) {
  Status reserved = inner_.reserve(samples);
  if (reserved) return reserved;
  return fail(ErrorCode::StorageFull, fmt::format(
      "Not enough free storage on this device to prepare the song: a stem needs {} MB on disk and there is no room "
      "to hold it in memory ({}). Free up storage and try again.",
      estimated_entry_bytes(samples) / kBytesPerMebibyte, reserved.error().text));
}

Status StorageReportingSink::push(std::span<const float> samples) {
  Status pushed = inner_.push(samples);
  if (pushed) return pushed;
  return fail(ErrorCode::StorageFull, fmt::format(
      "Not enough free storage on this device to prepare the song: there is no room to hold a stem in memory ({}). "
      "Free up storage and try again.",
      pushed.error().text));
}

}  // namespace mirelon::core
