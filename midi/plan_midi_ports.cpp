/*
 * Decides which ports a scan closes and which it opens, from the open identifiers, the retry times
 * and the latest listing, changing none of them.
 */
#include "midi/plan_midi_ports.h"

#include <algorithm>

namespace mirelon::midi {
namespace {

bool includes_id(std::span<const std::string> ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

MidiPortPlan plan_midi_ports(std::span<const std::string> open, const MidiRetryTimes& retry,
                             std::span<const std::string> listed, core::Clock::time_point now) {
  MidiPortPlan plan;
  for (const std::string& id : open) {
    if (!includes_id(listed, id)) plan.to_close.push_back(id);
  }
  // std::string compares as unsigned bytes.
  std::sort(plan.to_close.begin(), plan.to_close.end());

  for (const std::string& id : listed) {
    // A duplicate in the listing is skipped here, so each identifier is planned once.
    if (includes_id(open, id) || includes_id(plan.to_open, id)) continue;
    const auto waiting = retry.find(id);
    // Strict less-than: a retry due at 10 s still waits at 9.9 s but opens at exactly 10 s.
    if (waiting != retry.end() && now < waiting->second) continue;
    plan.to_open.push_back(id);
  }
  return plan;
}

}  // namespace mirelon::midi
