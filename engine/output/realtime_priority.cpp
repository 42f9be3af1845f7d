/*
 * Asks for SCHED_FIFO at kRenderThreadPriority three ways in turn (direct, rtkit, then portal),
 * stopping at the first that grants it and answering that route; refused by all three, it logs one
 * diagnostic and fails with the three refusals joined.
 */
#include "engine/output/realtime_priority.h"

#include <fmt/format.h>

#include "core/base/diagnostics.h"

namespace mirelon::engine::output {

core::Result<RealtimeRoute> request_realtime(RealtimeRequests& requests,
                                             const ThreadIdentity& thread) {
  auto direct = requests.set_fifo(thread, kRenderThreadPriority);
  if (direct) return RealtimeRoute::Direct;
  auto rtkit = requests.ask_rtkit(thread, kRenderThreadPriority);
  if (rtkit) return RealtimeRoute::Rtkit;
  auto portal = requests.ask_portal(thread, kRenderThreadPriority);
  if (portal) return RealtimeRoute::Portal;
  // Reached only when all three failed, so each error() here holds a refusal.
  std::string refusals = fmt::format("SCHED_FIFO: {}; rtkit: {}; portal: {}", direct.error().text,
                                     rtkit.error().text, portal.error().text);
  core::diagnostic(
      "[native-audio] no real-time scheduling for the output; it plays at normal priority (" +
      refusals + ")");
  return core::fail(std::move(refusals));
}

}  // namespace mirelon::engine::output
