#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/decode/stem_resampler.h"
#include "tests/core/decode/resampler_quality.h"

namespace mirelon::core {
namespace {

// Several decodes convert at once, the first ones planning their FFT sizes
// concurrently (the planner is shared and not thread-safe on its own); each
// gets exactly what a lone conversion gives.
TEST(StemResamplerThreads, ConcurrentConversionsMatchALoneOne) {
  struct Job {
    std::uint32_t from, to;
  };
  const Job jobs[] = {{44100, 48000}, {48000, 44100}, {44100, 48000}, {96000, 48000},
                      {48000, 44100}, {22050, 48000}, {44100, 48000}, {88200, 48000}};
  constexpr std::size_t kJobs = std::size(jobs);
  std::vector<std::vector<float>> inputs;
  for (const Job& job : jobs)
    inputs.push_back(test::stereo_sine(1000.0, job.from, 3 * job.from / 2, 0.7));

  std::vector<std::vector<float>> outputs(kJobs);
  std::vector<std::string> errors(kJobs);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < kJobs; ++i) {
      threads.emplace_back([&, i] {
        auto output = test::resample_all(jobs[i].from, jobs[i].to, inputs[i], 1500);
        if (output.ok()) {
          outputs[i] = std::move(*output);
        } else {
          errors[i] = output.error().text;
        }
      });
    }
  }
  for (std::size_t i = 0; i < kJobs; ++i) {
    ASSERT_EQ(errors[i], "") << i;
    auto alone = test::resample_all(jobs[i].from, jobs[i].to, inputs[i], 1500);
    ASSERT_TRUE(alone.ok());
    EXPECT_EQ(outputs[i], *alone) << jobs[i].from << " to " << jobs[i].to;
  }
}

}  // namespace
}  // namespace mirelon::core
