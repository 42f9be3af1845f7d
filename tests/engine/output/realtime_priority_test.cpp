// The order in which real-time scheduling is asked for, through scripted
// answers: the first way that grants ends the asking; refused everywhere,
// one diagnostic names every refusal.

#include "engine/output/realtime_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/diagnostics.h"

namespace mirelon::engine::output {
namespace {

// Grants by the ways named in `granted`, refuses by the others in words of
// its own, and logs every request.
class ScriptedRequests final : public RealtimeRequests {
 public:
  // Ways named in `granted` succeed and every other way is refused; the list is only searched, so
  // its order does not matter.
  explicit ScriptedRequests(std::vector<std::string> granted) : granted_(std::move(granted)) {}

  // Each override answers under its own label, which is both what `granted` is searched for and
  // what `asked` records.
  core::Status set_fifo(const ThreadIdentity& thread, int priority) override {
    return answer("SCHED_FIFO", thread, priority);
  }
  core::Status ask_rtkit(const ThreadIdentity& thread, int priority) override {
    return answer("rtkit", thread, priority);
  }
  core::Status ask_portal(const ThreadIdentity& thread, int priority) override {
    return answer("portal", thread, priority);
  }

  // Every way asked, granted or not, in the order asked; the test compares it whole with the
  // case's expected list.
  std::vector<std::string> asked;

 private:
  // Records the way before judging it, checks that the thread and priority arrive unchanged, then
  // answers an empty status for a grant or a failure reading "<way> says no".
  core::Status answer(const std::string& way, const ThreadIdentity& thread, int priority) {
    asked.push_back(way);
    EXPECT_EQ(thread.id, 4242);
    EXPECT_EQ(priority, kRenderThreadPriority);
    if (std::find(granted_.begin(), granted_.end(), way) != granted_.end()) return {};
    return core::fail(way + " says no");
  }

  std::vector<std::string> granted_;
};

struct RequestCase {
  const char* name;
  std::vector<std::string> granted;
  std::vector<std::string> asked;
  std::optional<RealtimeRoute> route;  // none: refused everywhere
};

// Makes gtest show only the case's name instead of a byte dump of the struct.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class RequestRealtime : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestRealtime, AsksInOrderUntilOneWayGrants) {
  const RequestCase& c = GetParam();
  std::vector<std::string> diagnostics;
  core::DiagnosticCapture capture([&](std::string_view line) { diagnostics.emplace_back(line); });
  ScriptedRequests requests(c.granted);

  // 4242 is the id that every scripted answer checks.
  const auto route = request_realtime(requests, ThreadIdentity{pthread_self(), 4242});

  EXPECT_EQ(requests.asked, c.asked);
  if (c.route) {
    // A grant must leave the diagnostics untouched; only the all-refused path reports.
    ASSERT_TRUE(route.ok()) << route.error().text;
    EXPECT_EQ(*route, *c.route);
    EXPECT_TRUE(diagnostics.empty());
    return;
  }
  ASSERT_FALSE(route.ok());
  // Each refusal appears as "way: its message", joined by "; " in asking order.
  EXPECT_EQ(route.error().text, "SCHED_FIFO: SCHED_FIFO says no; rtkit: rtkit says no; portal: portal says no");
  ASSERT_EQ(diagnostics.size(), 1U);
  EXPECT_EQ(diagnostics[0], "[native-audio] no real-time scheduling for the output; it plays at normal priority (" +
                                route.error().text + ")");
}

// In rtkit_after_a_refused_limit, SCHED_FIFO is refused and rtkit grants, so the asking stops at
// rtkit and portal, though willing, is never asked.
INSTANTIATE_TEST_SUITE_P(
    Ways, RequestRealtime,
    testing::Values(
        RequestCase{"direct", {"SCHED_FIFO", "rtkit", "portal"}, {"SCHED_FIFO"}, RealtimeRoute::Direct},
        RequestCase{"rtkit_after_a_refused_limit", {"rtkit", "portal"}, {"SCHED_FIFO", "rtkit"}, RealtimeRoute::Rtkit},
        RequestCase{"portal_without_rtkit", {"portal"}, {"SCHED_FIFO", "rtkit", "portal"}, RealtimeRoute::Portal},
        RequestCase{"refused_everywhere", {}, {"SCHED_FIFO", "rtkit", "portal"}, std::nullopt}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelon::engine::output
