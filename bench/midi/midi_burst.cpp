// midi_burst: the real MIDI thread on the system clock, with the fake
// layer's one port delivering a control change every 1 ms for 10 s. The
// page is a view of the benchmark's own: it queues each record for a
// consumer thread standing in for the page, which reads it back. Latency
// runs from each message's slot in the schedule (so falling behind shows)
// to the consumer's receipt.
// Anchor, in the same run: the fake's thread posting a hand-written record
// straight to the same view, on the same schedule.
//
// Last line: "midi_burst: ratio <our median / anchor median> p50_us <n>
// p99_us <n> max_queue <n> received <n>", the figures after the ratio ours.
// Targets: received all, in order; max_queue at most 16; p99_us at most
// 1000; ratio at most 2.0.
//
//   midi_burst [--messages N]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "midi/fake/fake_midi_layer.h"
#include "midi/midi_state.h"
#include "midi/midi_thread.h"
#include "shell/api/view.h"
#include "tests/midi/support/midi_threads.h"

namespace mirelon::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::string_view kPortId = "20:0";
constexpr std::string_view kPortName = "Burst Controller";
constexpr milliseconds kSlot{1};
// Time for the listener to settle before the first slot.
constexpr milliseconds kLeadIn{200};
constexpr std::chrono::seconds kDrainLimit{30};

// What the page sees: records queued by whoever posts, taken by one
// consumer thread that reads each back.
class PageView final : public shell::View {
 public:
  PageView() : consumer_([this] { consume(); }) {}
  ~PageView() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    queued_.notify_one();
    consumer_.join();
  }

  core::Status post_channel_message(std::uint32_t, std::string json_text) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(json_text));
      max_queue_ = std::max(max_queue_, queue_.size());
    }
    queued_.notify_one();
    return {};
  }

  // A new round: messages counted from slot 0 at `first_slot`.
  void begin(SteadyClock::time_point first_slot) {
    std::lock_guard lock(mutex_);
    first_slot_ = first_slot;
    latencies_us_.clear();
    received_ = 0;
    in_order_ = true;
    next_index_ = 0;
    max_queue_ = 0;
    inputs_records_ = 0;
  }
  bool wait_received(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDrainLimit, [&] { return received_ >= count; });
  }
  bool wait_inputs_record() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDrainLimit, [&] { return inputs_records_ > 0; });
  }

  struct Figures {
    std::vector<double> latencies_us;
    std::size_t received = 0;
    std::size_t max_queue = 0;
    bool in_order = true;
  };
  Figures figures() {
    std::lock_guard lock(mutex_);
    return {latencies_us_, received_, max_queue_, in_order_};
  }

 private:
  void consume() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (ending_) return;
      const std::string text = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const SteadyClock::time_point receipt = SteadyClock::now();
      const nlohmann::json record = nlohmann::json::parse(text);
      lock.lock();
      if (record.at("type") == "inputs") {
        ++inputs_records_;
      } else {
        const auto& data = record.at("data");
        const std::size_t index = data.at(1).get<std::size_t>() << 7 | data.at(2).get<std::size_t>();
        in_order_ = in_order_ && index == next_index_;
        next_index_ = index + 1;
        const SteadyClock::time_point slot = first_slot_ + kSlot * index;
        latencies_us_.push_back(std::chrono::duration<double, std::micro>(receipt - slot).count());
        ++received_;
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  // Wakes the consumer only; changed_ wakes the waits for figures. With one
  // condition for both, a post could wake a figure wait and leave its
  // record unread.
  std::condition_variable queued_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool ending_ = false;
  SteadyClock::time_point first_slot_;
  std::vector<double> latencies_us_;
  std::size_t received_ = 0;
  std::size_t next_index_ = 0;
  std::size_t max_queue_ = 0;
  std::size_t inputs_records_ = 0;
  bool in_order_ = true;
  std::thread consumer_;
};

std::vector<std::uint8_t> control_change(std::size_t index) {
  return {0xB0, static_cast<std::uint8_t>((index >> 7) & 0x7F), static_cast<std::uint8_t>(index & 0x7F)};
}

// Queues the burst on the fake's thread: message i at slot i.
SteadyClock::time_point schedule(midi::FakeMidiLayer& layer, std::size_t messages) {
  const SteadyClock::time_point first = SteadyClock::now() + kLeadIn;
  for (std::size_t i = 0; i < messages; ++i) layer.deliver(kPortId, control_change(i), first + kSlot * i);
  return first;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

PageView::Figures run_anchor(PageView& page, std::size_t messages) {
  auto layer = std::make_shared<midi::FakeMidiLayer>();
  layer->add_port(std::string(kPortId), std::string(kPortName));
  const std::shared_ptr<shell::View> view(&page, [](shell::View*) {});
  auto opened = layer->open(midi::MidiPort{std::string(kPortId), std::string(kPortName)}, midi::kMidiIgnore,
                            midi::kMidiConnectionName, [view](std::span<const std::uint8_t> m) {
                              (void)view->post_channel_message(
                                  1, fmt::format(R"({{"type":"message","input":"{}","data":[{},{},{}]}})", kPortName,
                                                 m[0], m[1], m[2]));
                            });
  if (!opened.ok()) {
    std::fprintf(stderr, "midi_burst: the anchor's port did not open: %s\n", opened.error().text.c_str());
    std::exit(1);
  }
  page.begin(schedule(*layer, messages));
  if (!page.wait_received(messages)) std::fprintf(stderr, "midi_burst: the anchor lost messages\n");
  PageView::Figures figures = page.figures();
  opened.value().reset();
  return figures;
}

PageView::Figures run_midi_thread(PageView& page, std::size_t messages) {
  auto layer = std::make_shared<midi::FakeMidiLayer>();
  layer->add_port(std::string(kPortId), std::string(kPortName));
  const std::shared_ptr<shell::View> view(&page, [](shell::View*) {});
  test::MidiThreads threads;
  PageView::Figures figures;
  {
    midi::MidiState state(layer, core::shared_system_clock(), threads.starter());
    page.begin(SteadyClock::now());
    if (!set_midi_listener(state, shell::IpcChannel(view, 1), true).ok() || !page.wait_inputs_record() ||
        layer->open_connections() != 1) {
      std::fprintf(stderr, "midi_burst: the MIDI thread did not open the port\n");
      std::exit(1);
    }
    page.begin(schedule(*layer, messages));
    if (!page.wait_received(messages)) std::fprintf(stderr, "midi_burst: the MIDI thread lost messages\n");
    figures = page.figures();
    (void)set_midi_listener(state, std::nullopt, false);
  }
  threads.join();
  return figures;
}

void print_round(const char* name, const PageView::Figures& figures) {
  std::printf("midi_burst: %s: received %zu%s, p50 %.1f us, p99 %.1f us, max %.1f us, max queue %zu\n", name,
              figures.received, figures.in_order ? " in order" : " OUT OF ORDER",
              percentile(figures.latencies_us, 0.50), percentile(figures.latencies_us, 0.99),
              percentile(figures.latencies_us, 1.0), figures.max_queue);
}

}  // namespace
}  // namespace mirelon::bench

int main(int argc, char** argv) {
  using namespace mirelon::bench;
  std::size_t messages = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) {
      messages = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: midi_burst [--messages N]\n");
      return 2;
    }
  }
  // 14 bits of index in a control change's two data bytes.
  messages = std::clamp<std::size_t>(messages, 1, 1 << 14);

  PageView page;
  const PageView::Figures anchor = run_anchor(page, messages);
  print_round("anchor (hand-written record from the layer's thread)", anchor);
  const PageView::Figures ours = run_midi_thread(page, messages);
  print_round("MIDI thread and its records", ours);

  const double anchor_median = percentile(anchor.latencies_us, 0.50);
  const double ours_median = percentile(ours.latencies_us, 0.50);
  std::printf("midi_burst: ratio %.2f p50_us %.0f p99_us %.0f max_queue %zu received %zu%s\n",
              anchor_median > 0 ? ours_median / anchor_median : 0.0, ours_median,
              percentile(ours.latencies_us, 0.99), ours.max_queue, ours.received,
              ours.in_order ? "" : " out_of_order");
  return 0;
}
